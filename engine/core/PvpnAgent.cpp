// PvpnAgent lifecycle: construction, start, stop, exit and the counters it
// pushes to clients.
#include "engine/core/PvpnAgent.h"

#include "platform/machine/OmMachine.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELCertificate.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/VELAgentPrivate.h"
#include "engine/core/VELDeviceInfoProvider.h"
#include "ipc/VELIpcEventMessages.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace Keys = VELSettingsKeys;

namespace {
// Set by the constructor and cleared by the destructor; atomic, so a callback can compare its
// captured pointer without a lock.
std::atomic<PvpnAgent*> g_currentAgent{nullptr};
}

PvpnAgent* PvpnAgent::currentAgent()
{
    return g_currentAgent.load();
}

// Members are initialised in the header's order, not this list's. The completeness check sits in
// the initializer of mSettings because the members after it dereference collaborators; a missing
// one therefore throws before a null pointer is used. The network checks take *d, so d must stay
// declared before them.
PvpnAgent::PvpnAgent(std::shared_ptr<VEL::TaskScheduler> scheduler, PvpnAgentCollaborators collaborators)
    : mScheduler(std::move(scheduler)), mCollaborators(std::move(collaborators)),
      mSettings(*(mCollaborators.complete() && mScheduler
                      ? mCollaborators.settings
                      : throw std::invalid_argument("PvpnAgent needs its scheduler and every collaborator"))),
      d(std::make_unique<VELAgentPrivate>(*this, mSettings)),
      mProtectionSettings(mSettings, *mCollaborators.provisioning, *mCollaborators.killswitch, mEvents, *this, *this),
      mSites(mSettings, *mCollaborators.provisioning, mEvents, *this, *this, *this),
      mTrustedNetworks(mSettings, *mCollaborators.killswitch, mCollaborators.knownNetworks, mScheduler, *this, *this),
      mUpdateHandOver(mSettings, *mCollaborators.helperTool, mScheduler, *this, *this, *this),
      mNetworkChecks(mSettings, mScheduler, *mCollaborators.statusMonitor, *mCollaborators.dnsHelper, *d, *this, *this,
                     *this)
{
    OMLOG(OM::LogInfo) << "UiIpcServer";
    g_currentAgent.store(this);

    // OpenVPN over UDP always exists (the current protocol falls back to
    // it); the optional protocols follow the settings and the backend once
    // the agent starts.
    if (!mProtocols.add(IVELVpnProtocolBase::kTypeOpenVpnUdp, false))
        throw std::invalid_argument("PvpnAgent needs the OpenVPN protocol");
    // A stored value outside 1 to 4, such as 0 or 7, is ignored and leaves the current type as it
    // was.
    const int chosen = mSettings.getIntValue(Keys::kVpnProtocol, IVELVpnProtocolBase::kTypeOpenVpnUdp);
    if (chosen >= 1 && chosen <= 4)
        mProtocols.setCurrentType(chosen);
}

PvpnAgent::~PvpnAgent()
{
    mShuttingDown = true;
    PvpnAgent* self = this;
    // Clears the pointer only if it still names this agent. If a second agent was constructed
    // meanwhile, the exchange fails and the newer pointer stays. The local copy is needed because
    // a failed exchange overwrites its expected value.
    g_currentAgent.compare_exchange_strong(self, nullptr);
    // Queued tasks capture this agent, so they are cancelled before the private part and the
    // protocol objects go.
    mScheduler->cancelTasksOfOwner(this);
    d.reset();
    mProtocols.clear();
    OMLOG(OM::LogInfo) << "~UiIpcServer";
}

bool PvpnAgent::isCurrentAgent() const
{
    return currentAgent() == this;
}

std::string PvpnAgent::getCurrentSiteIdOrDefault()
{
    return d->getCurrentSiteIdOrDefault();
}

bool PvpnAgent::isAgentFlagSet() const
{
    return d->mAgentFlag;
}

bool PvpnAgent::isInSleepState() const
{
    return d->mSleepState.load();
}

