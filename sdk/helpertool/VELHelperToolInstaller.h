// Installing the privileged helper: whether it is there, and putting it there.
//
// isHelperToolInstalled looks for the helper and its launchd property list
// where the system keeps them (OmPaths: the privileged tools folder and the
// launch daemons folder), both regular files and not symbolic links.
//
// installHelperTool asks the authorization services for the right to bless a
// helper and then runs the root step (omvpn-helpertool-install) through the
// elevation tool of the table (polkit's pkexec) with an argument vector,
// never a shell. The root step trusts nothing it is given: it copies the
// bundled helper and its signature into a place only root can reach, checks
// that copy against the plugin's requirement and installs the copy it
// checked root-owned, writes its property list and loads it into the job
// supervisor, which starts it. An empty elevation
// path runs the root step directly (a caller that is root already: tests).
#pragma once

#include <chrono>
#include <string>

struct VELHelperToolInstallTools {
    // Runs the root step with administrator rights; empty: run it directly.
    std::string elevate = "/usr/bin/pkexec";
    // The root step; empty: the one installed beside the helper tools.
    std::string rootStep;
    // How long the administrator may take to answer, plus the installation.
    std::chrono::milliseconds limit{std::chrono::minutes(5)};
};

class VELHelperToolInstaller {
public:
    // The right the installation needs.
    static constexpr const char* kBlessRight = "com.apple.ServiceManagement.blesshelper";
    static constexpr const char* kRootStepName = "omvpn-helpertool-install";

    // The helper tool's name, from the plugin.
    static std::string helperToolName();
    // The shared helper's service name, from the plugin; empty when none.
    static std::string sharedHelperServiceName();
    // The name the helper listens on: the shared one when set.
    static std::string helperServiceName();
    // The helper as the application bundle carries it.
    static std::string bundledHelperPath(const std::string& appBundlePath, const std::string& name);
    // The application bundle of this process, which a user connection names
    // to the helper: three levels above its executable
    // (<bundle>/Contents/MacOS/<name>); empty when it cannot be read.
    static std::string ownApplicationBundle();

    static bool isHelperToolInstalled();
    // Asks for the right and runs the root step; true once the helper is
    // installed and loaded. Logged under "installHelperTool" / "SMJobBless".
    static bool installHelperTool(const VELHelperToolInstallTools& tools);
};
