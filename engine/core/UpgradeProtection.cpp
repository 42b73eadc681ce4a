/*
 * Brings the stored settings in line with the installed build and notices when an earlier attempt
 * did not finish. upgradeSettings opens the settings domain, then the guard object reads and sets
 * an on-disk flag before any other record is written. The stored version and variant are compared
 * with the build's: if both match and the last run finished, the work ends early, otherwise the
 * records are rewritten. Both successful ends go through markSucceeded; a failure after arming
 * leaves the flag set for the next run.
 */
#include "engine/core/UpgradeProtection.h"

#include "common/Log.h"
#include "common/VELCrypto.h"
#include "common/VELCustomization.h"
#include "common/VELSettingsKeys.h"
#include "common/VELSettingsStorage.h"

namespace Keys = VELSettingsKeys;

namespace {
// MD5 of the variant name of the legacy backend-address configuration, whose
// settings carry over into the "staging" variant.
constexpr const char* kLegacyUrlConfigDigest = "094aa4cc16ba272a9e1dedad7e0c0ce4";

// Settings that belong to one customization variant's backend.
const std::string* const kPerVariantKeys[] = {
    &Keys::kRID,
    &Keys::kSiteList,
    &Keys::kDefaultSite,
    &Keys::kNearestSite,
    &Keys::kTrafficCounterIn,
    &Keys::kTrafficCounterOut,
    &Keys::kAntiTrackingCounter,
    &Keys::kBrowsingProtectionCounter,
    &Keys::kClusterConfigDownloaded,
};
} // namespace

UpgradeProtection::UpgradeProtection(std::shared_ptr<VELSettingsStorage> storage) : m_storage(std::move(storage))
{
    // Read before the write below, or the guard would find its own flag and report a failed run
    // every time.
    m_previousRunFailed = m_storage->getBool(Keys::kUpgradeSettingsStarted, false);
    if (m_previousRunFailed)
        OM::Log(OM::LogWarning, "UpgradeProtection") << "Detected previous installation failure! Reinstalling";
    m_armed = m_storage->setBool(Keys::kUpgradeSettingsStarted, true) && m_storage->synchronize();
    if (!m_armed)
        OM::Log(OM::LogError, "UpgradeProtection") << "Could not store the upgrade protection flag";
}

// Leaves the flag alone on purpose: an early return from upgradeSettings must still look like a
// failed run to the next one.
UpgradeProtection::~UpgradeProtection() = default;

bool UpgradeProtection::markSucceeded()
{
    OM::Log(OM::LogDebug, "~UpgradeProtection") << "Upgrade succeeded, remove protection flag";
    return m_storage->setBool(Keys::kUpgradeSettingsStarted, false) && m_storage->synchronize();
}

// Compares the names after mapping, so "beta" to "production" is allowed while "production" to
// "staging" is not. Only the previous name is checked against the legacy digest. The log line
// shows the mapped names, not the stored ones.
bool UpgradeProtection::isMigrationAllowed(const std::string& previousVariant, const std::string& currentVariant)
{
    std::string previous = previousVariant == "beta" ? "production" : previousVariant;
    const std::string current = currentVariant == "beta" ? "production" : currentVariant;
    if (VELCrypto::makeMd5HashStr(previous) == kLegacyUrlConfigDigest) {
        OM::Log(OM::LogInfo, "isMigrationAllowed") << "Legacy url config";
        previous = "staging";
    }
    const bool allowed = previous == current;
    OM::Log(OM::LogInfo, "isMigrationAllowed")
        << "migration allowed " << previous << "=>" << current << " " << (allowed ? "yes" : "no");
    return allowed;
}

bool upgradeSettings()
{
    std::string domain;
    try {
        domain = getBundleId();
    } catch (const std::out_of_range&) {
        return false;
    }
    auto storage = VELSettingsStorage::create(domain, 2);
    if (!storage)
        return false;

    UpgradeProtection protection(storage);
    if (!protection.isArmed())
        return false;

    const std::string buildVersion = getCustomizationValue(CustomizationKey::Version, "9.9.9.9");
    const std::string currentVariant = getCustomizationValue(CustomizationKey::Config, "unknown");
    OM::Log(OM::LogInfo, "upgrade") << "Variant:" << currentVariant << " " << buildVersion;

    const std::string previousVersion = storage->getString(Keys::kVersion, "");
    const std::string previousVariant = storage->getString(Keys::kConfig, "");
    // Matching records don't prove a finished upgrade: a failed run may already have stored the
    // new version and variant, so its flag forces the full path.
    if (previousVersion == buildVersion && previousVariant == currentVariant && !protection.previousRunFailed())
        return protection.markSucceeded();

    OM::Log(OM::LogInfo, "upgrade") << "Upgrading parameters " << " previousVersion:" << previousVersion
                                    << " configVersion:" << buildVersion << " previousConfig:" << previousVariant
                                    << " currentConfig:" << currentVariant << " previousRunFailed:"
                                    << (protection.previousRunFailed() ? "yes" : "no");

    if (!UpgradeProtection::isMigrationAllowed(previousVariant, currentVariant)) {
        OM::Log(OM::LogInfo, "upgrade") << "Customization changed!";
        // The backend-bound keys go before kConfig takes the new variant, since the stored variant
        // is what shows that they belong to another backend.
        for (const std::string* key : kPerVariantKeys)
            storage->remove(*key);
    }
    storage->setString(Keys::kConfig, currentVariant);
    storage->setString(Keys::kDPUrl, getCustomizationValue(CustomizationKey::DPUrl, ""));
    storage->setString(Keys::kProductName, getCustomizationValue(CustomizationKey::TaveloAppName, ""));
    storage->setString(Keys::kVersion, buildVersion);
    if (!storage->synchronize()) {
        OM::Log(OM::LogError, "upgrade") << "Failed to write the upgraded settings";
        return false;
    }
    return protection.markSucceeded();
}
