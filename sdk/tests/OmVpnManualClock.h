// A clock for the SDK's waits that moves only when the test says so. A wait
// re-checks its deadline every millisecond of real time, so moving the clock
// ends it.
#pragma once

#include "sdk/OmVpnClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sdktest {

class ManualClock : public OmVpnClock {
public:
    TimePoint now() const override { return TimePoint(std::chrono::milliseconds(m_ms.load())); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& woken) override
    {
        while (!woken() && now() < deadline)
            cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    void advance(std::chrono::milliseconds by) { m_ms += by.count(); }

private:
    // Far from 0, so "long ago" is representable.
    std::atomic<int64_t> m_ms{1000000000};
};

} // namespace sdktest
