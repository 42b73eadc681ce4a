// The engine's clocks driven by the test: both read one value the test sets.
#pragma once

#include "gui/render3d/OM3DUtils.h"

#include <atomic>
#include <cstdint>

namespace render3dtest {

class FakeClock {
public:
    explicit FakeClock(int64_t start = 1000)
    {
        now() = start;
        OM3DUtils::setClockSources(&read, &read);
    }
    ~FakeClock() { OM3DUtils::setClockSources(nullptr, nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void set(int64_t value) { now() = value; }
    void advance(int64_t delta) { now() += delta; }
    int64_t get() const { return now(); }

private:
    static std::atomic<int64_t>& now()
    {
        static std::atomic<int64_t> value{0};
        return value;
    }
    static int64_t read() { return now().load(); }
};

} // namespace render3dtest
