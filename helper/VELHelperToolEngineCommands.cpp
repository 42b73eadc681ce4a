// The engine's commands that no other part of the helper owns: settings for
// every user, the keychain commands, the IKE agent's job and the telemetry
// listener.
#include "helper/VELHelperToolConnectionService.h"

#include "common/Log.h"
#include "common/OmVpnTelemetryClient.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELHelperFileUtil.h"
#include "helper/VELHelperTool.h"
#include "helper/VELHelperToolKeyChainInit.h"
#include "helper/VELHelperToolSettingsStore.h"
#include "helper/VELLaunchDaemon.h"
#include "helper/VELLaunchDaemonPlists.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "helper/protocol/VELHelperToolSettingsProtocol.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

namespace {

// Root's own group stands for the platform's "wheel" (there is none here).
constexpr const char* kRootGroup = "root";

// Set once the temporary keychain was initialised in this process; never
// cleared, so later requests only read its key.
std::atomic<bool> gTemporaryKeychainInitialized{false};

} // namespace

// Binds each engine command to a method of this object. Arguments are taken by position, so the
// indexes here must agree with the order in the command table.
void VELHelperToolConnectionService::addEngineHandlers(ExportedObject& object)
{
    // Handlers hold a shared pointer, so this object lives at least as long as they do.
    // shared_from_this needs an existing shared owner, which rules out calling this from a
    // constructor.
    auto self = std::static_pointer_cast<VELHelperToolConnectionService>(shared_from_this());
    // writeSettings gets the invocation itself because it replies on two different paths; the
    // other methods bound here return a value that the lambda wraps in a single reply.
    object.on(S::kWriteSettings, [self](Invocation& invocation) { self->writeSettings(invocation); });
    // The authorization data is taken and not examined, like the openvpn commands'.
    object.on(S::kStoreClientCertificate, [self](Invocation& invocation) {
        invocation.reply({Value(self->storeClientCertificate(invocation.args[0].asString()))});
    });
    object.on(S::kStoreIpsecData, [self](Invocation& invocation) {
        invocation.reply({Value(self->storeIpsecData(invocation.args[0].asString(), invocation.args[1].asString(),
                                                     invocation.args[2].asString()))});
    });
    object.on(S::kCreateTemporaryPrivateKey,
              [self](Invocation& invocation) { invocation.reply({Value(self->createTemporaryPrivateKey())}); });
    object.on(S::kStartUsingTemporaryPrivateKey, [self](Invocation& invocation) {
        // Argument 0 is the PEM text that the method passes on to the keychain move.
        invocation.reply({Value(self->startUsingTemporaryPrivateKey(invocation.args[0].asString()))});
    });
    object.on(S::kCreateIkeAgentPlist,
              [self](Invocation& invocation) { invocation.reply({Value(self->createIkeAgentPlist())}); });
    object.on(S::kSetTelemetryListenerEndpoint, [](Invocation& invocation) {
        OM::Log(OM::LogInfo, "setTelemetryListenerEndpoint") << "Set telemetry listener";
        // The telemetry client is process-wide, so a later call from any engine connection acts on
        // the same instance; no connection state is needed and the lambda captures nothing.
        OmVpnTelemetryClient::instance().setListenerEndpoint(invocation.args[0].asEndpoint());
        invocation.reply({Value(true)});
    });
}

// Decodes argument 0 (a map) and argument 1 (an array) into values and keys, then writes both in
// one store call. Exactly one reply is sent on either path.
void VELHelperToolConnectionService::writeSettings(Invocation& invocation)
{
    OM::Preferences::ValueMap values;
    std::vector<std::string> keys;
    std::string error;
    // A malformed command writes nothing at all.
    if (!VELHelperToolSettingsProtocol::decodeArguments(invocation.args[0].asMap(), invocation.args[1].asArray(),
                                                        values, keys, error)) {
        OM::Log(OM::LogError, "writeSettings") << "Refused settings: " << error;
        invocation.reply({Value(false)});
        return;
    }
    // The store's own result is the reply, so false can mean refused arguments or a failed write;
    // only the former is logged here.
    invocation.reply({Value(VELHelperToolSettingsStore::instance().write(getBundleId(), values, keys))});
}

bool VELHelperToolConnectionService::storeClientCertificate(const std::string& pem)
{
    OM::Log(OM::LogInfo, "storeClientCertificate") << "Updating certificate";
    // The named variable holds the lock until the method returns; an unnamed result would release
    // it at the end of this statement.
    const auto keychains = lockHelperKeychains();
    return VELKeyChain::instance().storeClientCertificate(pem);
}

// Stores the three strings together with a list of one application path, the helper's user XPC
// service. Returns false if the helper is already gone, since that path comes from it.
bool VELHelperToolConnectionService::storeIpsecData(const std::string& identity, const std::string& password,
                                                    const std::string& localId)
{
    OM::Log(OM::LogInfo, "storeIpsecData") << "Saving ipsec data";
    // The helper is known only through a weak reference; this shared pointer keeps it alive for
    // the rest of the call.
    const auto helper = mainHelper();
    if (!helper)
        return false;
    const auto keychains = lockHelperKeychains();
    return VELKeyChain::instance().storeIpsecData(identity, password, localId, {helper->userXPCServicePath()});
}

