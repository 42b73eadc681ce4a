// VELHelperToolSettingsStore: the settings the engine asks the helper to
// write for every user of this host, applied and synchronised with retries.
//
// Values and removals are applied together to the domain's any-user scope,
// then the domain is synchronised; a failed synchronisation is tried again
// up to nine more times, a retry interval apart. The values stay applied in
// this process whatever the result, so a later synchronisation (an empty
// command included) still writes them.
//
// Only the keys ever reach the log: values may be secrets (the RID among
// them). The first complete failure in the object's life is logged as an
// error, later ones as warnings. The helper has one process-wide object;
// tests make their own with a recording sleep and synchronisation.
#pragma once

#include "platform/prefs/Preferences.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class VELHelperToolSettingsStore {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;
    using Synchronize = std::function<bool(const std::string& domain)>;

    static constexpr int kAttempts = 10;
    static constexpr std::chrono::milliseconds kRetryInterval{100};

    // The real store (OM::Preferences) and the real sleep.
    VELHelperToolSettingsStore();
    VELHelperToolSettingsStore(Sleep sleep, Synchronize synchronize);

    static VELHelperToolSettingsStore& instance();

    // True when the domain was synchronised.
    bool write(const std::string& domain, const OM::Preferences::ValueMap& values,
               const std::vector<std::string>& removedKeys);

private:
    Sleep m_sleep;
    Synchronize m_synchronize;
    std::atomic<bool> m_failedBefore{false};
};
