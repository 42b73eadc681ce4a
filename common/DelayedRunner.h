// DelayedRunner: runs each scheduled block once its time has come, one at a
// time on a thread of its own (started with the first block). At shutdown the
// blocks still waiting run at once, so whatever they close (a short-lived
// connection, say) is closed before the process ends; a block scheduled
// after that runs at once too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace OM {

class DelayedRunner {
public:
    DelayedRunner() = default;
    ~DelayedRunner();
    DelayedRunner(const DelayedRunner&) = delete;
    DelayedRunner& operator=(const DelayedRunner&) = delete;

    void schedule(std::chrono::milliseconds delay, std::function<void()> block);

    // How a client schedules its delayed blocks: `given` when a caller (a
    // test) handed one in, else a runner made here and kept in `owner`.
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> block)>;
    static Schedule scheduleOrOwn(Schedule given, std::unique_ptr<DelayedRunner>& owner);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_due;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace OM
