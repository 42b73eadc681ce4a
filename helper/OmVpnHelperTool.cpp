/*
 * Runs the privileged helper's start-up checks and passes the service operations on to one shared
 * VELHelperTool. initialize() makes that object only once root, customization, plugin strings and
 * bundle path have passed, in that order. The operations that need it test d->helper first and
 * refuse while it is null. The static administrative calls leave that pointer alone and hold a
 * helper of their own for the length of the call.
 */
#include "helper/OmVpnHelperTool.h"

#include "common/Log.h"
#include "common/OmVpnTelemetryClient.h"
#include "common/VELCryptoLibrary.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELLog.h"
#include "common/VELSystemUtil.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELHelperTool.h"
#include "helper/VELUninstall.h"
#include "platform/paths/OmPaths.h"

#include <openssl/crypto.h>

#include <unistd.h>

#include <memory>

namespace OmVpnSDK {

// Null until initialize() gets past its checks. A repeated initialize() that fails a check before
// the reset leaves the earlier helper in place.
struct OmVpnHelperTool::Private {
    std::shared_ptr<VELHelperTool> helper;
};

namespace {

// The size test must come first: for "app" and ".app" the subtraction 3 - 4 would wrap round, and
// compare() would throw on that position.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The admin log folder: made when missing and closed to everyone but root.
// Neither failure stops the start-up.
void setupAdminLogDir()
{
    const std::string folder = getSystemLogFolder();
    if (!directoryExists(folder)) {
        OM::Log(OM::LogInfo, "setupAdminLogDir") << "Create admin logs dir: " << folder;
        if (!mktree(folder))
            OM::Log(OM::LogWarning, "setupAdminLogDir") << "Failed to create admin logs dir";
    }
    // Runs for a folder that was already there too, so looser modes are tightened at each start.
    // This chmod takes a std::string and reports success as true, the reverse of the POSIX call's
    // 0.
    if (!chmod(folder, 0700))
        OM::Log(OM::LogWarning, "setupAdminLogDir") << "Failed to chmod admin logs dir";
}

} // namespace

OmVpnHelperTool& OmVpnHelperTool::instance()
{
    // Built on the first call and destroyed at normal process exit, which is when d and the helper
    // reference in it go.
    static OmVpnHelperTool tool;
    return tool;
}

OmVpnHelperTool::OmVpnHelperTool() : d(new Private) {}

OmVpnHelperTool::~OmVpnHelperTool()
{
    delete d;
}

bool OmVpnHelperTool::initialize()
{
    // The real user id counts, not the effective one: a set-user-ID start by an ordinary user is
    // refused as well.
    if (::getuid() != 0) {
        OMLOG(OM::LogError) << "root required";
        return false;
    }
    if (!loadCustomization()) {
        OMLOG(OM::LogFatal) << "Failed to init config";
        return false;
    }
    // Error lines go to the telemetry listener the engine hands over
    // (setTelemetryListenerEndpoint); the forwarding needs its sink.
    OmVpnTelemetryClient::installAsLogTelemetrySink();
    VELLog::setup(L"OmVpn", L"helper-tool", true);
    setupAdminLogDir();
    logCryptoLibrary("initialize");
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    // Has to precede the readString() calls below, which fetch the plugin's signature requirement
    // and application path.
    if (!initializePlugin()) {
        OMLOG(OM::LogFatal) << "Plugin failure";
        return false;
    }
    const std::string requirement = readString(PluginStrings::PeerSignatureRequirement);
    if (requirement.empty()) {
        OMLOG(OM::LogFatal) << "Invalid signing requirement";
        return false;
    }
    const std::string pluginAppPath = readString(PluginStrings::AppPath);
    if (pluginAppPath.empty()) {
        OMLOG(OM::LogFatal) << "Empty application path";
        return false;
    }
    // An exact match on the plugin's own text: "/Applications/X.app" passes, while
    // "/Applications/X.app/" fails on its trailing slash.
    if (!endsWith(pluginAppPath, ".app")) {
        OMLOG(OM::LogFatal) << "App path is not app: " << pluginAppPath;
        return false;
    }
    // The bundle lies below the root prefix like every other path.
    const std::string appPath = OmPaths::underRoot(pluginAppPath);
    if (!directoryExists(appPath)) {
        OMLOG(OM::LogError) << "App path is not directory: " << appPath;
        return false;
    }
    // The old helper gives up its service name before a new one takes it.
    d->helper.reset();
    // Assignment alone would not do, since its right side is built before the old object is
    // released. A null result leaves d->helper empty, so later operations refuse.
    d->helper = VELHelperTool::initWithAppPath(appPath, requirement);
    return d->helper != nullptr;
}

bool OmVpnHelperTool::start()
{
    if (!d->helper) {
        OMLOG(OM::LogError) << "Unable to start. Not initialized.";
        return false;
    }
    d->helper->run();
    return true;
}

// Without a helper the record is still written and nothing else happens, so that record alone does
// not show that a listener was resumed.
void OmVpnHelperTool::startHandlingSDKMessages()
{
    OMLOG(OM::LogInfo) << "Resuming XPC Listener";
    if (d->helper)
        d->helper->resumeListener();
}

namespace {

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

} // namespace

bool OmVpnHelperTool::install()
{
    if (!d->helper) {
        OMLOG(OM::LogError) << "Unable to install. Not initialized.";
        return false;
    }
    const bool result = d->helper->setupService();
    OMLOG(OM::LogInfo) << "result: " << yesNo(result);
    return result;
}

bool OmVpnHelperTool::isInstalled()
{
    if (!d->helper) {
        OMLOG(OM::LogError) << "Unable to check install status. Not initialized.";
        return false;
    }
    const bool result = d->helper->isServiceLaunchDaemonPlistInstalled();
    OMLOG(OM::LogInfo) << "result: " << yesNo(result);
    return result;
}

bool OmVpnHelperTool::restartServices()
{
    if (!d->helper) {
        OMLOG(OM::LogError) << "Unable to restart services. Not initialized.";
        return false;
    }
    const bool result = d->helper->relaunchService();
    OMLOG(OM::LogInfo) << "result: " << yesNo(result);
    return result;
}

// Never falls back to install(). A false may mean a missing helper or a failed relaunch; only the
// log tells them apart.
bool OmVpnHelperTool::update()
{
    OMLOG(OM::LogInfo) << "If the service is already installed, the service will be just restarted, otherwise "
                          "failure will be returned.";
    return restartServices();
}

bool OmVpnHelperTool::installHelperLaunchDaemon()
{
    OMLOG(OM::LogInfo) << "Make SDK helper launch daemon";
    if (!d->helper) {
        OMLOG(OM::LogError) << "Unable to make SDK launch daemon. Not initialized.";
        return false;
    }
    const bool result = d->helper->setupHelperLaunchDaemon();
    OMLOG(OM::LogInfo) << "Make SDK helper launch daemon result: " << yesNo(result);
    return result;
}

bool OmVpnHelperTool::isHelperLaunchDaemonInstalled()
{
    // A static query, so it needs no d->helper and answers before initialize() too.
    const bool result = VELHelperTool::isHelperLaunchDaemonInstalled();
    OMLOG(OM::LogInfo) << "result: " << yesNo(result);
    return result;
}

bool OmVpnHelperTool::uninstall()
{
    // d->helper goes in even when null, so removal can still be asked for after initialize()
    // refused, for instance because the application bundle is already gone.
    const bool result = VELUninstall::uninstall(d->helper);
    OMLOG(OM::LogInfo) << "result: " << (result ? "true" : "false");
    return result;
}

// appPath goes on as given: the root check, the ".app" test and the underRoot() prefix of
// initialize() are not applied at this level.
bool OmVpnHelperTool::setupApp(const char* appPath, const char* clientSignature)
{
    const std::shared_ptr<VELHelperTool> helper = VELHelperTool::initForAdministration(appPath, clientSignature);
    return helper && helper->setupApp(appPath);
}

bool OmVpnHelperTool::canSetupApp(const char* appPath, const char* clientSignature)
{
    // This helper is separate from the one setupApp() makes, so no result carries over, and
    // setupApp() here does not ask canSetupApp() first.
    const std::shared_ptr<VELHelperTool> helper = VELHelperTool::initForAdministration(appPath, clientSignature);
    return helper && helper->canSetupApp(appPath);
}

bool OmVpnHelperTool::setupNetwork(const char* appPath, const char* clientSignature)
{
    // The path and signature only serve to make the helper; setupNetwork() itself takes neither.
    const std::shared_ptr<VELHelperTool> helper = VELHelperTool::initForAdministration(appPath, clientSignature);
    return helper && helper->setupNetwork();
}

bool OmVpnHelperTool::ensureServicesRunning(const char* appPath, const char* clientSignature)
{
    const std::shared_ptr<VELHelperTool> helper = VELHelperTool::initForAdministration(appPath, clientSignature);
    return helper && helper->ensureServicesRunning();
}

} // namespace OmVpnSDK
