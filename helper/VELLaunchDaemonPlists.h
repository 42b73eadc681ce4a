// The property lists of the system's jobs, as the helper writes them.
//
// Each writer builds one dictionary and replaces its file atomically (the
// folder is made when missing); it logs, under its own name, "Wrote" or
// "Failed to write" with the path and returns whether the file was written.
// Owner and mode for loading are set by the caller.
#pragma once

#include <string>

// The engine service daemon.
bool createEngineServicePlist(const std::string& plistPath, const std::string& program,
                              const std::string& workingFolder, const std::string& userName,
                              const std::string& label, const std::string& associatedBundleIdentifier);
// The IKE agent, a job of the console user: "com.ombrix.<agentName>.plist"
// in the agents folder.
bool createIkeAgentPlist(const std::string& agentName, const std::string& program,
                         const std::string& associatedBundleIdentifier);
// The GUI login agent (getGuiAgentPlistPath) for the application at `applicationPath`.
bool createGuiAgentPlist(const std::string& applicationPath);
// The daemon that runs the helper tool's removal mode once the application
// changes (getUninstallAgentPlistPath).
bool createUninstallAgentPlist(const std::string& applicationPath, const std::string& helperToolName);
// The analytics agent, a job of the console user (getLaunchAgentPlistPath of
// the upstream service name);
// false (nothing written) for a build without an analytics service (empty
// upstream service name).
bool createAnalyticsServicePlist(const std::string& associatedBundleIdentifier);
// The helper's own daemon.
bool createHelperDaemonPlist(const std::string& helperToolName, const std::string& associatedBundleIdentifier);

// The analytics executable the framework carries in its "Helpers" folder.
constexpr const char* kAnalyticsExecutableName = "omvpn-upstream";
