// VELConflictAppCheck: asks the settings of a conflicting VPN product, when
// the customization names one, whether that product is set up and whether
// its VPN is active. Without such a product, or without readable settings,
// both answers are false.
#pragma once

#include <memory>
#include <string>

class VELSettingsStorage;

class VELConflictAppCheck {
public:
    // The key under which the conflicting product stores a number above 0
    // once it has been set up.
    static constexpr const char* kSetupMarkKey = "SetupCompletedTime";

    // Opens the conflicting product's settings domain (any user, read-only).
    VELConflictAppCheck();
    // For tests: the domain to open, empty for "not configured".
    explicit VELConflictAppCheck(const std::string& conflictingBundleId);
    virtual ~VELConflictAppCheck();

    bool isConflictingProductInstalled() const;
    // True while its state is "connecting" or "connected" (exactly so).
    bool isConflictingVpnActive() const;
    // True when the conflicting product is set to connect at start-up
    // ("LaunchAtStartup"); false when its settings are not available.
    bool isConflictingAutoConnectEnabled() const;

private:
    std::shared_ptr<VELSettingsStorage> m_storage;
};
