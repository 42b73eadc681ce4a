// IProtectionLogSettings: the settings the protection log keeps across engine
// restarts ("ProtLogUserId", "ProtLogConfig", "ProtLogNext",
// "ProtLogEndedNotificationShown"), behind one seam so the requests can be
// tested without the privileged helper. VELProtectionLogSettings is the
// production form over the read-write SettingsManager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IProtectionLogSettings {
public:
    virtual ~IProtectionLogSettings() = default;

    virtual std::string stringValue(const std::string& key) = 0;
    // 0 when absent.
    virtual int64_t longLongValue(const std::string& key) = 0;
    // Written at once.
    virtual void setLongLongValue(const std::string& key, int64_t value) = 0;
    // "ProtLogUserId" and "ProtLogConfig" together.
    virtual void setProtectionLogConfig(const std::string& hashedUserId, const std::vector<uint8_t>& config) = 0;
    // With deferWrite the removal waits for the next write.
    virtual void remove(const std::string& key, bool deferWrite) = 0;
    virtual bool isWritable() = 0;
};
