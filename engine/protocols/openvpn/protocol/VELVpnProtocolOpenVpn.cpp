// Construction, the agent's plain operations, the connect with its launch,
// and the end of openvpn. The management interface's events and the helper's
// termination report are in VELVpnProtocolOpenVpnEvents.cpp.
#include "engine/protocols/openvpn/protocol/VELVpnProtocolOpenVpn.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/VELCodeSignature.h"
#include "common/VELProcessInfo.h"
#include "common/VELSettingsKeys.h"
#include "engine/protocols/IVELKillswitchHandler.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/VELAllowedAddresses.h"
#include "engine/protocols/openvpn/protocol/IVELOpenVpnHelperTool.h"
#include "engine/protocols/openvpn/protocol/VELHelperReply.h"
#include "engine/provisioning/PvpnError.h"

#include <climits>
#include <thread>
#include <utility>

namespace {

constexpr int kProtocolIdOpenVpn = 300;
constexpr int kGatewayHealthCheckDelayMs = 20000;
constexpr int kMinHealthCheckDelayMs = 1000;
// Pause between two looks at a process that is being ended; the scheduler's due tasks run once
// after each pause.
constexpr auto kTerminatePollInterval = std::chrono::milliseconds(20);

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size comparison has to come first: for a text shorter than the tail, such as "vpn"
    // against "openvpn", the unsigned subtraction 3 - 7 would wrap to a huge position and compare
    // would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

VELVpnProtocolOpenVpn::VELVpnProtocolOpenVpn(SettingsManager* settings, IVELServiceStateProvider& stateProvider,
                                             IVELServiceStateControl& stateControl, Options options,
                                             bool isSecondary)
    : m_settings(settings),
      m_stateProvider(stateProvider),
      m_stateControl(stateControl),
      m_options(std::move(options)),
      m_currentSite(std::make_shared<VELSiteConfigPriv>()),
      m_life(std::make_shared<Life>())
{
    // Callers may leave the address set out. Creating it here lets connectVpn and the
    // configuration share one set without null checks.
    if (!m_options.allowedAddresses)
        m_options.allowedAddresses = std::make_shared<VELAllowedAddresses>();
    // The scheduler is dereferenced here, so the state control must already have one at
    // construction, although later uses check it for null.
    m_managementServer = std::make_unique<MIServerImpl>(*m_stateControl.scheduler(), this, isSecondary,
                                                        m_options.peerRequirement);
    // Done last, so that a termination report can reach this object only once it is fully built.
    m_life->self = this;
}

VELVpnProtocolOpenVpn::~VELVpnProtocolOpenVpn()
{
    OM::Log(OM::LogDebug, "~VELVpnProtocolOpenVpn");
    {
        // Taking the mutex waits for a termination report already running on a helper thread; a
        // later one finds a null self and returns. The lock is released before the process is
        // ended below, so a report arriving during that wait is not held up.
        std::lock_guard<std::mutex> lock(m_life->mutex);
        m_life->self = nullptr;
    }
    releaseAllResources();
    // The configuration's callbacks use the management server, so it goes first. The server itself
    // had to last until here because releaseAllResources stops openvpn through it.
    m_config.reset();
    m_managementServer.reset();
}

// Asked more than once during a launch, because tasks run while an old process ends can change the
// answer.
bool VELVpnProtocolOpenVpn::operationsAllowed()
{
    return !m_stateProvider.isShuttingDown() && m_stateProvider.isVpnOperationsAllowed(*this);
}

bool VELVpnProtocolOpenVpn::initialize()
{
    // An empty socket path lets the server choose its own settings and path; a given path is
    // combined with the settings manager's values. launchOpenVpn also calls this method when the
    // server has stopped listening.
    const bool listening = m_options.managementSocketPath.empty()
                               ? m_managementServer->init()
                               : m_managementServer->initWith(MIServerImpl::Settings::fromSettingsManager(),
                                                              m_options.managementSocketPath);
    if (!listening) {
        OM::Log(OM::LogError, "initialize") << "management interface failed to init";
        return false;
    }
    m_managementServer->setIsSleepState(m_stateProvider.isInSleepState());
    return true;
}

int VELVpnProtocolOpenVpn::getProtocolId() const
{
    return kProtocolIdOpenVpn;
}

int VELVpnProtocolOpenVpn::getProtocolType() const
{
    return kTypeOpenVpnUdp;
}

bool VELVpnProtocolOpenVpn::disconnectVpn()
{
    // This requests the stop and returns true at once, without waiting for the process to end.
    // ensureFullyDisconnected is the call that waits.
    m_managementServer->stopVPN();
    return true;
}

bool VELVpnProtocolOpenVpn::restartVpn()
{
    m_managementServer->restartVPN();
    return true;
}

bool VELVpnProtocolOpenVpn::canStartVpn()
{
    // m_launching is set only while launchOpenVpn prepares and ends an old process, not for the
    // whole connect.
    return !m_launching;
}

void VELVpnProtocolOpenVpn::handleIpAddressChanged()
{
    // With peer ids enabled the two gateway handlers react to the change, and a restart here would
    // come on top of theirs. Without a settings manager the restart path is taken.
    if (m_settings && m_settings->isOpenVpnPeerIdEnabled()) {
        OM::Log(OM::LogDebug, "handleIpAddressChanged") << "gatewayAdded/gatewayRemoved should handle this";
        return;
    }
    OM::Log(OM::LogInfo, "handleIpAddressChanged") << "Reconnect VPN due new IP address";
    m_stateControl.setVpnState(VELVpnState::VpnConnecting);
    m_stateControl.restoreDnsSettings();
    m_managementServer->restartVPN();
}

bool VELVpnProtocolOpenVpn::handleRouteLost()
{
    return false;
}

std::string VELVpnProtocolOpenVpn::getInterfaceIdentifier()
{
    return std::string();
}

void VELVpnProtocolOpenVpn::releaseAllResources()
{
    OM::Log(OM::LogDebug, "releaseAllResources");
    // Tasks are cancelled before the process is ended, because terminateOpenVpn runs due tasks
    // while it waits and would otherwise run this object's own tasks in the middle of its release.
    if (auto scheduler = m_stateControl.scheduler())
        scheduler->cancelTasksOfOwner(this);
    terminateOpenVpn();
}

bool VELVpnProtocolOpenVpn::removeConfiguration()
{
    OM::Log(OM::LogDebug, "removeConfiguration");
    return true;
}

void VELVpnProtocolOpenVpn::ensureFullyDisconnected()
{
    OM::Log(OM::LogDebug, "ensureFullyDisconnected");
    terminateOpenVpn();
}

bool VELVpnProtocolOpenVpn::isDriverInstallationNeeded()
{
    return false;
}

void VELVpnProtocolOpenVpn::handleAddedGateway(unsigned long gateway)
{
    OM::Log(OM::LogInfo, "handleAddedGateway");
    // The health check is requested with a delay of 20000 ms, which leaves the route change that
    // follows time to take effect before the connection is judged.
    m_stateControl.doConnectionHealthCheckAsync(kGatewayHealthCheckDelayMs);
    m_managementServer->notifyToChangeRoutes(gateway);
}

void VELVpnProtocolOpenVpn::handleRemovedGateway()
{
    OM::Log(OM::LogInfo, "handleRemovedGateway");
    m_stateControl.doConnectionHealthCheckAsync(kGatewayHealthCheckDelayMs);
    m_managementServer->notifyAboutIpAddressChange();
}

int VELVpnProtocolOpenVpn::routingProblemDetectionDelayInMsecs()
{
    int healthCheck = VELSettingsDefaults::kHealthCheckDelayMs;
    int routeCheck = VELSettingsDefaults::kRouteCheckDelayMs;
    if (m_settings) {
        healthCheck = m_settings->getIntValue(VELSettingsKeys::kHealthCheckDelay, VELSettingsDefaults::kHealthCheckDelayMs);
        routeCheck = m_settings->getIntValue(VELSettingsKeys::kRouteCheckDelay, VELSettingsDefaults::kRouteCheckDelayMs);
    }
    // A stored health check delay under 1000 ms falls back to the default: 500 is replaced, 1000
    // is kept. The route check delay is added as it is stored.
    if (healthCheck < kMinHealthCheckDelayMs)
        healthCheck = VELSettingsDefaults::kHealthCheckDelayMs;
    return healthCheck + routeCheck;
}

bool VELVpnProtocolOpenVpn::isDnsBypassAllowed()
{
    return false;
}

bool VELVpnProtocolOpenVpn::isDnsRestoreNeeded()
{
    return true;
}

int VELVpnProtocolOpenVpn::getMaxAutoRetries()
{
    const int retries = m_settings ? m_settings->getIntValue(VELSettingsKeys::kMaxVpnAutoRetries,
                                                             VELSettingsDefaults::kMaxVpnAutoRetries)
                                   : VELSettingsDefaults::kMaxVpnAutoRetries;
    // Integer division rounds down: a setting of 10 gives 2 retries, and 3 or less gives 0.
    return retries / 4;
}

void VELVpnProtocolOpenVpn::handleSleepStateChange(bool inSleep)
{
    OM::Log(OM::LogDebug, "handleSleepStateChange") << "is in sleep state:" << yesNo(inSleep);
    // The agent's own flag decides: it may already have moved on.
    m_managementServer->setIsSleepState(m_stateProvider.isInSleepState());
}

void VELVpnProtocolOpenVpn::handleConnectedStatePeriodicOperations() {}

bool VELVpnProtocolOpenVpn::getVpnAddressDetails(std::string& publicIp, std::string& privateIp)
{
    // Both addresses must be known. With either one missing the caller's strings are left
    // untouched.
    if (m_publicIp.empty() || m_privateIp.empty())
        return false;
    publicIp = m_publicIp;
    privateIp = m_privateIp;
    return true;
}

int VELVpnProtocolOpenVpn::getProtocolStatus(VELProtocolStatus&)
{
    return PvpnErrorNoProtocolForStatus;
}

int VELVpnProtocolOpenVpn::saveProtocolConfiguration(const VELSiteConfigPriv&, const std::string&)
{
    return PvpnErrorNoProtocolForSave;
}

void VELVpnProtocolOpenVpn::handleTelemetryListenerUpdated() {}

std::unique_ptr<VELOpenVpnConfig> VELVpnProtocolOpenVpn::makeConfig()
{
    // Works on a copy of the environment from the options, so the hooks added here do not alter
    // the options. Most of them capture this object, so the configuration must not outlive it.
    VELOpenVpnConfigEnvironment environment = m_options.configEnvironment;
    environment.operationsAllowed = [this] { return operationsAllowed(); };
    environment.vpnWanted = [this] { return m_stateProvider.isVpnConnectingOrConnected(); };
    environment.msecsSinceWakeUp = [this] { return m_stateProvider.timeSinceResumeMs(); };
    environment.killSwitchEnabled = [helper = m_options.helper] { return helper->isKillSwitchEnabled(); };
    // Lets the configuration keep the scheduler going while it waits. Those tasks can re-enter
    // this object, even with another connectVpn, which is why connectVpn checks afterwards whether
    // it was superseded.
    environment.runDueTasks = [this] {
        if (auto scheduler = m_stateControl.scheduler())
            scheduler->runDueTasksNow(false);
    };
    environment.managementSocketPath = [this] { return m_managementServer->socketPath(); };
    environment.setKeyPassphrase = [this](const std::string& passphrase) {
        m_managementServer->setPrivateKeyPassphrase(passphrase);
    };
    return std::make_unique<VELOpenVpnConfig>(m_udpAllowed, m_tcpAllowed, std::move(environment),
                                              m_options.allowedAddresses, m_options.lookups);
}

bool VELVpnProtocolOpenVpn::createOpenVpnConfig(const VELSiteConfigPriv& site)
{
    // The configuration object is kept for later attempts, so the UDP and TCP choices are read
    // when it is made, whereas the launching flag is renewed on each call.
    if (!m_config)
        m_config = makeConfig();
    m_config->setLaunching(m_launching);
    return m_config->createOpenVpnConfig(site);
}

bool VELVpnProtocolOpenVpn::connectVpn(const VELSiteConfigPriv& site, const std::string&)
{
    OM::Log(OM::LogInfo, "connectVpn") << "Connecting OpenVPN with type:" << getProtocolType();
    // A second connect to the same site while one is under way reports success and leaves the work
    // to the first. A different site id goes on and takes over the connection.
    if (m_connecting) {
        if (m_currentSite->id == site.id) {
            OM::Log(OM::LogInfo, "connectVpn") << "connectVpn is already in progress.";
            return true;
        }
        OM::Log(OM::LogInfo, "connectVpn") << "connecting currently to different site, reconnect needed";
    }
    m_connecting = true;
    // The helper client keeps the callback across its reconnections; it is
    // set on each connect anyway, so a renewed client cannot miss it.
    std::weak_ptr<Life> life = m_life;
    // The callback holds a weak reference, so it does not keep the shared cell alive after this
    // object has gone. It keeps the mutex for the whole report, which makes the destructor wait
    // for it.
    m_options.helper->setOpenVpnTerminatedCallback([life](int32_t pid, int32_t exitCode) {
        auto alive = life.lock();
        if (!alive)
            return;
        std::lock_guard<std::mutex> lock(alive->mutex);
        if (alive->self)
            alive->self->openvpnTerminated(pid, exitCode);
    });
    // Making the text runs the scheduler's due tasks (while the gateway
    // resolves, while an old openvpn ends), among them a connect to another
    // site, which replaces the current site: this call keeps its own site
    // whole meanwhile, and leaves the connection to that later one.
    const auto current = std::make_shared<VELSiteConfigPriv>(site);
    m_currentSite = current;
    // Compares the pointers, not the site ids: each connect that gets this far stores a fresh
    // copy, so a different pointer means a later call took over. The caller then returns true
    // without touching m_connecting, which belongs to that later call.
    const auto superseded = [this, &current] {
        if (m_currentSite == current)
            return false;
        OM::Log(OM::LogInfo, "connectVpn") << "connect to " << current->id << " superseded by a connect to "
                                           << m_currentSite->id;
        return true;
    };

    const bool created = createOpenVpnConfig(*current);
    if (superseded())
        return true;
    if (!created) {
        // Known addresses mean that name resolution was not what failed, so the retry below, which
        // first opens up DNS, would not help.
        if (!m_options.allowedAddresses->empty()) {
            m_connecting = false;
            return false;
        }
        if (m_options.helper->isKillSwitchEnabled()) {
            OM::Log(OM::LogWarning, "connectVpn")
                << "Failed to create OpenVPN config. Unable to resolve addresses. Allowing DNS bypass.";
            m_stateControl.killswitchHandler().startBlockingIfNeeded(false);
        } else {
            OM::Log(OM::LogWarning, "connectVpn")
                << "Failed to create OpenVPN config. Unable to resolve addresses. Restoring DNS settings.";
            m_stateControl.restoreDnsSettings();
        }
        // An old openvpn is ended before the second attempt, since its tunnel could still
        // influence how names resolve.
        if (isOpenVPNProcessReallyRunning()) {
            OM::Log(OM::LogInfo, "connectVpn") << "Old openvpn process is running. terminating it";
            terminateOpenVpn();
        }
        const bool createdAgain = createOpenVpnConfig(*current);
        if (superseded())
            return true;
        if (!createdAgain) {
            m_connecting = false;
            return false;
        }
    }
    // m_connecting stays true through the launch, so a connect to the same site that a task makes
    // meanwhile returns early instead of launching twice.
    const bool launched = launchOpenVpn();
    m_connecting = false;
    return launched;
}

void VELVpnProtocolOpenVpn::switchPacketFilterOff()
{
    m_options.helper->enableKillSwitch(false, {}, false, false, false, false);
}

bool VELVpnProtocolOpenVpn::launchOpenVpn()
{
    OM::Log(OM::LogDebug, "launchOpenVpn");
    if (!operationsAllowed()) {
        OM::Log(OM::LogInfo, "launchOpenVpn") << "No allowed to launch";
        return false;
    }
    // Reached when a task run by terminateOpenVpn below asks for another launch. It gets true
    // because the outer call carries on with the launch.
    if (m_launching) {
        OM::Log(OM::LogInfo, "launchOpenVpn") << "Already starting VPN, exiting";
        return true;
    }
    m_launching = true;
    // Refreshed before each launch, since the management server postpones the hold release while
    // it believes the system is asleep.
    m_managementServer->setIsSleepState(m_stateProvider.isInSleepState());
    m_stateControl.restoreDnsSettings();
    if (isOpenVPNProcessReallyRunning()) {
        OM::Log(OM::LogInfo, "launchOpenVpn") << "Old openvpn process is running. terminating it";
        terminateOpenVpn();
    }
    m_launching = false;

    // Ending the old process may have taken a while and run other tasks, so permission is checked
    // again, followed by whether the user has turned the VPN off meanwhile.
    if (!operationsAllowed()) {
        OM::Log(OM::LogInfo, "launchOpenVpn") << "Not allowed to launch";
        return false;
    }
    if (m_stateProvider.isManuallyTurnedOff()) {
        OM::Log(OM::LogInfo, "launchOpenVpn") << "UI stopped VPN, don't try to start it";
        return false;
    }
    if (m_stateProvider.isVpnOff()) {
        m_stateControl.setVpnState(VELVpnState::VpnConnecting);
        OM::Log(OM::LogInfo, "launchOpenVpn") << "Restore connecting state";
    }
    // A management server whose accepting failed for good would leave the
    // new openvpn waiting on hold for ever: it listens again first.
    if (!m_managementServer->isListening()) {
        OM::Log(OM::LogWarning, "launchOpenVpn") << "management interface not listening, listening again";
        if (!initialize())
            return false;
    }
    // The new openvpn is neither taken as stopping nor limited by the
    // previous run's remote counts.
    m_managementServer->clearStopRequest();
    m_managementServer->clearRemoteAcceptedCounters();

    VELHelperReply<std::pair<bool, int32_t>> launch;
    auto launchReply = launch.callback();
    // The helper replies with two arguments while the waiting cell takes one value, so the lambda
    // packs them into a pair.
    m_options.helper->launchOpenVpn([launchReply](bool success, int32_t pid) { launchReply({success, pid}); });
    std::pair<bool, int32_t> launched{false, 0};
    if (!launch.wait(m_options.helperReplyLimit, launched)) {
        OM::Log(OM::LogError, "launchOpenVpn") << "helper did not answer the launch within "
                                               << m_options.helperReplyLimit.count() << " ms";
        // A helper that goes on later still starts that openvpn, which
        // nobody would configure or end: the stop, queued behind the
        // launch, ends it.
        m_options.helper->stopOpenVpn();
    }
    // After a timeout the pair still holds its initial {false, 0}, so an unanswered launch ends
    // here as well.
    if (!launched.first && launched.second <= 0) {
        OM::Log(OM::LogWarning, "launchOpenVpn") << "openvpn failed to start";
        switchPacketFilterOff();
        return false;
    }
    OM::Log(OM::LogInfo, "launchOpenVpn") << "openvpn started, pid:" << launched.second;
    // The management server's pid is the one isOpenVPNProcessReallyRunning checks, so it is set
    // before the configuration step, which may fail and leave a process to be ended later.
    m_managementServer->setOpenVpnPid(launched.second);
    m_openVpnPid = launched.second;
    // Blocking is requested before openvpn receives its configuration, so before it can begin to
    // connect.
    m_stateControl.killswitchHandler().startBlockingIfNeeded(false);

    VELHelperReply<bool> configure;
    m_options.helper->setOpenVpnConfig(m_config->configText(), configure.callback());
    bool configured = false;
    if (!configure.wait(m_options.helperReplyLimit, configured)) {
        OM::Log(OM::LogError, "launchOpenVpn") << "helper did not answer the configuration within "
                                               << m_options.helperReplyLimit.count() << " ms";
        // Configured late, that openvpn would bring up a tunnel the engine
        // has given up on: the stop, queued behind the configuration, ends it.
        m_options.helper->stopOpenVpn();
    }
    // Covers both a refusal and a timeout, as configured stays false when no answer came.
    if (!configured) {
        OM::Log(OM::LogError, "launchOpenVpn") << "Failed to configure openvpn";
        switchPacketFilterOff();
        return false;
    }
    OM::Log(OM::LogInfo, "launchOpenVpn") << "openvpn configured";
    return true;
}

// Requests a stop and then polls until the process is gone or terminateLimit has passed. It
// returns nothing, so on a timeout the process may still be running. With no process found it
// returns at once, but the stop request has been made all the same.
void VELVpnProtocolOpenVpn::terminateOpenVpn()
{
    m_terminating = true;
    m_openVpnPid = 0;
    m_managementServer->stopVPN();
    const auto start = std::chrono::steady_clock::now();
    auto scheduler = m_stateControl.scheduler();
    while (isOpenVPNProcessReallyRunning()) {
        std::this_thread::sleep_for(kTerminatePollInterval);
        // Due tasks must keep running here, because the wait may block the thread that would
        // otherwise run them. They can call back into this object before the loop ends.
        if (scheduler)
            scheduler->runDueTasksNow(false);
        if (std::chrono::steady_clock::now() - start > m_options.terminateLimit)
            break;
    }
    m_terminating = false;
}

bool VELVpnProtocolOpenVpn::isOpenVPNProcessReallyRunning()
{
    const int64_t pid = m_managementServer->openVpnPid();
    // Checked before the cast to pid_t: a value such as 4294967297, cut to 32 bits, would become 1
    // and point at an unrelated process.
    if (pid > INT_MAX) {
        OM::Log(OM::LogWarning, "isOpenVPNProcessReallyRunning") << "Invalid pid value";
        return false;
    }
    if (pid <= 0)
        return false;
    VELProcessInfo info;
    if (!resolveProcessInfo(info, static_cast<pid_t>(pid)))
        return false;
    // The pid may have been reused since openvpn ended, so the executable's path must still end in
    // "openvpn", whatever directory it lies in.
    if (!endsWith(info.path, "openvpn"))
        return false;
    // A connected management client is proof enough that openvpn runs, and it spares the signature
    // check on each round of the polling loop.
    if (m_managementServer->hasClient() && !m_managementServer->isSocketDisconnected())
        return true;
    // No live management connection vouches for it: only our signed openvpn
    // counts, not a process that took over the pid.
    return checkSignatureWithPath(info.path, m_managementServer->peerRequirement());
}
