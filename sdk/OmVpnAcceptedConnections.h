// OmVpnAcceptedConnections: the connections one listener of the SDK
// accepted (the engine's events, telemetry), and whether what they bring is
// still handed on.
//
// close() ends the group: from then on nothing of it reaches the dispatch,
// not even a message already waiting for the API lock (the closer may hold
// that lock), the connections end and their threads are joined before it
// returns. A connection whose handler is the caller itself (a callback that
// stopped the SDK from inside its delivery) cannot be joined from there: it
// is handed back, for its owner to release once that delivery is over.
#pragma once

#include "sdk/OmVpnIpcData.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace OM::Xpc {
class Connection;
} // namespace OM::Xpc

class OmVpnAcceptedConnections {
public:
    using ConnectionList = std::vector<std::shared_ptr<OM::Xpc::Connection>>;

    // False (and nothing kept) once closed.
    bool add(const std::shared_ptr<OM::Xpc::Connection>& connection);
    bool isClosed() const { return m_closed; }
    // Hands a buffer that came in on `connection` to the SDK's dispatch,
    // under the API lock; false when the group closed first.
    bool deliver(const OM::Xpc::Connection& connection, const OmVpnSDK::OmVpnIpcData& buffer);
    // Returns the connections it could not join (see above).
    ConnectionList close();
    // Whether this thread is delivering for `connection` right now.
    static bool isDeliveringFor(const OM::Xpc::Connection& connection);

private:
    std::mutex m_mutex;
    std::atomic<bool> m_closed{false};
    ConnectionList m_connections;
};
