#include "sdk/OmVpnAcceptedConnections.h"

#include "platform/xpc/XpcConnection.h"
#include "sdk/OmVpnApiLock.h"

namespace {

// The connection whose message this thread hands on, if any.
thread_local const OM::Xpc::Connection* t_delivering = nullptr;

} // namespace

bool OmVpnAcceptedConnections::add(const std::shared_ptr<OM::Xpc::Connection>& connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    // Kept whole (not weakly), so that the last reference never goes on the
    // connection's own thread, which could then not be joined.
    m_connections.push_back(connection);
    return true;
}

bool OmVpnAcceptedConnections::deliver(const OM::Xpc::Connection& connection, const OmVpnSDK::OmVpnIpcData& buffer)
{
    const OM::Xpc::Connection* outer = t_delivering;
    t_delivering = &connection;
    const bool delivered = dispatchSdkEventUnless(buffer, [this] { return m_closed.load(); });
    t_delivering = outer;
    return delivered;
}

OmVpnAcceptedConnections::ConnectionList OmVpnAcceptedConnections::close()
{
    ConnectionList connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        connections.swap(m_connections);
    }
    // Deliveries waiting for the API lock see the group closed and return.
    sdkApiMutex().wake();
    ConnectionList kept;
    for (auto& connection : connections) {
        connection->invalidate();
        if (isDeliveringFor(*connection))
            kept.push_back(std::move(connection));
    }
    // The others go here: their handlers have run, so their threads end.
    connections.clear();
    return kept;
}

bool OmVpnAcceptedConnections::isDeliveringFor(const OM::Xpc::Connection& connection)
{
    return t_delivering == &connection;
}
