/*
 * Supplies the steady clock as one shared instance, made on the first call; its wait rechecks the
 * predicate, so a spurious wakeup does not end it early.
 */
#include "sdk/OmVpnClock.h"

namespace {

class SteadyClock : public OmVpnClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& woken) override
    {
        cv.wait_until(lock, deadline, woken);
    }
};

} // namespace

std::shared_ptr<OmVpnClock> OmVpnClock::steady()
{
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}
