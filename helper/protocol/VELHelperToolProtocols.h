// The privileged helper's call tables, declared once for every program that
// speaks to the helper or serves it: the engine, the stand-in helper of the
// tests, and the helper and the client SDK.
//
//   VELHelperToolProtocolUser     served to every client the helper accepts
//   VELHelperToolProtocolService  served to the engine's service user: the
//                                 user table plus the commands that need the
//                                 engine's role
//   VELHelperToolEventProtocol    served by the clients on their own listener
//                                 endpoints; the helper calls it with events
//
// A command joins the program by a row in its table here; both ends then
// check its argument and reply kinds against the same row.
#pragma once

#include "platform/xpc/XpcInterface.h"

namespace VELHelperToolSelectors {
// VELHelperToolProtocolUser.
constexpr const char* kGetVersion = "getVersionWithReply:";
// VELHelperToolProtocolService.
constexpr const char* kGetEngineKeychainSecretAndEndpoint = "getEngineKeychainSecretAndEndpointWithReply:";
constexpr const char* kWriteSettings = "writeSettings:andRemoveKeys:reply:";
constexpr const char* kStoreClientCertificate = "storeClientCertificate:authorization:reply:";
constexpr const char* kStoreIpsecData = "storeIpsecData:pass:localId:reply:";
constexpr const char* kCreateIkeAgentPlist = "createIkeAgentPlistWithReply:";
constexpr const char* kCreateTemporaryPrivateKey = "createTemporaryPrivateKey:";
constexpr const char* kStartUsingTemporaryPrivateKey = "startUsingTemporaryPrivateKey:reply:";
constexpr const char* kSetTelemetryListenerEndpoint = "setTelemetryListenerEndpointWithReply:reply:";
}  // namespace VELHelperToolSelectors

OM::Xpc::Interface VELHelperToolProtocolUser();
OM::Xpc::Interface VELHelperToolProtocolService();
OM::Xpc::Interface VELHelperToolEventProtocol();
