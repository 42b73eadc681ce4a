// OmVpnClock: the time the SDK's throttles and its status poller go by.
// It is a steady clock, so a step of the wall clock neither shortens nor
// stretches a wait; tests put a clock of their own in its place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class OmVpnClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~OmVpnClock() = default;
    virtual TimePoint now() const = 0;
    // Waits on `cv` (with `lock` held on entry and on return) until `woken`
    // holds or this clock reaches `deadline`.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                           const std::function<bool()>& woken) = 0;

    // The process's steady clock.
    static std::shared_ptr<OmVpnClock> steady();
};
