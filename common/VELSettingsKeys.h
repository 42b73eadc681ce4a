// Names of the settings in the settings domain (case-sensitive) and the
// defaults the engine reads them with. The type and default of a setting are
// decided where it is read; the constants below keep the engine's readers and
// writers on one spelling and one default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace VELSettingsKeys {

// Keys the engine reads or writes.
inline const std::string kAutomaticSelectionEnabled = "AutomaticSelectionEnabled";
inline const std::string kDefaultSite = "DefaultSite";
inline const std::string kNearestSite = "NearestSite";
// VELSettingsDefaults::kRecentlyUsedSitesMax gives the matching limit of 3; it is only a number,
// so the code that changes the list has to apply it.
inline const std::string kRecentlyUsedSites = "RecentlyUsedSites";
inline const std::string kVpnProtocol = "VpnProtocol";
inline const std::string kTrackingProtection = "TrackingProtection";
inline const std::string kBrowsingProtection = "BrowsingProtection";
// A mode number, not a switch: the kHttpsMode values 0, 1 and 2 further down tell three cases
// apart. A boolean stored here would count as missing in a number read through
// VELSettingsDelegate.
inline const std::string kTrackingProtectionHttpsMode = "TrackingProtectionHttpsMode";
inline const std::string kBrowsingProtectionHttpsMode = "BrowsingProtectionHttpsMode";
// VELSettingsEntries.h spells this key a second time and reads it as a boolean with default false.
// Both spellings must change together, and a writer must store a real boolean, since
// VELSettingsDelegate treats a stored 1 as missing.
inline const std::string kImproveServiceEnabled = "ImproveServiceEnabled";
inline const std::string kImproveServiceOptInOutStatusSentOnce = "ImproveServiceOptInOutStatusSentOnce";
inline const std::string kPulseEventSentTime = "PulseEventSentTime";
inline const std::string kSurvey1ShownCounter = "Survey1ShownCounter";
inline const std::string kProtectionLogTutorialShown = "ProtectionLogTutorialShown";
inline const std::string kLaunchAtStartup = "LaunchAtStartup";
inline const std::string kLaunchTaveloWhenSystemStarts = "LaunchTaveloWhenSystemStarts";
inline const std::string kNotificationsEnabled = "NotificationsEnabled";
inline const std::string kHideTrayNotification = "HideTrayNotification";
inline const std::string kLocaleChangeNotificationEnabled = "LocaleChangeNotificationEnabled";
inline const std::string kKillSwitchEnabled = "KillSwitchEnabled";
// Also read as a string through VELSettingsEntries::kLanguage, which falls back to "en"; a new
// spelling in one place would split the program over two entries without a build error.
inline const std::string kLanguage = "Language";
inline const std::string kTrafficCounterIn = "TrafficCounterIn";
inline const std::string kTrafficCounterOut = "TrafficCounterOut";
inline const std::string kAntiTrackingCounter = "AntiTrackingCounter";
inline const std::string kBrowsingProtectionCounter = "BrowsingProtectionCounter";
inline const std::string kTrustedNetworks = "TrustedNetworks";
inline const std::string kIsTrustedNetworkAlways = "IsTrustedNetworkAlways";
inline const std::string kCurrentVpnState = "CurrentVpnState";
// The boot in which the user last asked for the VPN (the kernel's boot id),
// empty once they switched it off: an engine started again within that boot
// (after a crash or a restart of its service) resumes the connection.
inline const std::string kVpnWantedInBoot = "VpnWantedInBoot";
inline const std::string kProtLogUserId = "ProtLogUserId";
inline const std::string kProtLogConfig = "ProtLogConfig";
inline const std::string kProtLogNext = "ProtLogNext";
inline const std::string kProtLogEndedNotificationShown = "ProtLogEndedNotificationShown";
inline const std::string kTutorialCompletedMainScreenONButton = "TutorialCompletedMainScreenONButton";
inline const std::string kTutorialCompletedMainScreenLocations = "TutorialCompletedMainScreenLocations";
inline const std::string kProductStartedFirstTime = "ProductStartedFirstTime";
inline const std::string kShouldShowSurvey1 = "ShouldShowSurvey1";
inline const std::string kSurveysEnabled = "SurveysEnabled";
inline const std::string kCertRenewalCheckTime = "CertRenewalCheckTime";
inline const std::string kUninstallCertRequested = "UninstallCertRequested";
// The default is 200. For this and the other keys with a counterpart in VELSettingsDefaults,
// removing the entry brings the default back; storing 0 does not, because 0 is a value of its own.
inline const std::string kMaxVpnAutoRetries = "MaxVpnAutoRetries";
inline const std::string kRestartAdapterOnDhcpError = "RestartAdapterOnDhcpError";
inline const std::string kCaptivePortalChecksEnabled = "CaptivePortalChecksEnabled";
inline const std::string kMaxCaptivePortalChecks = "MaxCaptivePortalChecks";
// The name carries no unit, but its default kVpnConnectivityCheckIntervalMs does. The value is in
// milliseconds: 90000 means 90 s, while 90 would mean 0.09 s.
inline const std::string kVpnConnectivityCheckInterval = "VpnConnectivityCheckInterval";
inline const std::string kVpnConnectivityReportingEnabled = "VpnConnectivityReportingEnabled";
// Milliseconds as well, going by the default kHealthCheckDelayMs; the same holds for the route
// check delay.
inline const std::string kHealthCheckDelay = "HealthCheckDelay";
inline const std::string kRouteCheckDelay = "RouteCheckDelay";
inline const std::string kRouteCheckDestinationIPv4 = "RouteCheckDestinationIPv4";
inline const std::string kRouteCheckDestinationIPv6 = "RouteCheckDestinationIPv6";
inline const std::string kOpenVpnMaxUdpRemotes = "OpenVpnMaxUdpRemotes";
inline const std::string kOpenVpnMaxTcpRemotes = "OpenVpnMaxTcpRemotes";
inline const std::string kPostponeHoldReleaseInSleepState = "PostponeHoldReleaseInSleepState";
inline const std::string kOpenVpnVerb = "OpenVpnVerb";
// The sense is negative: true switches the sleep off. The default is true too, so an absent entry
// means no sleep and only a stored false allows it.
inline const std::string kIsRouteUpSleepDisabled = "IsRouteUpSleepDisabled";
inline const std::string kAdditionalOpenVpnConfigs = "AdditionalOpenVpnConfigs";
inline const std::string kAdditionalOpenVpnUdpConfigs = "AdditionalOpenVpnUdpConfigs";
inline const std::string kAdditionalOpenVpnTcpConfigs = "AdditionalOpenVpnTcpConfigs";
inline const std::string kCachedUA = "CachedUA";
inline const std::string kClusterConfigDownloaded = "ClusterConfigDownloaded";
inline const std::string kSiteList = "SiteList";
inline const std::string kUploadingConfigRevision = "UploadingConfigRevision";
inline const std::string kUploadedConfigRevision = "UploadedConfigRevision";
inline const std::string kUploadedConfigTime = "UploadedConfigTime";
inline const std::string kCurrentlyDownloadedUpdateVersion = "CurrentlyDownloadedUpdateVersion";
// VELSettingsDefaults has a kVersion too, holding the fallback value and not the key. Keep the
// namespace in front: with both opened by using-directives, the bare name would be ambiguous.
inline const std::string kVersion = "Version";
// Starts in lower case, unlike its neighbours; since case matters, "Config" would address another
// entry.
inline const std::string kConfig = "config";
// The constant is written kDpUrl in VELSettingsEntries.h, but the stored name is the same, so both
// reach one entry.
inline const std::string kDPUrl = "DPUrl";
inline const std::string kProductName = "ProductName";
inline const std::string kRID = "RID";
inline const std::string kServiceInitData1 = "ServiceInitData1";
inline const std::string kServiceInitData2 = "ServiceInitData2";
// None of the override keys has a counterpart in VELSettingsDefaults, so a reader has to decide
// for itself what an absent entry means.
inline const std::string kOverrideDnsLeakPreventionMode = "OverrideDnsLeakPreventionMode";
inline const std::string kOverrideIsOpenVpnPeerIdEnabled = "OverrideIsOpenVpnPeerIdEnabled";
inline const std::string kOverrideIsIpSecSupported = "OverrideIsIpSecSupported";
inline const std::string kOverrideUseIpSecAsDefault = "OverrideUseIpSecAsDefault";

