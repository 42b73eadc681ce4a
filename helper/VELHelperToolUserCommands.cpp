// The user commands beyond the version: the main keychain for a client,
// updates, diagnostics, the engine service's start and the clients' event
// listeners.
#include "helper/VELHelperToolConnectionUser.h"

#include "common/Log.h"
#include "common/VELKeyChain.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELHelperTool.h"
#include "helper/VELHelperToolAuth.h"
#include "helper/VELHelperToolDiagnostics.h"
#include "helper/VELHelperToolKeyChainInit.h"
#include "helper/VELHelperToolUpdate.h"
#include "helper/VELLaunchDaemon.h"
#include "helper/protocol/VELHelperToolProtocols.h"

using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

namespace {

// The reply's text for a refused diagnostics request: what stopped it,
// told apart so the window can say it.
std::string refusalText(OM::AuthorizationStatus status)
{
    switch (status) {
    case OM::errAuthorizationCanceled:
        return "Authorization canceled";
    case OM::errAuthorizationInteractionNotAllowed:
        return "No authentication agent";
    default:
        return "Failed to authorize";
    }
}

} // namespace

bool VELHelperToolConnectionUser::isAuthorized(const std::vector<uint8_t>& authorization, const char* command,
                                               const char* function, OM::AuthorizationStatus* status) const
{
    const OM::AuthorizationStatus checked = checkAuthorization(authorization, command);
    if (status)
        *status = checked;
    if (checked == OM::errAuthorizationSuccess)
        return true;
    OM::Log(OM::LogWarning, function) << "Failed to authorize:" << checked;
    return false;
}

void VELHelperToolConnectionUser::initWithCertificateForMigration(Invocation& invocation)
{
    const char* function = "initWithCertificateForMigration";
    OM::Log(OM::LogInfo, function) << "initWithCertificateForMigration:reply:";
    const auto helper = mainHelper();
    if (!helper) {
        invocation.reply({Value(std::string()), Value(false)});
        return;
    }
    if (helper->uninstallInProgress()) {
        OM::Log(OM::LogInfo, function) << "Uninstall is in progress.";
        invocation.reply({Value(std::string()), Value(true)});
        return;
    }
    const Value& data = invocation.args[0];
    VELKeyChain& keychain = VELKeyChain::instance();
    // A user's certificate would become the identity every user's tunnel
    // runs as: only with an administrator's consent. Refused, nothing is
    // made; the engine's own first start makes the keychain. The question
    // may wait on a person for minutes, so it is asked without holding the
    // keychains, which the engine's own calls need meanwhile.
    const bool usersCertificate = !data.isNull() && !servesEngine();
    const auto stillToMake = [&keychain] {
        const auto keychains = lockHelperKeychains();
        return !keychain.initialized();
    };
    if (usersCertificate && stillToMake()) {
        const OM::AuthorizationStatus status = checkPeerAuthorization(S::kInitWithCertificateForMigration);
        if (status != OM::errAuthorizationSuccess) {
            OM::Log(OM::LogWarning, function) << "Failed to authorize:" << status;
            invocation.reply({Value(std::string()), Value(false)});
            return;
        }
    }
    const auto keychains = lockHelperKeychains();
    if (!keychain.initialized()) {
        OM::Log(OM::LogInfo, function) << "Initializing main keychain";
        std::vector<uint8_t> certificate;
        if (!data.isNull())
            certificate = data.asBytes();
        bool reinstallNeeded = false;
        if (!initializeKeyChainForHelperTool(*helper, keychain, data.isNull() ? nullptr : &certificate,
                                             reinstallNeeded)) {
            OM::Log(OM::LogError, function) << "Failed to initialize keychain. Is reinstall needed:" << reinstallNeeded;
            invocation.reply({Value(std::string()), Value(reinstallNeeded)});
            return;
        }
    }
    // Only the engine opens the main keychain; a user's client learns that
    // the keychain is ready, never the secret that opens it.
    invocation.reply({Value(servesEngine() ? keychain.secret() : std::string()), Value(false)});
}

void VELHelperToolConnectionUser::setupApp(Invocation& invocation)
{
    const auto helper = mainHelper();
    // The set-up reloads every job as root: an administrator's consent
    // first. The client's application path is not used.
    if (!helper || !isAuthorized(invocation.args[1].asBytes(), S::kSetupApp, "setupApp")) {
        invocation.reply({Value(false)});
        return;
    }
    const Reply reply = invocation.reply;
    helper->setupApp(invocation.args[0].asString(), [reply](bool done) { reply({Value(done)}); });
}

