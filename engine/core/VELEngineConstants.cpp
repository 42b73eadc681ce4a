/*
 * Defines the engine's shared strings and its process-wide locks, thread handle and agent pointer.
 * The strings are built at run time before main(), in the order written here, so a static object
 * in another source file must not read them in its own constructor. The backend address and probe
 * hosts come in as macros, which must expand to string literals.
 */
#include "engine/core/VELEngineConstants.h"

#ifndef OMVPN_DEFAULT_BACKEND_URL
#error "OMVPN_DEFAULT_BACKEND_URL comes from the build settings"
#endif

namespace VELConstants {

const std::string kIpcInit = "init";
const std::string kIpcUserId = "userId";
const std::string kIpcSentFromUserId = "sentFromUserId";
const std::string kIpcOnlyForUserId = "onlyForUserId";
const std::string kIpcForeground = "foreground";
const std::string kIpcTerminate = "terminate";
const std::string kIpcConnectionRestored = "connection_restored";
const std::string kIpcBackendErrorWithText = "backend_error_with_text";
const std::string kIpcProtectionLogResponse = "protection_log_response";
const std::string kIpcProtectionLogConfigResponse = "protection_log_config_response";
const std::string kIpcPulseSentTs = "pulse_sent_ts";
const std::string kIpcTutorialOnButtonShown = "tutorial_on_button_shown";
const std::string kIpcTutorialLocationsShown = "tutorial_locations_shown";
const std::string kIpcVelNoCb = "velnocb";

// Settings keys and state texts are matched by their exact characters; after a change here, values
// stored under the old text are no longer found or recognised.
const std::string kSettingCurrentVpnState = "CurrentVpnState";
const std::string kSettingLaunchAtStartup = "LaunchAtStartup";
const std::string kVpnStateConnecting = "connecting";
const std::string kVpnStateConnected = "connected";
const std::string kVpnStateErrorOccurred = "error_occurred";
const std::string kVpnStateOff = "off";
const std::string kVpnStateNotStarted = "not_started";

const std::string kTaskGatewayChange = "gatewaychange";
const std::string kSettingUpgradeSettingsStarted = "OSX_UpgradeSettingsStarted";
const std::string kOpenVpnRemotePrefix = ">REMOTE:";
const std::string kPemCertificateBegin = "-----BEGIN CERTIFICATE-----";
const std::string kPemCertificateEnd = "-----END CERTIFICATE-----";
// Holds the colon and one space, so a name, this, a value and kHttpLineEnd make a whole header
// line.
const std::string kHttpHeaderSeparator = ": ";
const std::string kHttpLineEnd = "\r\n";
const std::string kKeychainAccessLabel = "OmVpn Access";
const std::string kKeychainClientCertificateLabel = "OmVpn Client Certificate";
// One backslash; the second character in the source is the escape.
const std::string kPathSeparatorToReplace = "\\";
const std::string kPathSeparator = "/";

const std::string kApiCredentials = "/vel-prov/0/id2";
const std::string kApiClientStatus = "/vel-prov/0/a/client-status";
const std::string kApiConfig = "/vel-prov/0/a/config";
const std::string kApiClientConfig = "/vel-prov/0/a/client-config";
// This path is also the beginning of kApiProtectionLogConfig, so tell the two apart by the whole
// path, not by a prefix.
const std::string kApiProtectionLog = "/vel-prov/0/a/protection-log";
const std::string kApiProtectionLogConfig = "/vel-prov/0/a/protection-log-config";
const std::string kApiRenew = "/vel-prov/0/a/renew";
const std::string kApiIpSecId = "/vel-prov/0/a/ios-id";

const std::string kDefaultBackendUrl = OMVPN_DEFAULT_BACKEND_URL;
const std::string kCaptivePortalProbeHost1 = OMVPN_CAPTIVE_PROBE_HOST_1;
const std::string kCaptivePortalProbeHost2 = OMVPN_CAPTIVE_PROBE_HOST_2;

} // namespace VELConstants

namespace VELEngineGlobals {
std::mutex clientConnectionsMutex;
// A plain mutex, because std::condition_variable waits only on a std::unique_lock<std::mutex>; a
// thread that holds it must not lock it again.
std::mutex schedulerMutex;
std::condition_variable schedulerCondition;
// A raw pointer that owns nothing and is null until an agent is set.
PvpnAgent* agent = nullptr;
std::recursive_mutex helperToolClientMutex;
std::recursive_mutex routingMutex;
// Must be joined or detached before the process runs its static destructors or another thread is
// assigned to it: destroying or overwriting a joinable std::thread calls std::terminate.
std::thread routeMonitorThread;
std::recursive_mutex dnsResolverSetupMutex;
} // namespace VELEngineGlobals
