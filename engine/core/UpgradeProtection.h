// UpgradeProtection: guards the root-run settings upgrade with a flag in the
// settings, so a run that died half-way is noticed by the next one, which
// then redoes the upgrade in full.
//
// The flag is on disk before the upgrade touches anything and is cleared only
// after the upgraded records are on disk. A run that fails to write leaves
// the flag set, so the next run repeats the work instead of trusting a
// half-written domain.
#pragma once

#include <memory>
#include <string>

class VELSettingsStorage;

class UpgradeProtection {
public:
    // Reads the flag left by an earlier run, then sets it and writes it out.
    explicit UpgradeProtection(std::shared_ptr<VELSettingsStorage> storage);
    ~UpgradeProtection();

    bool previousRunFailed() const { return m_previousRunFailed; }
    // False when the flag could not be written, so a crash would go unnoticed.
    bool isArmed() const { return m_armed; }
    // Clears the flag and writes it out; only after a successful upgrade.
    bool markSucceeded();

    static bool isMigrationAllowed(const std::string& previousVariant, const std::string& currentVariant);

private:
    std::shared_ptr<VELSettingsStorage> m_storage;
    bool m_previousRunFailed = false;
    bool m_armed = false;
};

// The "--upgrade-settings" action: brings the settings domain in line with
// the installed build. True when the upgrade completed and is on disk.
bool upgradeSettings();
