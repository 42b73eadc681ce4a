// IPCManager: the engine's registry of client event connections and of the
// two receivers the client IPC server installs for requests.
//
// Contract:
// - Every event goes to every registered connection, in registration order;
//   nothing is sent (or built by callers) while none is registered.
// - A client is registered by the connection it called from: when the same
//   client initialises again, its new event connection replaces the old one,
//   so it never receives an event twice. The same endpoint twice is kept once.
// - A registration ends when its event connection is lost or invalidated;
//   the client must initialise again to receive events.
// - The receiver slots are atomic: connection queues read them while the
//   scheduler thread sets or clears them.
// - Events are sent from a snapshot taken under the connection lock, so a
//   slow client's socket never holds the lock that registration needs.
#pragma once

#include "engine/uiipc/IVELIpcClientRegistry.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcSendQueue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class IPCManager : public IVELIpcClientRegistry {
public:
    static IPCManager& instance();
    IPCManager();
    ~IPCManager() override;
    IPCManager(const IPCManager&) = delete;
    IPCManager& operator=(const IPCManager&) = delete;

    // Connects to the client's event listener and registers it for the
    // client behind `caller`. False when the endpoint cannot be reached.
    bool registerClient(const std::shared_ptr<OM::Xpc::Connection>& caller, const OM::Xpc::Endpoint& endpoint);
    // Adds an already set-up event connection; false ("connection added
    // twice") when the list holds it or its endpoint already.
    bool addClientConnection(const std::shared_ptr<OM::Xpc::Connection>& eventConnection,
                             const std::shared_ptr<OM::Xpc::Connection>& caller, const std::string& userId,
                             const OM::Xpc::Endpoint& endpoint);
    void removeClientConnection(const OM::Xpc::Connection* eventConnection);

    IDirectIpcResponseProvider* directResponseProvider() const { return m_provider.load(); }
    IClientIpcRequestObserver* requestObserver() const { return m_observer.load(); }

    // IVELIpcClientRegistry
    void setDirectResponseProvider(IDirectIpcResponseProvider* provider) override { m_provider.store(provider); }
    void setRequestObserver(IClientIpcRequestObserver* observer) override { m_observer.store(observer); }
    void addUserId(const std::string& userId) override;
    void removeUserId(const std::string& userId) override;
    size_t clientCount() const override;
    void sendEventToClients(const std::vector<uint8_t>& bytes, int64_t ipcMessageType) override;
    void sendEventToUser(const std::string& userId, const std::vector<uint8_t>& bytes,
                         int64_t ipcMessageType) override;

private:
    struct Client {
        std::shared_ptr<OM::Xpc::Connection> connection;
        std::weak_ptr<OM::Xpc::Connection> caller; // weak: an address may be reused
        std::string userId;
        OM::Xpc::Endpoint endpoint;
        // Events go out through it: a client that does not read holds up
        // no other, nor the thread that sends (one whose queue fills is
        // dropped).
        std::shared_ptr<OM::Xpc::SendQueue> queue;
    };
    void send(const std::vector<Client>& clients, const std::vector<uint8_t>& bytes, int64_t type);

    std::atomic<IDirectIpcResponseProvider*> m_provider{nullptr};
    std::atomic<IClientIpcRequestObserver*> m_observer{nullptr};
    std::set<std::string> m_userIds; // scheduler thread only
    mutable std::mutex m_connectionLock;
    std::vector<Client> m_clients;
};