// The steps run in a fixed order, and the first failure returns false without running the rest.
// The event server starts first, so a provisioning failure can be reported to the clients; the
// automatic connection comes last, once protocols, site and state are in place.
bool PvpnAgent::start()
{
    OMLOG(OM::LogInfo) << "start";
    if (mShuttingDown) {
        OMLOG(OM::LogWarning) << "Already shutting down!";
        return false;
    }
    // Drops a request left from an earlier run, so that stop() acts only on one made during this
    // run.
    mSettings.remove(Keys::kUninstallCertRequested);
    restoreDnsSettings();

    if (!mCollaborators.events->start()) {
        OMLOG(OM::LogError) << "Failed to init UI IPC";
        return false;
    }
    // Covers only the protocols added so far, OpenVPN over UDP from the constructor among them;
    // updateAvailableVpnProtocols runs further down.
    for (const auto& [type, protocol] : mProtocols.all()) {
        OMLOG(OM::LogInfo) << "Initializing prot:" << type;
        if (!protocol->initialize()) {
            OMLOG(OM::LogError) << "Protocol initialization failed";
            return false;
        }
    }

    mTraffic.load(mSettings.getLongLongValue(Keys::kTrafficCounterIn),
                  mSettings.getLongLongValue(Keys::kTrafficCounterOut));
    // Set before beginSetup, so an update arriving during the set-up already finds the flag true.
    mReadyForProvisioningUpdates = true;

    if (!mCollaborators.provisioning->beginSetup()) {
        OMLOG(OM::LogError) << "Failed to init provisioning manager";
        VELIpcMessageErrorInfo error;
        error.mError = kErrorSetupFailed;
        error.mHasSiteList = VELTriStateFalse;
        notifyError(error);
        return false;
    }
    updateAvailableVpnProtocols();
    // Must come before initializeSpecialSettings, whose survey choice uses std::rand; unseeded, it
    // would draw the same sequence at every start.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    initializeSpecialSettings();
    // From now on the device identifier says the engine has started; the
    // backend's first "sessionid" of the day already carries it.
    VELDeviceInfoProvider& device = VELDeviceInfoProvider::instance();
    device.setStarted(1);
    device.setStatusBytes(1, 1, 1);

    const std::string defaultSite = mSettings.getStringValue(Keys::kDefaultSite, std::string());
    mSites.setCurrentSite(mCollaborators.provisioning->getSiteConfigById(defaultSite));
    d->updateVpnStateInSettings(vpnState());
    // The stored value is the id of the boot in which the VPN was wanted. An engine restarted in
    // the same boot finds a match and resumes; after a reboot the ids differ and it does not. The
    // emptiness test keeps "not wanted" from matching an empty boot id.
    const std::string wantedIn = mSettings.getStringValue(Keys::kVpnWantedInBoot, std::string());
    d->mResumePending = !wantedIn.empty() && wantedIn == OmMachine::bootId();
    if (d->mResumePending)
        OMLOG(OM::LogInfo) << "The VPN was on when the engine ended, resuming it";
    autoStartVpnIfNeeded();
    return true;
}

// Wanted is stored as the current boot id, not wanted as an empty string. The setting is written
// only when it differs, so repeated calls cost no extra write.
void PvpnAgent::rememberVpnWanted(bool wanted)
{
    d->mResumePending = false;
    const std::string value = wanted ? OmMachine::bootId() : std::string();
    if (mSettings.getStringValue(Keys::kVpnWantedInBoot, std::string()) != value)
        mSettings.setStringValue(Keys::kVpnWantedInBoot, value);
}

void PvpnAgent::initializeSpecialSettings()
{
    // Tests presence, not value, so these defaults are written once and a tutorial flag set later
    // survives the next start.
    if (!mSettings.isPresent(Keys::kProductStartedFirstTime)) {
        mSettings.setLongLongValue(Keys::kProductStartedFirstTime, static_cast<int64_t>(std::time(nullptr)), true);
        mSettings.setBoolValue(Keys::kTutorialCompletedMainScreenLocations, false, true);
        mSettings.setBoolValue(Keys::kTutorialCompletedMainScreenONButton, false);
    }
    if (!mSettings.isPresent(Keys::kShouldShowSurvey1)) {
        // A chance of about one in four: a draw of 5 leaves 1 and shows the survey, 6 leaves 2 and
        // does not. The result is stored, so the choice is made once.
        const bool show = std::rand() % 4 == 1;
        mSettings.setBoolValue(Keys::kShouldShowSurvey1, show);
        OMLOG(OM::LogInfo) << "Will show survey 1: " << (show ? "yes" : "no");
    }
}

// Without ready credentials it neither connects nor asks for a status; the status request also
// waits for a finished set-up.
void PvpnAgent::autoStartVpnIfNeeded()
{
    OMLOG(OM::LogDebug) << "autoStartVpnIfNeeded";
    if (mCollaborators.provisioning->credentialsState() != IVELAgentProvisioning::kCredentialsReady)
        return;
    doVpnAutoStart();
    if (mCollaborators.provisioning->isSetupFinished())
        mCollaborators.provisioning->createStatusRequest(std::string(), false);
}

void PvpnAgent::mainThreadRequestServiceExit()
{
    OMLOG(OM::LogInfo) << "exit service requested by main thread";
    // The task is owned by this agent, so the destructor's cancellation covers it if it has not
    // run yet.
    mScheduler->postTask(std::make_unique<VEL::UniqueFuncTask>("serviceexit", [this] { exitService(); }, this));
}