// Keys other programs of the system read through their own copies.
inline const std::string kAppPath = "AppPath";
// The readers hold the text themselves, so a changed spelling here still compiles and leaves them
// reading the old entry; the name can only change in all copies together.
inline const std::string kAllowedClientPaths = "AllowedClientPaths";
inline const std::string kDriverGuid = "DriverGuid";
inline const std::string kDriverInterfaceName = "DriverInterfaceName";
inline const std::string kUpdateUrl = "UpdateUrl";
inline const std::string kUpdateDownloadUrl = "UpdateDownloadUrl";
inline const std::string kAllowRecursiveRouting = "AllowRecursiveRouting";
inline const std::string kTmpDnsAddress = "TmpDnsAddress";
inline const std::string kMetricValueForLeakPrevention = "MetricValueForLeakPrevention";
inline const std::string kOpenVpn64Supported = "OpenVpn64Supported";
inline const std::string kOpenVpnDhcpPreReleaseEnabled = "OpenVpnDhcpPreReleaseEnabled";
inline const std::string kOpenVpnDnsRegisterEnabled = "OpenVpnDnsRegisterEnabled";
inline const std::string kOpenVpnSuppressTimestampsEnabled = "OpenVpnSuppressTimestampsEnabled";
// Here the unit is part of the stored name: 1500 means 1.5 s. The engine's interval and delay keys
// leave it to their defaults.
inline const std::string kOpenVpnSigTermMaxWaitMsecs = "OpenVpnSigTermMaxWaitMsecs";
inline const std::string kOpenVpnSocketSizeModEnabled = "OpenVpnSocketSizeModEnabled";
inline const std::string kVpnServiceDnsRegisterEnabled = "VpnServiceDnsRegisterEnabled";
inline const std::string kUiStartDelay = "UiStartDelay";
inline const std::string kSystemProxyConfigUsageEnabled = "SystemProxyConfigUsageEnabled";
inline const std::string kUiStartedOnceAfterInstallation = "UiStartedOnceAfterInstallation";
inline const std::string kClientAuthFailureData = "ClientAuthFailureData";
inline const std::string kClientAuthFailureTime = "ClientAuthFailureTime";
inline const std::string kInstallationRootDirectory = "InstallationRootDirectory";
inline const std::string kHighDpiScalingEnabled = "HighDpiScalingEnabled";
inline const std::string kCustomScalingRatio = "CustomScalingRatio";
inline const std::string kCaptivePortalLoginUrl = "CaptivePortalLoginUrl";
inline const std::string kRouteCheckNotificationEnabled = "RouteCheckNotificationEnabled";
inline const std::string kCaptivePortalDialogEnabled = "CaptivePortalDialogEnabled";
inline const std::string kUseQtWebEngineForIntel = "UseQtWebEngineForIntel";
inline const std::string kUseWkWebEngineForAppleSilicon = "UseWkWebEngineForAppleSilicon";
inline const std::string kConflictingAppIniFilePath = "ConflictingAppIniFilePath";
inline const std::string kConflictingAppIniValueName = "ConflictingAppIniValueName";
inline const std::string kWhiteListedVirtualInterfaces = "WhiteListedVirtualInterfaces";
inline const std::string kCertStoreRefreshAttemptTime = "CertStoreRefreshAttemptTime";
inline const std::string kRestartAdapterAfterReboot = "RestartAdapterAfterReboot";
inline const std::string kVpnBypassApps = "VpnBypassApps";
inline const std::string kOverrideUpdateChannelName = "OverrideUpdateChannelName";
inline const std::string kOverrideLumo2HttpsDisabled = "OverrideLumo2HttpsDisabled";
inline const std::string kOverrideDnsAddressForLeakPrevention = "OverrideDnsAddressForLeakPrevention";
inline const std::string kOverrideIPv6Behavior = "OverrideIPv6Behavior";
inline const std::string kOverrideSetDefaultRoute = "OverrideSetDefaultRoute";
inline const std::string kOverrideUseDnsAddressInLeakPrevention = "OverrideUseDnsAddressInLeakPrevention";

