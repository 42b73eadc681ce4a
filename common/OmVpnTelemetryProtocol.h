// OmVpnTelemetryProtocol: the interface of a telemetry listener. Three
// one-way calls, each with two strings (an id and its data); the sender never
// waits for the listener.
#pragma once

#include "platform/xpc/XpcInterface.h"

namespace OmVpnTelemetryProtocol {

constexpr const char* kSendTelemetryEvent = "sendTelemetryEvent:eventData:";
constexpr const char* kSendTelemetryError = "sendTelemetryError:errorData:";
constexpr const char* kSendTelemetryFatalError = "sendTelemetryFatalError:errorData:";

const OM::Xpc::Interface& interface();

} // namespace OmVpnTelemetryProtocol
