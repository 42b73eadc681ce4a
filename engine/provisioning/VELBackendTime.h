// VELBackendTime: the backend's idea of the current time (the local clock
// may be wrong). The engine has one, owned by the provisioning manager: it
// decides when the client certificate is renewed and stamps the protection
// log.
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
//
// `now` is the same clock for time stamps: whole seconds, truncated, and
// never written to the settings. Until the backend has reported a time it
// starts from the wall clock at its first use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IProvisioningSettings;

class IVELBackendTimeSettings {
public:
    virtual ~IVELBackendTimeSettings() = default;
    virtual int64_t longLongValue(const std::string& key) = 0; // 0 when absent
    virtual void setLongLongValue(const std::string& key, int64_t value, bool defer) = 0;
};

// Over the provisioning manager's settings (the settings facade in the
// engine); their writes are never deferred.
class VELBackendTimeSettings : public IVELBackendTimeSettings {
public:
    explicit VELBackendTimeSettings(std::shared_ptr<IProvisioningSettings> settings);
    int64_t longLongValue(const std::string& key) override;
    void setLongLongValue(const std::string& key, int64_t value, bool defer) override;

private:
    const std::shared_ptr<IProvisioningSettings> m_settings;
};

class VELBackendTime {
public:
    static constexpr const char* kNowKey = "SubscriptionNow";
    static constexpr const char* kDiffKey = "SubscriptionDiff";
    static constexpr const char* kReceivedAtKey = "SubscriptionReceivedAt";

    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    using WallClock = std::function<int64_t()>; // seconds since the epoch

    // Null clocks: the steady clock and the system clock.
    explicit VELBackendTime(std::shared_ptr<IVELBackendTimeSettings> settings, SteadyClock steady = nullptr,
                            WallClock wall = nullptr);

    // A non-zero time restarts the clock at it; 0 only brings the stored
    // diff up to date.
    void updateBackendNow(int64_t backendNow);
    int64_t getComputedBackendNow();
    int64_t now();

private:
    std::shared_ptr<IVELBackendTimeSettings> m_settings;
    SteadyClock m_steady;
    WallClock m_wall;
    int64_t elapsedMs() const;

    std::chrono::steady_clock::time_point m_reference;
    int64_t m_baseDiff = 0; // seconds already elapsed at m_reference
    // The time m_reference stands for (less m_baseDiff): the last backend
    // time, or the wall clock taken by `now` before any; 0 until either.
    int64_t m_base = 0;
};
