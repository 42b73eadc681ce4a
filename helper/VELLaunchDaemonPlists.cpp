/*
 * Turns the arguments of six writers into dictionaries and stores each as a property list through
 * writePlist, which alone touches the disk and logs the outcome. The writers differ mainly in
 * where the path comes from: the engine's is handed in, the IKE agent's is put together here, and
 * the rest come from the path functions of VELLaunchDaemon.h. A job's name tends to appear several
 * times in one list, as label, as Mach service and in the file name, so a change to it has to
 * reach all of them. No state is kept between calls.
 */
#include "helper/VELLaunchDaemonPlists.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELSystemUtil.h"
#include "helper/VELHelperToolConfig.h"
#include "helper/VELLaunchDaemon.h"
#include "platform/launchd/PropertyList.h"
#include "platform/paths/OmPaths.h"

namespace {

using Plist = OM::PlistValue;
using Dictionary = OM::PlistValue::Dictionary;
using Array = OM::PlistValue::Array;

// The public writer passes its own name as `function`, so the log line names the list that failed
// and not this shared helper.
bool writePlist(const char* function, const std::string& path, const Dictionary& entries)
{
    std::string error;
    const size_t slash = path.rfind('/');
    // The folder is what stands before the last slash: "/a/b.plist" has it at 2 and mktree gets
    // "/a". "b.plist" and "/b.plist" have no folder to make and fail here, as does the empty path
    // that the path functions return for an empty label.
    const bool folderReady = slash != std::string::npos && slash > 0 && mktree(path.substr(0, slash));
    // The write is skipped when the folder is not ready; `error` is then still empty and the log
    // line ends with the path.
    if (!folderReady || !OM::PropertyList::writeFile(path, Plist(entries), error)) {
        OM::Log(OM::LogError, function) << "Failed to write " << path << (error.empty() ? "" : ": ") << error;
        return false;
    }
    OM::Log(OM::LogInfo, function) << "Wrote " << path;
    return true;
}

} // namespace

// The label doubles as the Mach service name, so clients look the engine up under the same text
// that the supervisor uses for the job. ProgramArguments repeats the program because the first
// argument is by convention the program itself.
bool createEngineServicePlist(const std::string& plistPath, const std::string& program,
                              const std::string& workingFolder, const std::string& userName,
                              const std::string& label, const std::string& associatedBundleIdentifier)
{
    // The engine checks its clients by their executables, mappings and
    // environment, which Linux shows it for another user's process only with
    // these two capabilities; its job alone gets them, as ambient ones.
    return writePlist("createEngineServicePlist", plistPath,
                      Dictionary{{"AmbientCapabilities", Array{"CAP_SYS_PTRACE", "CAP_DAC_READ_SEARCH"}},
                                 {"AssociatedBundleIdentifiers", associatedBundleIdentifier},
                                 {"Label", label},
                                 {"WorkingDirectory", workingFolder},
                                 {"Program", program},
                                 {"ProgramArguments", Array{program}},
                                 {"RunAtLoad", false},
                                 {"ProcessType", "Adaptive"},
                                 {"KeepAlive", true},
                                 {"MachServices", Dictionary{{label, true}}},
                                 {"UserName", userName}});
}

// The agent's name is used bare as the label but with a prefix for the file and the Mach service:
// "ike" gives the label "ike", the service "com.ombrix.ike" and the file "com.ombrix.ike.plist".
// The KeepAlive condition restarts the agent after a failing exit and leaves it stopped after a
// successful one.
bool createIkeAgentPlist(const std::string& agentName, const std::string& program,
                         const std::string& associatedBundleIdentifier)
{
    const std::string path = OmPaths::launchAgentsFolder() + "/com.ombrix." + agentName + ".plist";
    return writePlist("createIkeAgentPlist", path,
                      Dictionary{{"AssociatedBundleIdentifiers", associatedBundleIdentifier},
                                 {"Label", agentName},
                                 {"Program", program},
                                 {"ProgramArguments", Array{program}},
                                 {"ProcessType", "Adaptive"},
                                 {"KeepAlive", Dictionary{{"SuccessfulExit", false}}},
                                 {"MachServices", Dictionary{{"com.ombrix." + agentName, true}}}});
}

