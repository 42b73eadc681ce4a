#include "platform/xpc/XpcSerialQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace OM {
namespace Xpc {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable cv;    // wakes the worker
    std::condition_variable idle;  // wakes waitIdle
    std::deque<std::function<void()>> tasks;
    bool running = false;
    bool stopping = false;
    // The thread running a task through runIfIdle(), if any.
    std::atomic<std::thread::id> inlineThread{};
    // The worker, once started.
    std::atomic<std::thread::id> workerThread{};
    bool started = false;
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {}

void SerialQueue::startWorker()
{
    std::shared_ptr<State> state = state_;
    state->started = true;
    worker_ = std::thread([state] {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            // A task run elsewhere through runIfIdle() is still the
            // queue's: the next one waits for it.
            state->cv.wait(lock, [&] { return state->stopping || (!state->tasks.empty() && !state->running); });
            if (state->tasks.empty())
                return;  // stopping and drained
            std::function<void()> task = std::move(state->tasks.front());
            state->tasks.pop_front();
            state->running = true;
            lock.unlock();
            task();
            // The task object may hold the last reference to the queue's
            // owner; release it before touching the shared state again.
            task = nullptr;
            lock.lock();
            state->running = false;
            if (state->tasks.empty())
                state->idle.notify_all();
        }
    });
    state->workerThread = worker_.get_id();
}

SerialQueue::~SerialQueue()
{
    std::deque<std::function<void()>> dropped;
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        // Tasks still queued when the owner goes away cannot run against it.
        dropped.swap(state_->tasks);
        worker.swap(worker_);
    }
    state_->cv.notify_all();
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else if (worker.joinable())
        worker.join();
}

bool SerialQueue::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopping)
            return false;
        state_->tasks.push_back(std::move(task));
        if (!state_->started)
            startWorker();
    }
    state_->cv.notify_one();
    return true;
}

bool SerialQueue::runIfIdle(std::function<void()>& task)
{
    // The task may drop the last reference to the queue's owner, and the
    // queue with it: only this copy of the state is used afterwards.
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stopping || state->running || !state->tasks.empty())
            return false;
        state->running = true;
        state->inlineThread = std::this_thread::get_id();
    }
    task();
    task = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running = false;
        state->inlineThread = std::thread::id();
        if (state->tasks.empty())
            state->idle.notify_all();
        else
            state->cv.notify_one();
    }
    return true;
}

bool SerialQueue::waitIdle(std::chrono::milliseconds limit)
{
    if (isCurrent())
        return false;
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->idle.wait_for(lock, limit, [&] { return state_->tasks.empty() && !state_->running; });
}

bool SerialQueue::isCurrent() const
{
    const std::thread::id self = std::this_thread::get_id();
    return state_->workerThread.load() == self || state_->inlineThread.load() == self;
}

}  // namespace Xpc
}  // namespace OM
