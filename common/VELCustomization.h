// The customization reader: the build's key=value configuration, deciphered
// from the customization data library once per process, with typed accessors
// and their built-in defaults.
//
// Every program calls loadCustomization() once on its start-up path, before
// other threads start and before it reads a setting or opens its log, and
// stops when it returns false. Afterwards the map is only read, from any
// thread, without a lock. An empty value counts as absent: the accessor then
// gives its default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using CustomizationMap = std::map<std::string, std::string>;

// Key names of the customization text.
namespace CustomizationKey {
inline constexpr const char* Config = "config";
inline constexpr const char* Version = "Version";
inline constexpr const char* BundleId = "BundleId";
inline constexpr const char* DaemonPrefix = "DaemonPrefix";
inline constexpr const char* SupportFolder = "SupportFolder";
inline constexpr const char* UserAgentAppName = "UserAgentAppName";
inline constexpr const char* UserAgentPrefix = "UserAgentPrefix";
inline constexpr const char* ServiceUserName = "ServiceUserName";
inline constexpr const char* ServiceMachName = "ServiceMachName";
inline constexpr const char* TaveloAppName = "TaveloAppName";
inline constexpr const char* AppInstallName = "AppInstallName";
inline constexpr const char* SdkProductName = "SdkProductName";
inline constexpr const char* SdkCompanyName = "SdkCompanyName";
inline constexpr const char* HelperToolName = "HelperToolName";
inline constexpr const char* KeychainServiceName = "KeychainServiceName";
inline constexpr const char* SignatureRequirement = "SignatureRequirement";
inline constexpr const char* MinAllowedVersionInSignatureRequirement = "MinAllowedVersionInSignatureRequirement";
inline constexpr const char* UpdatePkgAppleId = "UpdatePkgAppleId";
inline constexpr const char* ConflictingProductBundleId = "ConflictingProductBundleId";
inline constexpr const char* ProvisionHost = "ProvisionHost";
inline constexpr const char* AllowProvisioningUrlOverride = "AllowProvisioningUrlOverride";
inline constexpr const char* DPUrl = "DPUrl";
inline constexpr const char* UpdateUrl = "UpdateUrl";
inline constexpr const char* UpdateDownloadUrl = "UpdateDownloadUrl";
inline constexpr const char* Lumo2UpdateDownloadUrl = "Lumo2UpdateDownloadUrl";
inline constexpr const char* Lumo2UpdateChannelName = "Lumo2UpdateChannelName";
inline constexpr const char* ServiceBinaryPath = "ServiceBinaryPath";
inline constexpr const char* BrowsingProtectionEnabledByDefault = "BrowsingProtectionEnabledByDefault";
inline constexpr const char* TrackingProtectionEnabledByDefault = "TrackingProtectionEnabledByDefault";
inline constexpr const char* BrowsingProtectionHTTPSModeDefault = "BrowsingProtectionHTTPSModeDefault";
inline constexpr const char* TrackingProtectionHTTPSModeDefault = "TrackingProtectionHTTPSModeDefault";
inline constexpr const char* DnsLeakPreventionMode = "DnsLeakPreventionMode";
inline constexpr const char* IsOpenVpnPeerIdEnabled = "IsOpenVpnPeerIdEnabled";
inline constexpr const char* UseKillSwitchByDefault = "UseKillSwitchByDefault";
inline constexpr const char* ReportVpnConnectivityIssues = "ReportVpnConnectivityIssues";
inline constexpr const char* IpSecSupported = "IpSecSupported";
inline constexpr const char* UseIpSecByDefault = "UseIpSecByDefault";
} // namespace CustomizationKey

// Loads the map once per process from the customization data library; true
// when it holds at least one entry. Missing data, a failed decipher or a text
// that is not a customization text leave the map empty and give false; that
// map is kept, so a later call answers false again without a second attempt.
// Nothing is logged: the caller reports and stops.
bool loadCustomization();

// AES-128-CBC with PKCS#7 padding; key and iv point at 16 bytes each. True
// only when the whole input deciphered with valid padding; `output` then
// holds exactly the plaintext (and is cleared otherwise). Logs nothing.
bool decryptCustomizationBlob(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                              const uint8_t* key, const uint8_t* iv);

