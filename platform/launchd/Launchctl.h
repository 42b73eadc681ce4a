// runLaunchctl: runs the supervisor's tool (OmPaths::launchctlTool()) with
// the given arguments and waits, bounded, for its exit code and output.
//
// The tool finds the supervisor below the same root prefix as its caller,
// so the prefix travels with it; nothing else of the caller's environment
// does. A tool that cannot be started reports exit code -1, one that runs
// past the limit is killed (exit code 128 + 9).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace OM {

struct LaunchctlResult {
    int exitCode = -1;
    std::string output;
};

LaunchctlResult runLaunchctl(const std::vector<std::string>& arguments,
                             std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace OM
