// ServiceRestartOptions: what an engine restart needs from outside, with the
// product's values as defaults. Tests shorten the intervals and substitute
// the elevation tool, the helper call, the relaunch and the exit; the
// product never changes them. Plain types only: no Qt here.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct ServiceRestartOptions {
    // From the machine's start to the restart proper.
    std::chrono::milliseconds initialDelay{1000};
    // Between two looks for the engine process while waiting for it.
    std::chrono::milliseconds retryInterval{1000};
    // Looks after the first one before the machine proceeds anyway.
    int maxRetries = 8;

    // The engine's executable; empty: the customization's service binary.
    std::string servicePath;
    // The helper tool run by the fallback; empty: the privileged tools
    // folder + the customization's "HelperToolName".
    std::string helperToolPath;
    // The requirement its signature must meet; empty: the customization's
    // "SignatureRequirement" narrowed by "MinAllowedVersionInSignatureRequirement".
    std::string signatureRequirement;

    // Runs the helper tool with administrator rights (polkit's pkexec, from
    // the system tools table), with an argument vector: never a shell.
    std::string elevationTool;
    // How long the fallback may take, the administrator's answer included;
    // a run beyond it is ended and counts as failed.
    std::chrono::milliseconds elevationLimit{std::chrono::minutes(3)};

    // Asks the privileged helper to start the engine; empty: the process-wide
    // helper client's startVpnService.
    std::function<bool()> startServiceViaHelper;
};

// How restartApp relaunches the application and leaves: the product starts
// itself detached with "-r" and asks the application object to exit with
// 0. A test replaces either to watch them.
struct AppRelaunchHooks {
    // Starts `program` detached with `arguments`; true when it started.
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> launchDetached;
    // Ends the event loop with `code`.
    std::function<void(int code)> exit;
};
