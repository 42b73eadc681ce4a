// LaunchJob: what one property list asks of the supervisor, checked.
//
// The keys the system's property lists use are honoured: "Label",
// "Program", "ProgramArguments", "UserName", "WorkingDirectory",
// "StandardOutPath", "StandardErrorPath", "RunAtLoad", "KeepAlive" (a
// boolean, or a dictionary with "SuccessfulExit"), "WatchPaths" and
// "ExitTimeOut", and "MachServices" (the names the supervisor publishes for
// the job: a name whose value is true or a dictionary) and
// "AmbientCapabilities" (Linux capability names such as "CAP_SYS_PTRACE"
// that a system job running as another user keeps). Other keys
// ("ProcessType", "AssociatedBundleIdentifiers", "LowPriorityIO") describe
// things the supervisor does not provide and are ignored. A list without a label or a
// program, with a relative program or a key of the wrong type is refused
// with the reason, so a job never starts half understood.
#pragma once

#include "platform/launchd/PropertyList.h"

#include <string>
#include <vector>

namespace OM {

struct LaunchJob {
    enum class KeepAlive {
        Never,
        Always,
        AfterFailure, // "SuccessfulExit" false: again only after a failing end
        AfterSuccess, // "SuccessfulExit" true: again only after exit status 0
    };

    static constexpr int kDefaultExitTimeOutSeconds = 20;

    std::string label;
    std::string program;                // absolute path
    std::vector<std::string> arguments; // argv, argv[0] included
    std::string userName;               // empty: the domain's user (root for "system")
    std::string workingDirectory;       // empty: "/"
    std::string standardOutPath;        // empty: /dev/null
    std::string standardErrorPath;      // empty: /dev/null
    bool runAtLoad = false;
    KeepAlive keepAlive = KeepAlive::Never;
    std::vector<std::string> watchPaths;
    std::vector<std::string> machServices; // sorted by name
    std::vector<int> ambientCapabilities;  // capability numbers
    int exitTimeOutSeconds = kDefaultExitTimeOutSeconds;

    // Whether the job starts as soon as it is loaded: asked for, or implied by
    // keeping it alive (a job kept alive after a kind of exit must first run).
    bool startsAtLoad() const { return runAtLoad || keepAlive != KeepAlive::Never; }

    static bool fromPlist(const PlistValue& plist, LaunchJob& job, std::string& error);
    // `rootOwned`: see PropertyList::readFile.
    static bool fromFile(const std::string& path, LaunchJob& job, std::string& error, bool rootOwned = false);
};

} // namespace OM
