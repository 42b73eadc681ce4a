#include "platform/xpc/XpcReply.h"

#include <atomic>

#include "common/Log.h"
#include "platform/xpc/XpcConnection.h"

namespace OM {
namespace Xpc {

struct Reply::State {
    std::weak_ptr<Connection> connection;
    uint64_t id = 0;
    Signature signature;
    std::atomic<bool> done{false};

    ~State()
    {
        if (done.load())
            return;
        // The handler let go of the call without answering; tell the caller
        // now rather than leave it waiting until the connection ends.
        if (auto c = connection.lock())
            c->sendError(id, ErrorCode::NoReply, "the call was dropped without a reply");
    }
};

Reply::Reply(std::weak_ptr<Connection> connection, uint64_t id, Signature signature)
    : state_(std::make_shared<State>())
{
    state_->connection = std::move(connection);
    state_->id = id;
    state_->signature = std::move(signature);
}

void Reply::operator()(ValueList values) const
{
    if (!state_)
        return;
    if (state_->done.exchange(true)) {
        OMLOG(LogWarning) << "reply sent twice, dropping the second";
        return;
    }
    if (auto c = state_->connection.lock())
        c->sendReply(state_->id, state_->signature, std::move(values));
}

}  // namespace Xpc
}  // namespace OM
