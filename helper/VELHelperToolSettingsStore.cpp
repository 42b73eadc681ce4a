/*
 * Applies one batch of preference changes to a domain, then flushes it through two injected
 * callables, one that pauses and one that synchronises. The caller is blocked during the retries,
 * and the result comes from the flush alone.
 */
#include "helper/VELHelperToolSettingsStore.h"

#include "common/Log.h"

#include <thread>

namespace {

// Keys A and B give "(A, B)"; an empty list gives "()".
std::string describeKeys(const std::vector<std::string>& keys)
{
    std::string text = "(";
    for (size_t i = 0; i < keys.size(); ++i)
        text += (i ? ", " : "") + keys[i];
    return text + ")";
}

std::vector<std::string> keysOf(const OM::Preferences::ValueMap& values)
{
    std::vector<std::string> keys;
    for (const auto& entry : values)
        keys.push_back(entry.first);
    return keys;
}

} // namespace

VELHelperToolSettingsStore::VELHelperToolSettingsStore()
    : VELHelperToolSettingsStore([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
                                 [](const std::string& domain) {
                                     // Must name the scope that write() changes, or the flush
                                     // would miss those changes.
                                     return OM::Preferences::synchronize(domain, OM::PrefScope::AnyUser);
                                 })
{
}

VELHelperToolSettingsStore::VELHelperToolSettingsStore(Sleep sleep, Synchronize synchronize)
    : m_sleep(std::move(sleep)), m_synchronize(std::move(synchronize))
{
}

VELHelperToolSettingsStore& VELHelperToolSettingsStore::instance()
{
    static VELHelperToolSettingsStore store;
    return store;
}

bool VELHelperToolSettingsStore::write(const std::string& domain, const OM::Preferences::ValueMap& values,
                                       const std::vector<std::string>& removedKeys)
{
    const char* function = "writeSettings";
    OM::Log(OM::LogTrace, function) << "write:" << describeKeys(keysOf(values))
                                    << " remove:" << describeKeys(removedKeys);
    OM::Preferences::setMultiple(values, removedKeys, domain, OM::PrefScope::AnyUser);
    bool synchronized = m_synchronize(domain);
    // The first attempt is already made, so counting starts at 1: ten attempts mean nine retries
    // and at most 900 ms of requested pauses.
    for (int retry = 1; !synchronized && retry < kAttempts; ++retry) {
        OM::Log(OM::LogWarning, function) << retry << ". retry";
        m_sleep(kRetryInterval);
        synchronized = m_synchronize(domain);
    }
    if (!synchronized) {
        // Reading and setting in one step lets only one of several threads failing together see
        // false; a later success does not reset the flag.
        const bool again = m_failedBefore.exchange(true);
        OM::Log record(again ? OM::LogWarning : OM::LogError, function);
        record << "Failed to synchronize";
        if (!values.empty())
            record << " values:" << describeKeys(keysOf(values));
        if (!removedKeys.empty())
            record << " removed:" << describeKeys(removedKeys);
    }
    return synchronized;
}
