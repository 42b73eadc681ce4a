// Shared string constants of the engine: message keys, settings keys, task
// names, protocol markers and backend paths, so that no literal is repeated.
// They are built before main() runs and live until the process exits; the
// engine's process-wide locks and thread handles are declared here as well.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class PvpnAgent;

namespace VELConstants {

// Keys of the engine-client messages.
extern const std::string kIpcInit;                          // "init"
extern const std::string kIpcUserId;                        // "userId"
extern const std::string kIpcSentFromUserId;                // "sentFromUserId"
extern const std::string kIpcOnlyForUserId;                 // "onlyForUserId"
extern const std::string kIpcForeground;                    // "foreground"
extern const std::string kIpcTerminate;                     // "terminate"
extern const std::string kIpcConnectionRestored;            // "connection_restored"
extern const std::string kIpcBackendErrorWithText;          // "backend_error_with_text"
extern const std::string kIpcProtectionLogResponse;         // "protection_log_response"
extern const std::string kIpcProtectionLogConfigResponse;   // "protection_log_config_response"
extern const std::string kIpcPulseSentTs;                   // "pulse_sent_ts"
extern const std::string kIpcTutorialOnButtonShown;         // "tutorial_on_button_shown"
extern const std::string kIpcTutorialLocationsShown;        // "tutorial_locations_shown"
extern const std::string kIpcVelNoCb;                       // "velnocb"

// VPN-state settings and the texts stored for the states.
extern const std::string kSettingCurrentVpnState;           // "CurrentVpnState"
extern const std::string kSettingLaunchAtStartup;           // "LaunchAtStartup"
extern const std::string kVpnStateConnecting;               // 4003
extern const std::string kVpnStateConnected;                // 4005
extern const std::string kVpnStateErrorOccurred;            // 4001
extern const std::string kVpnStateOff;                      // 4004
extern const std::string kVpnStateNotStarted;               // 4002

// Other engine constants.
extern const std::string kTaskGatewayChange;                // "gatewaychange"
extern const std::string kSettingUpgradeSettingsStarted;    // "OSX_UpgradeSettingsStarted"
extern const std::string kOpenVpnRemotePrefix;              // ">REMOTE:"
extern const std::string kPemCertificateBegin;              // "-----BEGIN CERTIFICATE-----"
extern const std::string kPemCertificateEnd;                // "-----END CERTIFICATE-----"
extern const std::string kHttpHeaderSeparator;              // ": "
extern const std::string kHttpLineEnd;                      // "\r\n"
extern const std::string kKeychainAccessLabel;              // "OmVpn Access"
extern const std::string kKeychainClientCertificateLabel;   // "OmVpn Client Certificate"
extern const std::string kPathSeparatorToReplace;           // "\\"
extern const std::string kPathSeparator;                    // "/"

// Backend API paths.
extern const std::string kApiCredentials;                   // "/vel-prov/0/id2"
extern const std::string kApiClientStatus;                  // "/vel-prov/0/a/client-status"
extern const std::string kApiConfig;                        // "/vel-prov/0/a/config"
extern const std::string kApiClientConfig;                  // "/vel-prov/0/a/client-config"
extern const std::string kApiProtectionLog;                 // "/vel-prov/0/a/protection-log"
extern const std::string kApiProtectionLogConfig;           // "/vel-prov/0/a/protection-log-config"
extern const std::string kApiRenew;                         // "/vel-prov/0/a/renew"
extern const std::string kApiIpSecId;                       // "/vel-prov/0/a/ios-id"

// Built-in backend address (HTTPS, literal IPv4 host, own port): "https://"
// and the build's customization value "ProvisionHost", the address
// provisioning uses without a client's override. The hosts of the two
// captive-portal probes are build settings of the engine.
extern const std::string kDefaultBackendUrl;
extern const std::string kCaptivePortalProbeHost1;
extern const std::string kCaptivePortalProbeHost2;

} // namespace VELConstants

// Process-wide synchronization objects of the engine.
namespace VELEngineGlobals {
// The registry of client connections of the XPC front door.
extern std::mutex clientConnectionsMutex;
// The agent's start lock and the agent it runs.
extern std::mutex schedulerMutex;
extern std::condition_variable schedulerCondition;
extern PvpnAgent* agent;
// The engine's helper-tool client and its about-to-install-update callback.
extern std::recursive_mutex helperToolClientMutex;
// The route monitor's routing lock and monitoring thread.
extern std::recursive_mutex routingMutex;
extern std::thread routeMonitorThread;
// The custom DNS resolver's library set-up.
extern std::recursive_mutex dnsResolverSetupMutex;
} // namespace VELEngineGlobals