void PvpnAgent::mainThreadRequestServiceStop()
{
    OMLOG(OM::LogInfo) << "stop requested by main thread";
    mScheduler->postTask(std::make_unique<VEL::UniqueFuncTask>("servicestop", [this] { stop(); }, this));
}

// Clients are told first, while the agent is still up. The scheduler is stopped only after stop()
// returns, because stop() still cancels tasks on it.
void PvpnAgent::exitService()
{
    OMLOG(OM::LogInfo) << "exitService";
    if (hasClients()) {
        const std::string text = nlohmann::json{{"terminate", true}}.dump();
        mCollaborators.events->sendEventToClients(std::vector<uint8_t>(text.begin(), text.end()),
                                                  IVELAgentEventSink::kMessageTypeRawJson);
    }
    stop();
    OM::Log(OM::LogDebug, "callStop") << "stopping scheduler";
    mScheduler->stop(false);
    OM::Log(OM::LogDebug, "callStop") << "stopped scheduler";
}

// The shutdown flag is set first and makes a later start() return false. Pending connects and
// checks are cancelled before the disconnect, so that none of them acts on the VPN afterwards.
void PvpnAgent::stop()
{
    OMLOG(OM::LogInfo) << "stopping agent";
    mShuttingDown = true;
    stopDelayedConnecting();
    mNetworkChecks.cancelRoutingCheck();
    mHealthCheckState = 0;
    mScheduler->cancelTasks("healthcheck", 1);
    mScheduler->cancelTasks("uidelayedstart");
    // Neither a check result nor an address change may reach an agent that
    // is going away.
    d->stopCaptivePortalCheck();
    mCollaborators.addresses->stopWatching();
    disconnectVpn();
    if (mSettings.getIntValue(Keys::kUninstallCertRequested, 0) == 1) {
        OMLOG(OM::LogDebug) << "Cert removal requested";
        // Removed before the attempt, so a request is used up even if IPsec is unsupported or the
        // removal fails.
        mSettings.remove(Keys::kUninstallCertRequested);
        if (mSettings.isIpSecSupported())
            removeIpSecCertificate();
    }
    currentVpnProtocol().releaseAllResources();
    OMLOG(OM::LogInfo) << "stopping done";
}

// The common name is only tested for being present and is not passed on; the IKEv2 protocol object
// does the removal.
void PvpnAgent::removeIpSecCertificate()
{
    OMLOG(OM::LogInfo) << "Removing ipsec certificate";
    auto certificate = mSettings.getClientCertificate();
    if (!certificate) {
        OMLOG(OM::LogInfo) << "No client cert";
        return;
    }
    const auto subject = certificate->subject();
    const auto commonName = subject.find("CN");
    if (commonName == subject.end() || commonName->second.empty()) {
        OMLOG(OM::LogInfo) << "No identity";
        return;
    }
    // Only a tunnel that itself uses IKEv2 is taken down first; a VPN on another protocol stays
    // up.
    if (mProtocols.currentType() == IVELVpnProtocolBase::kTypeIkev2 && isVpnConnectingOrConnected()) {
        OMLOG(OM::LogInfo) << "Disconnect ipsec connection first";
        uiDisconnectVpn();
    }
    // The lookup gives null when no IKEv2 object exists, which is logged as an unsuccessful
    // removal.
    IVELVpnProtocolBase* ipsec = mProtocols.find(IVELVpnProtocolBase::kTypeIkev2);
    const bool removed = ipsec && ipsec->removeConfiguration();
    OMLOG(OM::LogInfo) << "Removing certificate completed, success:" << (removed ? "yes" : "no");
}

// Negative counts become 0 before the conversion to unsigned; cast directly, -5 would turn into
// 18446744073709551611 and swamp the totals.
void PvpnAgent::updateTrafficCount(int64_t bytesReceived, int64_t bytesSent)
{
    // Counters of a tunnel never go below zero; a negative report is damage.
    const auto raw = [](int64_t value) { return value < 0 ? uint64_t{0} : static_cast<uint64_t>(value); };
    // The callback saves the totals under the two keys start() loads, so counting continues across
    // engine restarts.
    mEvents.reportTraffic(mTraffic, raw(bytesReceived), raw(bytesSent), isVpnConnecting(),
                          [this](int64_t totalIn, int64_t totalOut) {
                              mSettings.setLongLongValue(VELSettingsKeys::kTrafficCounterIn, totalIn);
                              mSettings.setLongLongValue(VELSettingsKeys::kTrafficCounterOut, totalOut);
                          });
}

// The counters come from the settings on each call, and nothing is read or sent while no client is
// connected.
void PvpnAgent::sendStatisticsUpdate()
{
    if (!hasClients())
        return;
    mEvents.sendStatisticsUpdate(mSettings.getLongLongValue(Keys::kBrowsingProtectionCounter),
                                 mSettings.getLongLongValue(Keys::kAntiTrackingCounter));
}