// Returns the temporary keychain's secret, initialising that keychain first if the flag is clear.
// An empty string stands for every failure: helper gone, initialisation failed, or no usable
// private key.
std::string VELHelperToolConnectionService::createTemporaryPrivateKey()
{
    const char* function = "createTemporaryPrivateKey";
    OM::Log(OM::LogInfo, function) << "Creating temporary private key";
    const auto helper = mainHelper();
    if (!helper)
        return {};
    VELKeyChain& temporary = VELKeyChain::temporaryInstance();
    // Commands of one engine connection run one at a time; the lock and the
    // flag keep a second connection from initialising the keychain again.
    const auto keychains = lockHelperKeychains();
    // Tested under the lock. Two connections asking at once are served in turn: the first
    // initialises and sets the flag, the second finds it set and goes on to the key.
    if (!gTemporaryKeychainInitialized) {
        OM::Log(OM::LogInfo, function) << "Initializing temporary keychain";
        bool reinstallNeeded = false;
        // The null says there is no identity to migrate. reinstallNeeded is demanded by the
        // signature and is not read here.
        if (!initializeKeyChainForHelperTool(*helper, temporary, nullptr, reinstallNeeded)) {
            OM::Log(OM::LogError, function) << "Failed to initialize temporary keychain";
            return {};
        }
        // Set only after success, so a failed attempt is repeated by the next request.
        gTemporaryKeychainInitialized = true;
    }
    if (!temporary.privateKey().isInitialized()) {
        OM::Log(OM::LogWarning, function) << "Failed to create temporary private key";
        return {};
    }
    return temporary.secret();
}

// Moves the temporary identity into the main keychain, the counterpart of
// createTemporaryPrivateKey. Both keychains are involved, and the one lock covers them both as
// well as the flag.
bool VELHelperToolConnectionService::startUsingTemporaryPrivateKey(const std::string& pem)
{
    OM::Log(OM::LogInfo, "startUsingTemporaryPrivateKey") << "Set temporary private key as main private key";
    const auto helper = mainHelper();
    if (!helper)
        return false;
    const auto keychains = lockHelperKeychains();
    const bool moved = VELKeyChain::temporaryInstance().moveIdentityToOtherKeychain(
        VELKeyChain::instance(), pem, {helper->userXPCServicePath()});
    // The move deletes the temporary keychain: the next request for a
    // temporary key makes a new one instead of answering with nothing.
    if (moved)
        gTemporaryKeychainInitialized = false;
    // After a failed move the flag keeps its value, so a following createTemporaryPrivateKey does
    // not initialise the keychain again.
    return moved;
}

// Writes the IKE agent's job description, gives it to root and starts it in the console user's
// session. The order matters: ownership and mode are set before the launch, and a failing step
// returns false without trying the later ones.
bool VELHelperToolConnectionService::createIkeAgentPlist()
{
    const char* function = "createIkeAgentPlist";
    // A shared helper service name means the client manages the agent itself, so false here is the
    // expected answer and is logged only at debug level.
    if (!OmVpnSDK::readString(OmVpnSDK::PluginStrings::SharedHelperToolServiceName).empty()) {
        OM::Log(OM::LogDebug, function)
            << "Shared HelperTool. IKE Agent is managed by the client. Not creating IKE Agent.";
        return false;
    }
    const std::string plistPath = getIkeAgentPlistPath();
    // A plist already there with the expected owner and group ends the call with true; it is
    // neither rewritten nor launched again.
    if (fileExistsWithGivenOwnerAndGroup(plistPath, "root", kRootGroup))
        return true;
    std::string agentPath;
    const std::string config = getConfigName();
    if (!copyIkeAgentPath(agentPath, config.c_str())) {
        OM::Log(OM::LogError, function) << "Unable to create Ike Agent Plist";
        return false;
    }
    // The label is the last part of the path: for a configuration "abc" it is
    // "omvpn-ike-agent.abc.macos".
    const std::string label = agentPath.substr(agentPath.rfind('/') + 1);
    const std::string bundleId = OmVpnSDK::readString(OmVpnSDK::PluginStrings::AppBundleId);
    // The leading :: selects the free function; without it the name would find this method, which
    // takes no arguments.
    if (!::createIkeAgentPlist(label, agentPath, bundleId)) {
        OM::Log(OM::LogError, function) << "Unable to create Ike Agent Plist";
        return false;
    }
    OM::Log(OM::LogInfo, function) << "Loading IKE Agent plist";
    // Mode 0644 lets root write the file and everyone else only read it.
    if (!chown(plistPath, "root", kRootGroup) || ::chmod(plistPath.c_str(), 0644) != 0) {
        OM::Log(OM::LogError, function) << "Unable to set ike agent plist owner as root!";
        return false;
    }
    std::string user;
    uid_t uid = 0;
    gid_t gid = 0;
    if (!getCurrentUser(user, uid, gid)) {
        OM::Log(OM::LogInfo, function) << "Unable to get the Consoler User info!";
        return false;
    }
    // The job goes into the graphical session of the console user, not the system's: user id 501
    // gives the target "gui/501".
    return VELLaunchDaemon::launchPlist(plistPath, "gui/" + std::to_string(uid));
}
