// OmVpnSDK::OmVpnHelperTool: the helper framework's one exported class, the
// privileged helper tool's way in.
//
// The tool calls instance(), then initialize(); only when that returns true,
// start(), which runs the helper until the process ends. initialize() needs
// root, the customization and the plugin, checks the plugin's signature
// requirement and application path and makes the helper object; every
// refusal is logged and leaves the object not initialized. Both run on the
// tool's main thread before any client connects.
#pragma once

#define OMVPN_HELPER_EXPORT __attribute__((visibility("default")))

namespace OmVpnSDK {

class OMVPN_HELPER_EXPORT OmVpnHelperTool {
public:
    static OmVpnHelperTool& instance();
    ~OmVpnHelperTool();
    OmVpnHelperTool(const OmVpnHelperTool&) = delete;
    OmVpnHelperTool& operator=(const OmVpnHelperTool&) = delete;

    bool initialize();
    // Not initialized: "Unable to start. Not initialized." and false. Else
    // resumes the listener and runs the calling thread's run loop; true when
    // that loop ends.
    bool start();
    // Resumes the listener without running a run loop.
    void startHandlingSDKMessages();

    // The operations for the program that hosts the framework, as root.
    // Each needs initialize() first (else an error record and false), except
    // isHelperLaunchDaemonInstalled and uninstall.
    // The engine's job written and loaded.
    bool install();
    // Whether the engine's property list is there.
    bool isInstalled();
    // The engine's job unloaded and loaded again; false when it was not loaded.
    bool restartServices();
    // restartServices(): an update of an installed service is a restart.
    bool update();
    // The helper's own job; false in shared-helper mode.
    bool installHelperLaunchDaemon();
    // Whether the supervisor knows the helper's own job.
    bool isHelperLaunchDaemonInstalled();
    // Removes everything the helper installed (the analytics job and the log
    // folders stay). Every step is tried; false when one failed.
    bool uninstall();

    // The helper tool's administrative modes, each on a helper object made
    // for the application bundle at `appPath` whose clients must meet
    // `clientSignature`: the application's set-up, the network settings
    // without VPN, and a start of every installed daemon not running. False
    // when the object cannot be made or the operation failed. No
    // initialize() needed; plain C strings, so the tool can bind them at run
    // time.
    // None of them listens on the helper's service name, so each runs
    // beside the helper's own job while that serves its clients.
    static bool setupApp(const char* appPath, const char* clientSignature);
    // The checks the application's set-up makes before it changes anything
    // (the bundle's form, the engine's file and signature): true when the
    // set-up may go ahead. Nothing on the system changes.
    static bool canSetupApp(const char* appPath, const char* clientSignature);
    static bool setupNetwork(const char* appPath, const char* clientSignature);
    static bool ensureServicesRunning(const char* appPath, const char* clientSignature);

private:
    OmVpnHelperTool();
    struct Private;
    Private* d;
};

} // namespace OmVpnSDK
