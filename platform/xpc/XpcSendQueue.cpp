#include "platform/xpc/XpcSendQueue.h"

#include <algorithm>
#include <utility>

#include "common/Log.h"

namespace OM {
namespace Xpc {

struct SendQueue::State {
    std::mutex mutex;
    std::condition_variable written;
    std::deque<std::pair<std::string, ValueList>> messages;
    bool writing = false;  // a writer runs (or is about to end)
    bool ended = false;
    bool overflowed = false;
    std::thread writer;  // the last writer started
};

SendQueue::SendQueue(std::shared_ptr<Connection> connection, size_t capacity)
    : connection_(std::move(connection)), capacity_(std::max<size_t>(1, capacity)), state_(std::make_shared<State>())
{
}

SendQueue::~SendQueue()
{
    std::thread writer;
    bool writing;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->ended = true;
        state_->messages.clear();
        writer.swap(state_->writer);
        writing = state_->writing;
    }
    if (!writer.joinable())
        return;
    // A writer still writing ends after that message, within the
    // connection's I/O limit, holding nothing of the queue's owner: it is not
    // waited for. One that is done is ending already.
    if (writing || writer.get_id() == std::this_thread::get_id())
        writer.detach();
    else
        writer.join();
}

bool SendQueue::send(const std::string& selector, ValueList args)
{
    std::thread finished;
    bool overflowed = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->ended)
            return false;
        if (state_->messages.size() >= capacity_) {
            state_->ended = true;
            state_->overflowed = true;
            state_->messages.clear();
            overflowed = true;
        } else {
            state_->messages.emplace_back(selector, std::move(args));
            if (!state_->writing) {
                // The writer before has written all it had and is ending (or
                // has ended): it is joined outside the lock.
                finished.swap(state_->writer);
                state_->writing = true;
                std::shared_ptr<State> state = state_;
                std::shared_ptr<Connection> connection = connection_;
                state_->writer = std::thread([state, connection] {
                    std::unique_lock<std::mutex> lock(state->mutex);
                    while (!state->messages.empty() && !state->ended) {
                        auto message = std::move(state->messages.front());
                        state->messages.pop_front();
                        lock.unlock();
                        connection->send(message.first, std::move(message.second));
                        lock.lock();
                        if (!connection->isActive()) {
                            // Ended (a write made no progress for its limit,
                            // or the peer left): nothing more goes out.
                            state->ended = true;
                            state->messages.clear();
                        }
                    }
                    state->writing = false;
                    state->written.notify_all();
                });
            }
        }
    }
    if (finished.joinable())
        finished.join();
    if (!overflowed)
        return true;
    // Within the share of the log of that peer, however often it comes back.
    std::string note;
    if (connection_->peerLog().admit(note))
        OMLOG(LogWarning) << "dropping " << connection_->describe() << " of pid "
                          << static_cast<long long>(connection_->peer().pid())
                          << ": it does not read what is sent to it (" << capacity_ << " messages waiting)" << note;
    connection_->invalidateWithoutWaiting();
    return false;
}

bool SendQueue::waitUntilWritten(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->written.wait_for(lock, limit, [&] { return !state_->writing; });
}

bool SendQueue::overflowed() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->overflowed;
}

}  // namespace Xpc
}  // namespace OM
