// VELAnalyticsProtocol: what the analytics agent serves to the GUI and the
// helper tool. Four one-way calls: the senders never wait for the agent and
// handle no failure beyond their connection's log lines.
//
// The agent publishes it as a per-user service named kServiceNamePrefix
// followed by the customization's "config" value.
#pragma once

#include "platform/xpc/XpcInterface.h"

namespace VELAnalyticsProtocol {

constexpr const char* kServiceNamePrefix = "omvpn-upstream.";

// (bool flag, string app data version, dictionary or null app data)
constexpr const char* kTrackLaunchEvent = "trackLaunchEvent:appDataVersion:appData:";
// (string type, string view id, dictionary or null context, string app data
// version, dictionary or null app data, dictionary or null error data)
constexpr const char* kTrackUserInteraction =
    "trackUserInteractionOfType:viewId:context:appDataVersion:appData:errorData:";
// (string action id, dictionary or null context, string app data version,
// dictionary or null app data, dictionary or null error data)
constexpr const char* kTrackApplicationAction =
    "trackApplicationActionEvent:context:appDataVersion:appData:errorData:";
// (string message, string stack trace)
constexpr const char* kTrackCrashEvent = "trackCrashEvent:stacktrace:";

const OM::Xpc::Interface& interface();

} // namespace VELAnalyticsProtocol
