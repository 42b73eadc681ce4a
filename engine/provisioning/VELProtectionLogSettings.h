// VELProtectionLogSettings: IProtectionLogSettings over the read-write
// SettingsManager (writes go to the privileged helper).
#pragma once

#include "engine/provisioning/IProtectionLogSettings.h"

class SettingsManager;

// Keeps no values itself: each call goes straight to the manager, so there is no cached state that
// could differ from it.
class VELProtectionLogSettings : public IProtectionLogSettings {
public:
    VELProtectionLogSettings();

    std::string stringValue(const std::string& key) override;
    int64_t longLongValue(const std::string& key) override;
    void setLongLongValue(const std::string& key, int64_t value) override;
    void setProtectionLogConfig(const std::string& hashedUserId, const std::vector<uint8_t>& config) override;
    void remove(const std::string& key, bool deferWrite) override;
    bool isWritable() override;

private:
    // Obtained once in the constructor and not deleted here. It may be null, so every method
    // checks it first.
    SettingsManager* m_settings;
};
