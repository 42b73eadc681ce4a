// IkeAgent: our stand-in for the per-user IKE agent that owns the personal
// VPN (IKEv2) configuration and reports its status to the engine.
//
// What it does:
// - registers its endpoint with the engine's service
//   (addPersonalVpnListenerEndpoint:withCompletionHandler:) and serves
//   VELPersonalVpnServerProtocol on that endpoint, to the engine's process
//   only: the very process pinned when it connected to the service (same
//   pid, same start time, still alive, same user), never a later holder of
//   its pid;
// - keeps the saved configuration (server, description, local identifier,
//   on-demand flag and rules) in "configuration.json" in its state folder,
//   so it survives a restart;
// - answers save, disconnect, remove and status requests with the status
//   map, and pushes every status change to the engine's connections
//   (didReceiveVpnStatus:ackBlock:);
// - keeps the telemetry endpoint the engine hands over.
//
// What it does not do: there is no IKEv2 implementation here, so it never
// brings a tunnel up. A saved configuration is reported as "disconnected"
// (1), an absent one as "invalid" (0); "connecting" and "connected" are never
// claimed. It sends nothing to the telemetry endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ikeagent/IkeAgentStore.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"

class IkeAgent {
public:
    explicit IkeAgent(std::string stateFolder);

    // Connects to the engine's service, opens the endpoint and registers it.
    // False (logged) when the engine cannot be reached or refuses.
    bool start(const std::string& engineService);
    // True once the engine's connection is gone.
    bool engineLost() const;
    // Closes the endpoint and every connection, and returns once their
    // threads have finished with them.
    void stop();

    OM::Xpc::ValueMap currentStatus() const;

private:
    bool acceptEngine(const std::shared_ptr<OM::Xpc::Connection>& connection);
    void handle(OM::Xpc::Invocation& invocation);
    // The status map for the present state; m_mutex held.
    OM::Xpc::ValueMap statusLocked() const;
    // Applies a new state and, when the status changed, pushes it to every
    // engine connection.
    void setState(std::optional<IkeAgentConfiguration> configuration);
    void push(const std::shared_ptr<OM::Xpc::Connection>& connection, const OM::Xpc::ValueMap& status);

    IkeAgentStore m_store;
    std::unique_ptr<OM::Xpc::Listener> m_listener;
    std::shared_ptr<OM::Xpc::Connection> m_engine;

    mutable std::mutex m_mutex;  // guards the members below
    // The engine's process as pinned when we connected to its service.
    OM::Xpc::PeerCredentials m_enginePeer;
    bool m_engineLost = false;
    std::optional<IkeAgentConfiguration> m_configuration;
    uint64_t m_sequence = 0;
    int64_t m_date = 0;
    OM::Xpc::Endpoint m_telemetry;
    std::vector<std::weak_ptr<OM::Xpc::Connection>> m_clients;
};