// `applicationPath` is the bundle's root, without a trailing slash. RunAtLoad starts the
// application when the agent is loaded, and KeepAlive false leaves it closed once the user quits.
bool createGuiAgentPlist(const std::string& applicationPath)
{
    const std::string program = applicationPath + "/Contents/MacOS/Tavelo";
    return writePlist("createGuiAgentPlist", getGuiAgentPlistPath(),
                      Dictionary{{"Label", getDaemonPrefix() + ".gui"},
                                 {"WorkingDirectory", applicationPath + "/Contents/MacOS"},
                                 {"Program", program},
                                 {"ProgramArguments", Array{program, "-m"}},
                                 {"RunAtLoad", true},
                                 {"ProcessType", "Interactive"},
                                 {"KeepAlive", false}});
}

// The job waits on WatchPaths: loading it starts nothing, and a change of the application's path
// does. That may be a change other than a deletion, so being started is no proof to the tool that
// the application is gone.
bool createUninstallAgentPlist(const std::string& applicationPath, const std::string& helperToolName)
{
    // Working folder and both logs lie below this folder. Writing the list does not create it,
    // since writePlist makes only the folder of the list itself.
    const std::string admin = OmPaths::join(getUserSupportFolder(), "admin");
    const std::string program = getHelperToolPath(helperToolName);
    return writePlist("createUninstallAgentPlist", getUninstallAgentPlistPath(),
                      Dictionary{{"Label", getDaemonPrefix() + ".uninstall"},
                                 {"WatchPaths", Array{applicationPath}},
                                 {"StandardOutPath", admin + "/Log/uninstall_std.log"},
                                 {"StandardErrorPath", admin + "/Log/uninstall_err.log"},
                                 {"WorkingDirectory", admin},
                                 {"Program", program},
                                 {"ProgramArguments", Array{program, "--uninstall"}},
                                 {"RunAtLoad", false},
                                 {"ProcessType", "Interactive"},
                                 {"KeepAlive", false}});
}

bool createAnalyticsServicePlist(const std::string& associatedBundleIdentifier)
{
    const std::string label = getUpstreamServiceName();
    // Checked before any path is built: an empty label would give an empty path, and the call
    // would end in a misleading "Failed to write".
    if (label.empty()) {
        OM::Log(OM::LogError, "createAnalyticsServicePlist") << "No analytics service in this build";
        return false;
    }
    const std::string program = getFrameworkFile(std::string("Helpers/") + kAnalyticsExecutableName);
    // An agent of the console user, run as that user: no "UserName", and
    // no working folder of the service user's, which the user may not enter.
    return writePlist("createAnalyticsServicePlist", getLaunchAgentPlistPath(label),
                      Dictionary{{"AssociatedBundleIdentifiers", associatedBundleIdentifier},
                                 {"Label", label},
                                 {"Program", program},
                                 {"ProgramArguments", Array{program}},
                                 {"ProcessType", "Adaptive"},
                                 {"RunAtLoad", true},
                                 {"ExitTimeOut", 5},
                                 {"LowPriorityIO", true},
                                 {"KeepAlive", false},
                                 {"MachServices", Dictionary{{label, true}}}});
}

// One name serves as executable, file name, label and Mach service. With neither RunAtLoad nor
// KeepAlive in the list, the daemon is started on demand, when a client turns to its Mach service.
bool createHelperDaemonPlist(const std::string& helperToolName, const std::string& associatedBundleIdentifier)
{
    const std::string program = getHelperToolPath(helperToolName);
    return writePlist("createHelperDaemonPlist", getLaunchDaemonPlistPath(helperToolName),
                      Dictionary{{"AssociatedBundleIdentifiers", associatedBundleIdentifier},
                                 {"Label", helperToolName},
                                 {"Program", program},
                                 {"ProgramArguments", Array{program}},
                                 {"MachServices", Dictionary{{helperToolName, true}}}});
}
