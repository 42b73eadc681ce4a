// The privileged helper's call tables, declared once for every program that
// speaks to the helper or serves it: the engine, the test peers that play it,
// the helper itself and the client SDK.
//
//   VELHelperToolProtocolUser     served to every client the helper accepts
//   VELHelperToolProtocolService  served to the engine's service user: the
//                                 user table plus the commands that need the
//                                 engine's role; its update hand-over also
//                                 names the user the engine acts for
//   VELHelperToolEventProtocol    served by the clients on their own listener
//                                 endpoints; the helper calls it with events
//
// A command joins the program by a row in its table here; both ends then
// check its argument and reply kinds against the same row. Authorization
// arguments travel as the opaque 32-byte external form.
#pragma once

#include "platform/xpc/XpcInterface.h"

namespace VELHelperToolSelectors {
// VELHelperToolProtocolUser.
constexpr const char* kGetVersionAndEndpoint = "getVersionAndEndpointWithReply:";
constexpr const char* kInitWithCertificateForMigration = "initWithCertificateForMigration:reply:";
constexpr const char* kSetupApp = "setupApp:authorization:reply:";
constexpr const char* kUpdateWithPkg = "updateWithPkg:authorization:reply:";
constexpr const char* kAddListenerEndPoint = "addListenerEndPoint:";
constexpr const char* kGatherDiagnostics = "gatherDiagnosticsWithAuthorization:reply:";
constexpr const char* kStartVpnService = "startVpnServiceWithReply:";
// VELHelperToolProtocolService.
constexpr const char* kStopVpn = "stopVpn";
constexpr const char* kLaunchVpn = "launchVpnWithAuthorization:reply:";
constexpr const char* kSetOpenVpnConfig = "setOpenVpnConfig:authorization:reply:";
constexpr const char* kStoreClientCertificate = "storeClientCertificate:authorization:reply:";
constexpr const char* kStoreIpsecData = "storeIpsecData:pass:localId:reply:";
constexpr const char* kCreateIkeAgentPlist = "createIkeAgentPlistWithReply:";
constexpr const char* kWriteSettings = "writeSettings:andRemoveKeys:reply:";
constexpr const char* kEnableKillSwitch =
    "enableKillSwitch:withAllowedAddresses:andDnsBypassAllowed:andIsInitial:andIsLoweredProtection:andIsIkev2InUse:reply:";
constexpr const char* kGetKillSwitchStatus = "getKillSwitchStatusWithReply:";
constexpr const char* kSetupNetwork = "setupNetworkWithReply:reply:";
constexpr const char* kGetVpnInterfaceName = "getVpnInterfaceName:";
constexpr const char* kCreateTemporaryPrivateKey = "createTemporaryPrivateKey:";
constexpr const char* kStartUsingTemporaryPrivateKey = "startUsingTemporaryPrivateKey:reply:";
constexpr const char* kSetTelemetryListenerEndpoint = "setTelemetryListenerEndpointWithReply:reply:";
// VELHelperToolEventProtocol.
constexpr const char* kOpenVpnTerminated = "openVpnWithPid:terminatedWithExitCode:";
constexpr const char* kAboutToInstallUpdate = "aboutToInstallUpdate";
constexpr const char* kErrorMessage = "errorMessage:";
}  // namespace VELHelperToolSelectors

OM::Xpc::Interface VELHelperToolProtocolUser();
OM::Xpc::Interface VELHelperToolProtocolService();
OM::Xpc::Interface VELHelperToolEventProtocol();
