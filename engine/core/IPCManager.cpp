/*
 * Keeps the list of client event connections and pushes event bytes to them. Registering connects
 * back to the client's endpoint and, once that connection is active, adds an entry with its own
 * send queue. Sending copies the wanted entries under the connection lock and queues the bytes
 * after releasing it. Connections are likewise invalidated outside the lock, because their
 * handlers come back to remove the entry and take the same lock.
 */
#include "engine/core/IPCManager.h"

#include "common/Log.h"
#include "ipc/VELServiceProtocols.h"
#include "engine/uiipc/UiIpcServer.h"

using namespace OM::Xpc;

namespace {
// A client that does not drain its event socket may hold a send this long,
// never longer.
constexpr std::chrono::milliseconds kEventWriteLimit{2000};
} // namespace

IPCManager& IPCManager::instance()
{
    static IPCManager manager;
    return manager;
}

IPCManager::IPCManager()
{
    OM::Log(OM::LogInfo, "IPCManagerPrivate") << "";
}

IPCManager::~IPCManager()
{
    std::vector<Client> clients;
    {
        // Emptying the list first means that a handler set off by the invalidation below finds
        // nothing left to remove.
        std::lock_guard<std::mutex> lock(m_connectionLock);
        clients.swap(m_clients);
    }
    for (auto& client : clients)
        client.connection->invalidate();
}

bool IPCManager::registerClient(const std::shared_ptr<Connection>& caller, const Endpoint& endpoint)
{
    OM::Log(OM::LogInfo, "initOmVpnServiceWithListenerEndPoint") << "Registering client connection";
    Connection::Options options;
    options.ioLimit = kEventWriteLimit;
    auto connection = Connection::toEndpoint(endpoint, options);
    connection->setRemoteInterface(VELServiceProtocols::serviceEventInterface());
    // Handlers hold the connection weakly: the list owns it.
    std::weak_ptr<Connection> weak = connection;
    auto dropped = [this, weak](const char* what) {
        OM::Log(OM::LogInfo, "OmVpnServiceEventProtocol") << what;
        // Holding the connection here keeps it alive past the erase, so it is not destroyed while
        // the list is locked. If it is already gone, there is nothing to do.
        if (auto self = weak.lock()) {
            // Cleared so that an interruption followed by an invalidation does not run the removal
            // twice.
            self->setInvalidationHandler(nullptr);
            removeClientConnection(self.get());
        }
    };
    connection->setInvalidationHandler([dropped] { dropped("connection invalidated"); });
    connection->setInterruptionHandler([dropped] { dropped("connection interrupted"); });
    // The handlers are set before this, so a loss right after the start is already noticed.
    connection->resume();
    if (!connection->isActive()) {
        OM::Log(OM::LogWarning, "addClientConnection") << "client listener not reachable";
        return false;
    }
    // The result is not passed on: for an endpoint already listed the older entry stays, the new
    // connection is released on return, and the caller still gets true.
    addClientConnection(connection, caller, ipcUserIdFromPeer(caller->peer()), endpoint);
    return true;
}

bool IPCManager::addClientConnection(const std::shared_ptr<Connection>& eventConnection,
                                     const std::shared_ptr<Connection>& caller, const std::string& userId,
                                     const Endpoint& endpoint)
{
    std::shared_ptr<Connection> replaced;
    {
        std::lock_guard<std::mutex> lock(m_connectionLock);
        // This check covers the whole list before anything is erased, so a client that repeats its
        // own endpoint keeps its entry and is not replaced.
        for (const auto& client : m_clients) {
            if (client.connection == eventConnection || client.endpoint == endpoint) {
                OM::Log(OM::LogWarning, "addClientConnection") << "connection added twice";
                return false;
            }
        }
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
            // An expired caller locks to null and cannot equal a live one. Without a caller
            // nothing is replaced.
            if (caller && it->caller.lock() == caller) {
                replaced = it->connection;
                m_clients.erase(it);
                break;
            }
        }
        // A replacement goes to the end of the list: when A of A, B registers again, events go to
        // B first.
        m_clients.push_back(Client{eventConnection, caller, userId, endpoint, std::make_shared<SendQueue>(eventConnection)});
    }
    if (replaced) {
        OM::Log(OM::LogInfo, "addClientConnection") << "client registered again, earlier listener replaced";
        replaced->invalidate();
    }
    return true;
}

void IPCManager::removeClientConnection(const Connection* eventConnection)
{
    std::lock_guard<std::mutex> lock(m_connectionLock);
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->connection.get() == eventConnection) {
            m_clients.erase(it);
            return;
        }
    }
}

void IPCManager::addUserId(const std::string& userId)
{
    // insert reports true in second only for a new id, so repeats are not logged.
    if (m_userIds.insert(userId).second)
        OM::Log(OM::LogDebug, "addUserId") << "Adding new user id:" << userId;
}

void IPCManager::removeUserId(const std::string& userId)
{
    m_userIds.erase(userId);
}

size_t IPCManager::clientCount() const
{
    std::lock_guard<std::mutex> lock(m_connectionLock);
    return m_clients.size();
}

void IPCManager::send(const std::vector<Client>& clients, const std::vector<uint8_t>& bytes, int64_t type)
{
    // The copied entries share ownership of their queues, so a client removed after the snapshot
    // can still be queued to without a dangling pointer.
    for (const auto& client : clients)
        client.queue->send(VELServiceProtocols::kEventSelector, {Value(Bytes(bytes)), Value(static_cast<long long>(type))});
}

void IPCManager::sendEventToClients(const std::vector<uint8_t>& bytes, int64_t ipcMessageType)
{
    std::vector<Client> clients;
    {
        std::lock_guard<std::mutex> lock(m_connectionLock);
        clients = m_clients;
    }
    send(clients, bytes, ipcMessageType);
}

void IPCManager::sendEventToUser(const std::string& userId, const std::vector<uint8_t>& bytes, int64_t ipcMessageType)
{
    std::vector<Client> clients;
    {
        std::lock_guard<std::mutex> lock(m_connectionLock);
        // An empty id matches no client, not even one registered with an empty id, so an answer
        // without a known user reaches nobody.
        for (const auto& client : m_clients)
            if (!userId.empty() && client.userId == userId)
                clients.push_back(client);
    }
    send(clients, bytes, ipcMessageType);
}
