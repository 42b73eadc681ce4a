/*
 * Answers questions about another product from that product's stored settings. The constructor
 * opens the storage once, and the three queries read through the shared handle without changing
 * it. When no bundle id is configured or the storage cannot be created, the handle stays null and
 * each query answers false.
 */
#include "cruntime/sdk/VELConflictAppCheck.h"

#include "common/Log.h"
#include "common/VELSettingsStorage.h"
#include "cruntime/sdk/VELSdkCustomization.h"

namespace {

constexpr const char* kLogName = "VELConflictCheck";

OM::Log info()
{
    return OM::Log(OM::LogInfo, kLogName);
}

} // namespace

// The customization has to be loaded before this runs: without a map the bundle id is "", and the
// object stays unconfigured for its lifetime.
VELConflictAppCheck::VELConflictAppCheck() : VELConflictAppCheck(VELSdk::getConflictingProductBundleId()) {}

VELConflictAppCheck::VELConflictAppCheck(const std::string& conflictingBundleId)
{
    if (conflictingBundleId.empty()) {
        info() << "Conflict product check not configured";
        return;
    }
    m_storage = VELSettingsStorage::create(conflictingBundleId, 3);
}

VELConflictAppCheck::~VELConflictAppCheck() = default;

bool VELConflictAppCheck::isConflictingProductInstalled() const
{
    if (!m_storage) {
        info() << "Settings of conflicting product not available";
        return false;
    }
    // Only a number counts; a value of another type reads as 0.
    int64_t mark = 0;
    if (auto value = m_storage->getValue(kSetupMarkKey, OM::PrefType::Integer64))
        mark = value->toInt64(0);
    // A missing value leaves the mark at 0, so it counts as not installed, just like a stored 0 or
    // a negative number.
    const bool installed = mark > 0;
    info() << (installed ? "Conflicting is installed" : "Conflicting product not installed");
    return installed;
}

bool VELConflictAppCheck::isConflictingVpnActive() const
{
    if (!m_storage) {
        info() << "Settings of conflicting product not available";
        return false;
    }
    const std::string state = m_storage->getString("CurrentVpnState", "");
    if (state.empty()) {
        info() << "VPN state info of conflicting product not available";
        return false;
    }
    info() << ("Conflicting product is in state:" + state);
    // Whole words are compared because "disconnected" contains "connected" and a substring search
    // would take it for active.
    return state == "connecting" || state == "connected";
}

bool VELConflictAppCheck::isConflictingAutoConnectEnabled() const
{
    if (!m_storage) {
        info() << "Settings of conflicting product not available";
        return false;
    }
    return m_storage->getBool("LaunchAtStartup", false);
}
