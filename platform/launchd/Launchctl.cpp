/*
 * Runs the tool through runTool and folds its outcome into one exit code and the output.
 */
#include "platform/launchd/Launchctl.h"

#include "platform/paths/OmPaths.h"
#include "platform/process/ToolRun.h"

namespace OM {

LaunchctlResult runLaunchctl(const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
{
    std::vector<std::string> environment;
    const std::string root = OmPaths::root();
    // Without a prefix the variable is left out altogether, not passed empty.
    if (!root.empty())
        environment.push_back("OMVPN_ROOT=" + root);
    const ToolResult ran = runTool(OmPaths::launchctlTool(), arguments, {}, limit, environment);
    LaunchctlResult result;
    // A launch error takes precedence over the exit code.
    result.exitCode = ran.launchError != 0 ? -1 : ran.exitCode;
    result.output = ran.output;
    return result;
}

} // namespace OM
