#include "common/OMAsyncUtil.h"

#include "common/Log.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One per wait, shared with the completion: it stays valid for a completion
// that runs on another thread after the waiter has already returned.
struct WaiterState {
    std::recursive_mutex lock;
    std::condition_variable_any done;
    bool finished = false;
};

} // namespace

void OMAsyncUtil::waitWrap(const Operation& operation)
{
    auto state = std::make_shared<WaiterState>();
    std::unique_lock<std::recursive_mutex> lock(state->lock);

    const Completion completion = [state](const std::function<void()>& action) {
        {
            std::lock_guard<std::recursive_mutex> guard(state->lock);
            if (state->finished) {
                OMLOG(OM::LogWarning) << "completion called more than once; ignored";
                return;
            }
            if (action)
                action();
            state->finished = true;
        }
        state->done.notify_all();
    };

    // Called with the lock held: a completion from another thread waits until
    // we sleep on the condition; one called right here re-enters the lock.
    operation(completion);
    state->done.wait(lock, [&] { return state->finished; });
}
