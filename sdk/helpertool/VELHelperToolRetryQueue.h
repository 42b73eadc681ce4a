// VELHelperToolRetryQueue: one worker that runs the helper-tool client's
// connection attempts, retries and re-installations one at a time.
//
// The worker runs only while there is work: the first operation added
// starts it and it ends when none is left, so an idle client (and one that
// was uninitialised) keeps no thread. cancelAll() drops every operation
// still waiting (each one's `cancelled` runs instead, so whoever waits for
// its outcome still hears of it) and cuts short a pause of the operation
// running (sleepFor returns false); that one runs to its end. stop() then
// also waits for the worker to end. The destructor closes the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class VELHelperToolRetryQueue {
public:
    VELHelperToolRetryQueue() = default;
    ~VELHelperToolRetryQueue();
    VELHelperToolRetryQueue(const VELHelperToolRetryQueue&) = delete;
    VELHelperToolRetryQueue& operator=(const VELHelperToolRetryQueue&) = delete;

    void add(std::function<void()> run, std::function<void()> cancelled = {});
    void cancelAll();
    // Cancels, lets the running operation end and joins the worker. On the
    // worker itself it only cancels: the worker ends after its operation.
    void stop();
    // On the worker: waits `pause` unless cancelAll() comes first (false then).
    bool sleepFor(std::chrono::milliseconds pause);
    bool isCurrent() const;
    // stop(), and an operation added afterwards is cancelled at once.
    void close();

private:
    struct Operation {
        std::function<void()> run;
        std::function<void()> cancelled;
    };
    void work();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Operation> m_waiting;
    unsigned long m_epoch = 0;         // advanced by cancelAll()
    unsigned long m_runningEpoch = 0;  // the epoch the running operation began in
    bool m_running = false;            // a worker runs operations (or is about to end)
    bool m_closed = false;
    std::thread m_worker;              // the last worker started; joined before the next starts
};
