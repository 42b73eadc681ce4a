// UiIpcServer: the engine's end of the request channel with its clients.
//
// Ordinary requests arrive on connection queues and are only copied and
// posted to the engine's scheduler; there they are parsed, checked and routed
// through the request table to every registered observer. The two direct
// requests are answered through the caller's reply: "get_networks" with the
// network list, "get_protocol_status" with the agent's answer, which is asked
// on the scheduler thread (the agent's state lives there) and waited for at
// most `directRequestTimeout`.
//
// The requester is always the connection's peer (the uid the front door
// captured); a request without it is dropped, never attributed to the
// "sentFromUserId" the client wrote.
//
// Lifecycle: inert after construction; addObserver registers the server with
// the front door. The destructor unregisters it, waits for direct requests in
// flight, and cancels every task it queued, so no request runs afterwards.
#pragma once

#include "engine/uiipc/IVELIpcClientRegistry.h"
#include "engine/uiipc/IVELIpcServerObserver.h"
#include "ipc/VELNetworkInfoHelper.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

class VELIpcMessageBase;
class UiIpcServerPrivate;

namespace VEL {
class TaskScheduler;
}

class UiIpcServer {
public:
    struct Options {
        // Whether the customization lets a client move the backend at all
        // (empty: the customization's "AllowProvisioningUrlOverride").
        std::function<bool()> backendOverrideAllowed;
        // The networks the engine knows, for "get_networks" (empty: none).
        std::function<VELNetworkInfoHelper::NetInfoList()> networks;
        // Bound of a "get_protocol_status" answer from the scheduler thread.
        std::chrono::milliseconds directRequestTimeout{5000};
    };

    // The scheduler and the registry must outlive the server.
    UiIpcServer(VEL::TaskScheduler* scheduler, IVELIpcClientRegistry& registry);
    UiIpcServer(VEL::TaskScheduler* scheduler, IVELIpcClientRegistry& registry, Options options);
    ~UiIpcServer();
    UiIpcServer(const UiIpcServer&) = delete;
    UiIpcServer& operator=(const UiIpcServer&) = delete;

    // Adds the observer unless listed, then registers with the front door.
    // Always true. Call before the front door delivers requests.
    bool addObserver(IVELIpcServerObserver* observer);

    // Sends the message's event serialization to every registered client as
    // a catalogue message; nothing when it serializes to nothing.
    void sendToClients(VELIpcMessageBase& message);

    // Number of registered client connections.
    size_t clientCount() const;

    // Where events go out: the client registry.
    IVELIpcEventChannel& eventChannel();

    // A protection-log answer for one account: {"onlyForUserId": id, key:
    // the reply parsed as JSON (an empty object when empty or unparsable)},
    // sent only to that user's connections. Nothing for an empty id.
    void sendProtectionLogResponse(const std::string& userAccountId, const std::string& key,
                                   const std::string& replyBytes);

private:
    friend class UiIpcServerPrivate;
    UiIpcServerPrivate* d;
};

namespace OM {
namespace Xpc {
class PeerCredentials;
}
} // namespace OM

// The requester identity the front door passes with each request: the peer's
// uid as decimal text; empty when the credentials are not valid.
std::string ipcUserIdFromPeer(const OM::Xpc::PeerCredentials& peer);
