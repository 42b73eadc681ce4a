// VELServiceProtocols: the selector tables of the engine's service, of its
// clients' event listeners and of the helper calls the engine makes when a
// client initialises it. Both ends of each channel build their side from
// these, so a selector or argument kind can only change in one place.
#pragma once

#include "platform/xpc/XpcInterface.h"

namespace VELServiceProtocols {

// Client to engine.
constexpr const char* kInitSelector = "initOmVpnServiceWithListenerEndPoint:withReply:";
constexpr const char* kRequestSelector = "onOmVpnRequest:withReply:";
constexpr const char* kDirectRequestSelector = "onOmVpnRequestWithResponseData:withReply:";
constexpr const char* kTelemetrySelector = "setTelemetryListenerEndPoint:withReply:";
constexpr const char* kPersonalVpnSelector = "addPersonalVpnListenerEndpoint:withCompletionHandler:";
// Engine to client.
constexpr const char* kEventSelector = "onOmVpnServiceEventMessage:ipcMessageType:";
// Engine to privileged helper.
constexpr const char* kHelperVersionSelector = "getVersionWithReply:";
constexpr const char* kHelperEngineInitSelector = "getEngineKeychainSecretAndEndpointWithReply:";
constexpr const char* kHelperTelemetrySelector = "setTelemetryListenerEndpointWithReply:reply:";

// OmVpnServiceProtocol plus the IKE agent's registration.
OM::Xpc::Interface serviceCompoundInterface();
// OmVpnServiceEventProtocol: one one-way method (bytes, message type).
OM::Xpc::Interface serviceEventInterface();
// The helper's calls used at initialisation, together with its settings command.
OM::Xpc::Interface helperEngineInterface();

} // namespace VELServiceProtocols
