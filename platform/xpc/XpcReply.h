// Reply: the caller's reply block, as the exported method receives it.
//
// Copies share one state: the first call sends, later calls are logged and
// dropped. A call with a reply is always answered: when the last copy is
// dropped without having replied, the caller gets a NoReply error, so its
// error handler still runs instead of waiting for the connection to end.
// The reply of a one-way call is empty and ignores every use.
#pragma once

#include <memory>

#include "platform/xpc/XpcInterface.h"
#include "platform/xpc/XpcValue.h"

namespace OM {
namespace Xpc {

class Connection;

class Reply {
public:
    Reply() = default;  // the reply of a one-way call
    Reply(std::weak_ptr<Connection> connection, uint64_t id, Signature signature);

    // Sends the reply values; they must match the method's reply types,
    // otherwise the caller receives a BadReply error instead.
    void operator()(ValueList values) const;
    bool expected() const { return state_ != nullptr; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Xpc
}  // namespace OM
