// The single settings that the programs without a settings manager (the
// privileged helper, the helper framework, the upstream service, the desktop
// client's start-up) read and write through VELSettingsDelegate: each
// descriptor names its key and the default its readers pass.
#pragma once

#include "common/VELSettingsDelegate.h"

#include <cstdint>
#include <string>

template <typename T>
struct VELSettingsEntry {
    const char* key;
    T defaultValue;
};

namespace VELSettingsEntries {

inline const VELSettingsEntry<std::string> kOperatorId{"OperatorID", "666"};
inline const VELSettingsEntry<std::string> kLanguage{"Language", "en"};
inline const VELSettingsEntry<bool> kImproveServiceEnabled{"ImproveServiceEnabled", false};
inline const VELSettingsEntry<std::string> kDpUrl{"DPUrl", ""};
inline const VELSettingsEntry<std::string> kDpProxyUrl{"DPProxyUrl", ""};
inline const VELSettingsEntry<bool> kRemoveLogsOnUninstall{"RemoveLogsOnUninstall", true};
inline const VELSettingsEntry<bool> kIsCrashGatheringEnabled{"IsCrashGatheringEnabled", true};
inline const VELSettingsEntry<int64_t> kLastCrashLogScanTime{"LastCrashLogScanTime", 0};
inline const VELSettingsEntry<std::string> kPacketFilterEnabledToken{"PacketFilterEnabledToken", ""};
inline const VELSettingsEntry<bool> kLastUpdateAttemptFailed{"LastUpdateAttemptFailed", false};
inline const VELSettingsEntry<std::string> kLastUpdateAttemptPkgVersion{"LastUpdateAttemptPkgVersion", ""};
inline const VELSettingsEntry<std::string> kServiceIdForDnsModification{"ServiceIdForDnsModification", ""};

} // namespace VELSettingsEntries

// The stored value of the descriptor's key, or its default.
inline std::string getSetting(const VELSettingsDelegate& settings, const VELSettingsEntry<std::string>& entry)
{
    return VELSettingsDelegate::getString(settings, entry.key, entry.defaultValue);
}
inline bool getSetting(const VELSettingsDelegate& settings, const VELSettingsEntry<bool>& entry)
{
    return VELSettingsDelegate::getBool(settings, entry.key, entry.defaultValue);
}
inline int64_t getSetting(const VELSettingsDelegate& settings, const VELSettingsEntry<int64_t>& entry)
{
    return VELSettingsDelegate::getInt64(settings, entry.key, entry.defaultValue);
}
