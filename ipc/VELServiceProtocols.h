// VELServiceProtocols: the selector tables of the engine's service and of its
// clients' event listeners. The engine and every client program (the SDK,
// the test client) build their side from these, so a selector or argument
// kind can only change in one place, and a client never needs the engine's
// own libraries to speak to it.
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

// OmVpnServiceProtocol plus the IKE agent's registration.
OM::Xpc::Interface serviceCompoundInterface();
// OmVpnServiceEventProtocol: one one-way method (bytes, message type).
OM::Xpc::Interface serviceEventInterface();

} // namespace VELServiceProtocols
