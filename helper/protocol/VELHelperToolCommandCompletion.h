// VELHelperToolCommandCompletion: the wait of one helper command.
//
// The caller waits at most the command time-out (10 s, steady clock); the
// reply handler, which may run after the wait has given up, shares the
// object and reads timedOut() to drop a late answer instead of storing it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class VELHelperToolCommandCompletion {
public:
    static constexpr std::chrono::milliseconds kTimeout{10000};

    virtual ~VELHelperToolCommandCompletion() = default;

    void complete();
    // True when the command completed in time; false (timed out) otherwise.
    bool wait(std::chrono::milliseconds limit = kTimeout);
    bool timedOut() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_timedOut = false;
};
