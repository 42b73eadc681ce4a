// VELHelperToolRetryQueue: one worker that runs the helper-tool client's
// connection attempts, retries and re-installations one at a time.
//
// cancelAll() drops every operation still waiting (each one's `cancelled`
// runs instead, so whoever waits for its outcome still hears of it) and cuts
// short a pause of the operation running (sleepFor returns false); that one
// runs to its end. The destructor closes the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class VELHelperToolRetryQueue {
public:
    VELHelperToolRetryQueue();
    ~VELHelperToolRetryQueue();
    VELHelperToolRetryQueue(const VELHelperToolRetryQueue&) = delete;
    VELHelperToolRetryQueue& operator=(const VELHelperToolRetryQueue&) = delete;

    void add(std::function<void()> run, std::function<void()> cancelled = {});
    void cancelAll();
    // On the worker: waits `pause` unless cancelAll() comes first (false then).
    bool sleepFor(std::chrono::milliseconds pause);
    bool isCurrent() const;
    // Cancels, lets the running operation end and stops the worker; an
    // operation added afterwards is cancelled at once.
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
    bool m_quit = false;
    std::thread m_worker;
};
