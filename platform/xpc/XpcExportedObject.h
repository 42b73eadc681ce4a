// ExportedObject: the methods one side offers to its peer, with the
// interface that declares their selectors and types.
//
// A handler runs on the receiving connection's serial queue with arguments
// that already match the declared types. It answers through
// invocation.reply, at once or later from any thread.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "platform/xpc/XpcInterface.h"
#include "platform/xpc/XpcReply.h"

namespace OM {
namespace Xpc {

struct Invocation {
    std::string selector;
    ValueList args;
    std::shared_ptr<Connection> connection;  // the connection the call came in on
    Reply reply;                             // empty for a one-way call
};

using Handler = std::function<void(Invocation&)>;

class ExportedObject {
public:
    ExportedObject() = default;
    explicit ExportedObject(Interface interface) : interface_(std::move(interface)) {}

    // False (and nothing stored) when the interface has no such selector.
    bool on(const std::string& selector, Handler handler);
    // Marks a method whose calls need a peer that still passes its check:
    // the connection re-checks the peer before the handler runs (see
    // Connection::setPeerRecheck).
    void setPrivileged(const std::string& selector);
    bool isPrivileged(const std::string& selector) const { return privileged_.count(selector) > 0; }

    const Interface& interface() const { return interface_; }
    const Handler* handler(const std::string& selector) const;

private:
    Interface interface_;
    std::map<std::string, Handler> handlers_;
    std::set<std::string> privileged_;
};

}  // namespace Xpc
}  // namespace OM