// Families of keys built at run time: prefix + version, id or name.
inline const std::string kUpdateAttemptsPrefix = "UpdateAttempts_";
// For version 1.2 the key is "UpdateAttemptTime_1.2". It shares the start "UpdateAttempt" with the
// family above and then differs, so a scan for either prefix does not pick up the other's keys.
inline const std::string kUpdateAttemptTimePrefix = "UpdateAttemptTime_";
inline const std::string kMotdPrefix = "MOTD_";
inline const std::string kDownloadInfoPrefix = "dl_";
// Goes after the variable part, so a scan for this family has to test the end of the name: an id
// of 42 gives "42_sysnf".
inline const std::string kSystemNotificationSuffix = "_sysnf";

// The settings-upgrade protection flag.
inline const std::string kUpgradeSettingsStarted = "OSX_UpgradeSettingsStarted";

} // namespace VELSettingsKeys

// Defaults of the engine's readers for keys that are absent.
namespace VELSettingsDefaults {
inline constexpr int32_t kMaxVpnAutoRetries = 200;
inline constexpr bool kRestartAdapterOnDhcpError = true;
inline constexpr bool kCaptivePortalChecksEnabled = true;
inline constexpr int32_t kMaxCaptivePortalChecks = 3;
inline constexpr int32_t kVpnConnectivityCheckIntervalMs = 90000;
inline constexpr int32_t kHealthCheckDelayMs = 15000;
inline constexpr int32_t kRouteCheckDelayMs = 10000;
inline constexpr int32_t kOpenVpnMaxUdpRemotes = 2;
inline constexpr int32_t kOpenVpnMaxTcpRemotes = 2;
inline constexpr bool kPostponeHoldReleaseInSleepState = true;
inline constexpr int32_t kOpenVpnVerb = 0;
inline constexpr bool kIsRouteUpSleepDisabled = true;
// Once stored, these three numbers are data: renumbering them would give existing entries another
// meaning. A new mode needs an unused number, such as 3.
inline constexpr int32_t kHttpsModeServerDefault = 0;
inline constexpr int32_t kHttpsModeEnabled = 1;
inline constexpr int32_t kHttpsModeDisabled = 2;
// Being a size_t, it compares with a container's size() without mixing signed and unsigned; a list
// of 4 is one over the limit.
inline constexpr size_t kRecentlyUsedSitesMax = 3;
inline const std::string kVersion = "0.0.2.0";
inline const std::string kProductName = "Ombrix Tavelo";
// Unlike kVersion and kProductName, it has no key constant of the same name above; storing another
// Language does not alter it.
inline const std::string kAcceptLanguage = "en";
} // namespace VELSettingsDefaults