// Deciphers `size` bytes at `data` and parses them into `map`. True when the
// bytes deciphered, read as a customization text (UTF-8 without control
// characters other than tab, carriage return and line feed, up to an optional
// NUL) and gave at least one entry; `map` is left empty otherwise.
// The text check keeps a blob enciphered under another key, whose padding
// happens to look valid, from becoming a map of garbage.
bool readCustomizationBlob(const uint8_t* data, size_t size, const uint8_t* key, const uint8_t* iv,
                           CustomizationMap& map);

// Replaces the process-wide map, as if it had been loaded; for tests of the
// code that reads the customization. Not for concurrent use.
void installCustomizationMapForTesting(const CustomizationMap& map);
// Drops the process-wide map, so the next loadCustomization() reads again.
void clearCustomizationForTesting();

std::string getCustomizationValue(const std::string& key, const std::string& defaultValue);
std::string getCustomizationValue(const std::string& key, const char* defaultValue);
// "true" and "1" are true; any other non-empty value is false.
bool getCustomizationBool(const std::string& key, bool defaultValue);

std::string getConfigName();       // "unknown"
std::string getVersion();          // "9.9.9.9"
std::string getSupportFolder();    // ""
// True when "UserAgentAppName" contains the in-house marker "omvel".
bool isInHouseClientAppName();
std::string getServiceUserName();  // "_omvpn_" + config
// The product's own system group, named after the service user: the set-up
// makes it and installs the programs that speak to the helper, the engine
// and the analytics agent set-group-ID to it, and those servers admit a
// peer by it (OM::Xpc::PeerGroup). The one place that names it.
std::string getClientGroupName();  // getServiceUserName() + "_clients"
// The service user's folder, the OpenVPN management socket in it, and the
// socket of the TCP connections beside it.
std::string getServiceUserFolder();
std::string getManagementSocketPath();
std::string getTcpManagementSocketPath();
// Required keys: absent ones throw std::out_of_range("map::at:  key not found").
std::string getBundleId();
std::string getDaemonPrefix();

std::string getUserAgentAppName();     // "app"
std::string getUserAgentPrefix();      // ""
std::string getServiceMachName();      // "omvpn-service." + config
std::string getTaveloAppName();        // ""
std::string getAppInstallName();       // the value of "TaveloAppName"
std::string getSdkProductName();       // "Tavelo"
std::string getSdkCompanyName();       // "Ombrix"
std::string getHelperToolName();       // ""
std::string getKeychainServiceName();  // ""
std::string getSignatureRequirement(); // ""
std::string getMinAllowedVersionInSignatureRequirement(); // ""
std::string getUpdatePkgAppleId();     // ""
std::string getConflictingProductBundleId(); // ""
std::string getProvisionHost();        // ""
bool isProvisioningUrlOverrideAllowed(); // false
std::string getDPUrl();                // ""
std::string getUpdateUrl();            // ""
std::string getUpdateDownloadUrl();    // ""
std::string getLumo2UpdateDownloadUrl(); // ""
std::string getLumo2UpdateChannelName(); // ""
// The configuration's folder below the service folder
// (/var/lib/omvpn/<config>), where the helper framework is installed.
std::string getConfigDirectory();
// The engine executable: "ServiceBinaryPath", else omvpn-service inside
// the installed helper framework
// (<config folder>/Frameworks/OmVpnHelper.framework/Versions/A/Helpers).
std::string getServiceBinaryPath();
bool isBrowsingProtectionEnabledByDefault(); // true
bool isTrackingProtectionEnabledByDefault(); // true
std::string getBrowsingProtectionHTTPSModeDefault(); // "ServerDefault"
std::string getTrackingProtectionHTTPSModeDefault(); // "ServerDefault"
std::string getDnsLeakPreventionMode(); // "0"
bool isOpenVpnPeerIdEnabled();         // false
bool useKillSwitchByDefault();         // false
bool reportVpnConnectivityIssues();    // true
bool isIpSecSupported();               // false
bool useIpSecByDefault();              // false
