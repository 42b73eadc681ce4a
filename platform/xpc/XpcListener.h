// Listener: accepts connections on a named service or on an anonymous
// endpoint.
//
// Each new connection is shown to the accept hook together with its peer's
// pinned credentials (connection->peer()) before a single message of it is
// read. The hook runs synchronously on the listener's own thread: it checks
// the peer, configures the connection (exported object, handlers) and returns
// true to accept. A listener without a hook accepts nobody. An accepted
// connection is resumed by the listener and keeps itself alive until its
// peer goes away or it is invalidated.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcEndpoint.h"

namespace OM {
namespace Xpc {

class Listener {
public:
    using AcceptHook = std::function<bool(const std::shared_ptr<Connection>&)>;

    // Binds "<run dir>/<serviceName>.sock"; null (with a reason) on failure.
    static std::unique_ptr<Listener> forService(const std::string& serviceName, std::string* error = nullptr);
    // Binds a fresh abstract socket named by a random endpoint.
    static std::unique_ptr<Listener> anonymous(std::string* error = nullptr);

    ~Listener();  // invalidates
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void setAcceptHook(AcceptHook hook);
    // Starts accepting; idempotent.
    void resume();
    // Stops accepting and removes a named socket file; established
    // connections are not affected. Must not be called from the hook.
    void invalidate();

    // The endpoint of an anonymous listener (invalid for a named one).
    Endpoint endpoint() const { return endpoint_; }
    const std::string& name() const { return name_; }

private:
    Listener(int fd, std::string name, std::string path, Endpoint endpoint);
    void acceptLoop();
    void acceptOne(int fd);

    const int fd_;
    const int wakeFd_;
    const std::string name_;
    const std::string path_;  // socket file of a named listener
    const Endpoint endpoint_;

    std::mutex mutex_;
    AcceptHook hook_;
    bool invalidated_ = false;
    std::thread thread_;
};

}  // namespace Xpc
}  // namespace OM
