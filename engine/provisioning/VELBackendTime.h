// VELBackendTime: the backend's idea of the current time, which decides
// when the client certificate is renewed (the local clock may be wrong).
//
// The last time the backend reported is kept in "SubscriptionNow"; the time
// elapsed since then in "SubscriptionDiff" (whole seconds, rounded up). The
// clock is "SubscriptionNow" + "SubscriptionDiff", the diff brought up to
// date on every read.
//
// Within one run the elapsed part comes from the steady clock, which no
// wall-clock change can move. Across a restart the steady clock starts over,
// so the wall-clock time at which the backend time arrived is kept as well
// ("SubscriptionReceivedAt"): after a restart the elapsed part resumes from
// the wall-clock time since then, and never from less than the stored diff,
// so neither the restart nor a wall clock set back turns the backend clock
// back. Without a backend time ("SubscriptionNow" 0) nothing is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IVELBackendTimeSettings {
public:
    virtual ~IVELBackendTimeSettings() = default;
    virtual int64_t longLongValue(const std::string& key) = 0; // 0 when absent
    virtual void setLongLongValue(const std::string& key, int64_t value, bool defer) = 0;
};

// Over the read-write SettingsManager.
class VELBackendTimeSettings : public IVELBackendTimeSettings {
public:
    int64_t longLongValue(const std::string& key) override;
    void setLongLongValue(const std::string& key, int64_t value, bool defer) override;
};

class VELBackendTime {
public:
    static constexpr const char* kNowKey = "SubscriptionNow";
    static constexpr const char* kDiffKey = "SubscriptionDiff";
    static constexpr const char* kReceivedAtKey = "SubscriptionReceivedAt";

    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    using WallClock = std::function<int64_t()>; // seconds since the epoch

    explicit VELBackendTime(std::shared_ptr<IVELBackendTimeSettings> settings = nullptr, SteadyClock steady = nullptr,
                            WallClock wall = nullptr);

    // A non-zero time restarts the clock at it; 0 only brings the stored
    // diff up to date.
    void updateBackendNow(int64_t backendNow);
    int64_t getComputedBackendNow();

private:
    std::shared_ptr<IVELBackendTimeSettings> m_settings;
    SteadyClock m_steady;
    WallClock m_wall;
    std::chrono::steady_clock::time_point m_reference;
    int64_t m_baseDiff = 0; // seconds already elapsed at m_reference
    int64_t m_backendTimeBase = 0;
};
