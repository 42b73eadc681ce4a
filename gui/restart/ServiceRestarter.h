// restartService: asks the privileged helper to start the engine, and when
// it will not, runs the installed helper tool with "--ensure-services-running"
// through the elevation tool.
//
// The fallback only runs a helper tool that is a regular file (no link) and
// whose signature meets the requirement. It passes the tool's path as one
// element of an argument vector (no shell ever parses it) and waits at most
// the elevation limit: a run still going then is ended and counts as failed.
// True when the helper started the engine or the run ended with 0.
#pragma once

#include "gui/restart/ServiceRestartOptions.h"

#include <string>

bool restartService(const ServiceRestartOptions& options);

// The GUI's own helper-tool client (VELHelperToolClient::instance()),
// connected to the helper when it has no connection; false when the plugin
// that names the helper cannot be loaded.
bool connectOwnHelperToolClient();

// The option values with the product's defaults filled in.
std::string restartServicePath(const ServiceRestartOptions& options);
std::string restartHelperToolPath(const ServiceRestartOptions& options);
std::string restartSignatureRequirement(const ServiceRestartOptions& options);
std::string restartElevationTool(const ServiceRestartOptions& options);
