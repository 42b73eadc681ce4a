// The backend clock's neighbours for tests: its settings in memory (they
// outlive a "restart") and steady and wall clocks the test moves by hand.
#pragma once

#include "engine/provisioning/VELBackendTime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace provisioningtest {

// Backend-time settings kept in memory; they outlive a "restart".
struct MemoryTimeSettings : IVELBackendTimeSettings {
    std::mutex mutex;
    std::map<std::string, int64_t> values;
    int writes = 0;
    int64_t longLongValue(const std::string& key) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = values.find(key);
        return it == values.end() ? 0 : it->second;
    }
    void setLongLongValue(const std::string& key, int64_t value, bool) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        values[key] = value;
        ++writes;
    }
};

// Clocks the test moves by hand.
struct ManualClocks {
    std::atomic<int64_t> steadyMs{0};
    std::atomic<int64_t> wallSeconds{1700000000};
    const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

    VELBackendTime::SteadyClock steady()
    {
        return [this] { return origin + std::chrono::milliseconds(steadyMs.load()); };
    }
    VELBackendTime::WallClock wall()
    {
        return [this] { return wallSeconds.load(); };
    }
};

} // namespace provisioningtest
