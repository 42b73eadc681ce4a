// VEL::TaskSchedulerClock: the time source of the task scheduler.
//
// Due times are wall-clock microseconds since the epoch, so that a task due
// in ten minutes before the machine sleeps for an hour is due at once on
// wake. The scheduler reads the time and waits for a due time only through
// this interface, which lets tests drive time by hand instead of sleeping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace VEL {

class TaskSchedulerClock {
public:
    virtual ~TaskSchedulerClock();

    // Microseconds since the epoch.
    virtual int64_t nowMicros() const = 0;

    // Waits on `wakeUp` (with `lock` held on entry and on return) until the
    // clock has reached `deadlineMicros` or the condition is signalled. May
    // return early; the caller re-checks. Every call returns within a bounded
    // real time, so a missed clock change can never stall the caller for long.
    virtual void waitUntil(std::condition_variable& wakeUp, std::unique_lock<std::mutex>& lock,
                           int64_t deadlineMicros) const = 0;

    // The system wall clock (shared, stateless).
    static std::shared_ptr<TaskSchedulerClock> system();
};

} // namespace VEL
