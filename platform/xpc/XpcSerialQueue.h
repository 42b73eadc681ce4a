// SerialQueue: one worker thread that runs posted tasks one at a time, in
// the order they were posted. The worker starts with the first task posted:
// a queue whose tasks all ran through runIfIdle() (a connection whose
// reader runs its handlers itself) costs no thread.
//
// Each connection owns one, so its handlers (incoming calls, replies, errors,
// interruption and invalidation) never run concurrently with each other.
// The worker keeps only its own shared state, so the queue may be destroyed
// from inside one of its own tasks (the last reference to a connection is
// often dropped by its final handler): the worker is then detached and ends
// right after that task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace OM {
namespace Xpc {

class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // False once the queue is shutting down; the task is dropped then.
    bool post(std::function<void()> task);
    // Runs the task on the calling thread, as the queue's task, when nothing
    // is queued or running: tasks posted meanwhile wait behind it, isCurrent()
    // is true during it and waitIdle() waits for it. False, with the task
    // left as it was, when the queue is busy or shutting down.
    bool runIfIdle(std::function<void()>& task);
    // True on the queue's own worker thread, and on a thread while it runs
    // a task through runIfIdle().
    bool isCurrent() const;
    // Waits (at most limit) until no task is queued or running. False at the
    // limit, or at once when called on the worker itself (it would wait for
    // its own task).
    bool waitIdle(std::chrono::milliseconds limit);

private:
    struct State;
    // Starts the worker; state_->mutex held.
    void startWorker();

    std::shared_ptr<State> state_;
    std::thread worker_;  // set once, under state_->mutex
};

}  // namespace Xpc
}  // namespace OM
