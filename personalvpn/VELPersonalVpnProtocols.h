// The cross-process protocols between the engine's personal VPN client and
// the IKE agent, declared once for both sides.
//
//   VELPersonalVpnServerProtocol        served by the IKE agent on the
//                                       endpoint it registers; every reply
//                                       carries (status map or null, error or null)
//   VELPersonalVpnClientProtocol        served by the framework on each peer
//                                       connection; the agent pushes statuses
//                                       and waits for the acknowledgement
//   VELRegisterToPersonalVpnAppProtocol served by the engine's service
//                                       listener; the agent hands over its endpoint
//
// The status map: "connectionStatusName" (text; "invalid" = no configuration),
// "connectionStatusNumber" (integer, 0 invalid, 1 disconnected, 2 connecting,
// 3 connected, 4 reasserting, 5 disconnecting), "sequenceNumber" (integer),
// "date" (integer, microseconds since 1970 UTC, so later statuses compare
// greater), "isEnabled" and "isOnDemandEnabled" (booleans).
#pragma once

#include "platform/xpc/XpcInterface.h"

namespace VELPvpnKeys {
constexpr const char* kStatusName = "connectionStatusName";
constexpr const char* kStatusNumber = "connectionStatusNumber";
constexpr const char* kSequenceNumber = "sequenceNumber";
constexpr const char* kDate = "date";
constexpr const char* kIsEnabled = "isEnabled";
constexpr const char* kIsOnDemandEnabled = "isOnDemandEnabled";
constexpr const char* kLocalIdentifier = "local-identifier";
constexpr const char* kStatusInvalid = "invalid";
}  // namespace VELPvpnKeys

namespace VELPvpnSelectors {
constexpr const char* kForwardStatus = "forwardConnectionStatusWithCompletionHandler:";
constexpr const char* kRemoveConfiguration = "removeConfigurationWithCompletionHandler:";
constexpr const char* kSaveVpnServer =
    "saveVpnServer:localizedDescription:remoteConfig:isOnDemandEnabled:onDemandRules:withCompletionHandler:";
constexpr const char* kDisconnect = "disconnectFromVpnServerWithCompletionHandler:";
constexpr const char* kSetTelemetryEndpoint = "setTelemetryListenerEndpoint:withCompletionHandler:";
constexpr const char* kDidReceiveStatus = "didReceiveVpnStatus:ackBlock:";
constexpr const char* kAddListenerEndpoint = "addPersonalVpnListenerEndpoint:withCompletionHandler:";
}  // namespace VELPvpnSelectors

OM::Xpc::Interface VELPersonalVpnServerProtocol();
OM::Xpc::Interface VELPersonalVpnClientProtocol();
OM::Xpc::Interface VELRegisterToPersonalVpnAppProtocol();
