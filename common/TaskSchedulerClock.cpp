#include "common/TaskSchedulerClock.h"

#include <algorithm>
#include <chrono>

namespace VEL {
namespace {

// The longest single wait; the caller loops, so this only bounds how long a
// lost signal or a far-away deadline can keep one wait asleep.
constexpr int64_t kMaxWaitSliceMicros = 60LL * 1000 * 1000;

class SystemWallClock final : public TaskSchedulerClock {
public:
    int64_t nowMicros() const override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }

    void waitUntil(std::condition_variable& wakeUp, std::unique_lock<std::mutex>& lock,
                   int64_t deadlineMicros) const override
    {
        using namespace std::chrono;
        const int64_t now = nowMicros();
        if (deadlineMicros <= now)
            return;
        const int64_t until = now + std::min(deadlineMicros - now, kMaxWaitSliceMicros);
        // An absolute wall-clock deadline: a clock step (or a sleep) moves the
        // wake-up with it, as due times follow the wall clock.
        wakeUp.wait_until(lock, system_clock::time_point(duration_cast<system_clock::duration>(microseconds(until))));
    }
};

} // namespace

TaskSchedulerClock::~TaskSchedulerClock() = default;

std::shared_ptr<TaskSchedulerClock> TaskSchedulerClock::system()
{
    static const std::shared_ptr<TaskSchedulerClock> clock = std::make_shared<SystemWallClock>();
    return clock;
}

} // namespace VEL