void VELHelperToolConnectionUser::updateWithPkg(Invocation& invocation)
{
    const char* function = "updateWithPkg";
    OM::Log(OM::LogInfo, function) << "updateWithPkg:authorization:reply:";
    const auto helper = mainHelper();
    // Installing runs the package's contents as root. A user's client needs
    // an administrator's consent first. The engine's own connection, whose
    // peer the connection checks already proved to be the engine, hands over
    // updates it downloaded and verified while running as its service user,
    // with no administrator to ask; the package is verified here all the same.
    if (!helper || (!servesEngine() && !isAuthorized(invocation.args[1].asBytes(), S::kUpdateWithPkg, function))) {
        invocation.reply({Value(false)});
        return;
    }
    // The package is opened with the rights of the user who named it: the
    // client's own, or, for the engine, those of its client that handed it
    // the package.
    uid_t user = m_peer.uid;
    if (servesEngine()) {
        const int64_t requester = invocation.args[2].asInt();
        if (requester < 0 || requester >= static_cast<int64_t>(static_cast<uid_t>(-1))) {
            OM::Log(OM::LogError, function) << "No user named for the package: " << requester;
            invocation.reply({Value(false)});
            return;
        }
        user = static_cast<uid_t>(requester);
    }
    std::string copy;
    if (!VELHelperToolUpdate::accept(invocation.args[0].asString(), user, helper->applicationPath(), copy)) {
        invocation.reply({Value(false)});
        return;
    }
    const bool queued = helper->postTask([self = helper.get(), copy] {
        VELHelperToolUpdate::install(copy, self->eventQueues(), self->applicationPath(),
                                     [self] { self->stopVpn(); }, self->updateEnvironment());
    });
    invocation.reply({Value(queued)});
}

void VELHelperToolConnectionUser::gatherDiagnostics(Invocation& invocation)
{
    const auto helper = mainHelper();
    if (!helper) {
        invocation.reply({Value(false), Value(refusalText(OM::errAuthorizationInternal))});
        return;
    }
    OM::AuthorizationStatus status = OM::errAuthorizationInternal;
    if (!isAuthorized(invocation.args[0].asBytes(), S::kGatherDiagnostics, "gatherDiagnostics", &status)) {
        invocation.reply({Value(false), Value(refusalText(status))});
        return;
    }
    const VELHelperToolDiagnosticsResult result = VELHelperToolDiagnostics::gather(helper->allowedClientsSignature());
    invocation.reply({Value(result.success), Value(result.text)});
}

void VELHelperToolConnectionUser::startVpnService(Invocation& invocation)
{
    const char* function = "startVpnService";
    OM::Log(OM::LogInfo, function) << "Start VPN service component";
    const std::string name = OmVpnSDK::readString(OmVpnSDK::PluginStrings::ServiceName);
    const VELLaunchDaemon daemon(name, true);
    if (daemon.isRunning()) {
        OM::Log(OM::LogInfo, function) << "Service:" << name << " is already running";
        invocation.reply({Value(true)});
        return;
    }
    OM::Log(OM::LogInfo, function) << "Service:" << name << " not running, try launch";
    const bool launched = daemon.launch();
    if (launched)
        OM::Log(OM::LogInfo, function) << "Service:" << name << " launched ok";
    else
        OM::Log(OM::LogError, function) << "Service:" << name << " launch failed";
    invocation.reply({Value(launched)});
}

void VELHelperToolConnectionUser::addListenerEndPoint(const Endpoint& endpoint)
{
    const auto helper = mainHelper();
    if (!helper)
        return;
    auto connection = Connection::toEndpoint(endpoint);
    connection->setRemoteInterface(VELHelperToolEventProtocol());
    const std::weak_ptr<VELHelperTool> weakHelper = helper;
    const std::weak_ptr<Connection> weakConnection = connection;
    const auto leave = [weakHelper, weakConnection](const char* why) {
        const auto lost = weakConnection.lock();
        // One such line for each listener a client registers: bounded for
        // that client as a whole, as the lines of its connections are.
        std::string note;
        if (!lost || lost->peerLog().admit(note))
            OM::Log(OM::LogInfo, "VELHelperToolEventProtocol") << why << note;
        const auto self = weakHelper.lock();
        if (!lost || !self)
            return;
        lost->setInvalidationHandler({});
        lost->setInterruptionHandler({});
        self->postTask([owner = self.get(), lost] { owner->removeEventListener(lost); });
    };
    connection->setInvalidationHandler([leave] { leave("client connection invalidated"); });
    connection->setInterruptionHandler([leave] { leave("client connection interrupted"); });
    // Kept at once rather than on the task queue: a registration waiting
    // there behind an installation (many seconds) would hold its connection
    // meanwhile, one for every call, beyond any bound. What is no longer kept
    // ends before the new one starts, so neither this client nor its user
    // ever holds more than the bound.
    for (const auto& dropped : helper->addEventListener(m_clientId, m_peer.uid, connection))
        dropped->invalidate();
    connection->resume();
}
