// PvpnAgent: sleep and wake, the telemetry listener hand-over and the
// periodic checks while connected (including the user switch that stops
// the protection log).
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELStringUtil.h"
#include "engine/core/VELAgentPrivate.h"
#include "platform/session/ConsoleUser.h"

namespace {
constexpr int64_t kReconnectAfterWakeMs = 15000;

std::mutex g_consoleMutex;
std::function<std::string()> g_consoleUserSource;
// The console user seen when the protection log was last found running;
// kept for the life of the process.
std::string g_rememberedConsoleUser;

std::string currentConsoleUser()
{
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        source = g_consoleUserSource;
    }
    std::string name = source ? source() : ConsoleUser::current();
    // The login screen's own account stands for "no one logged in".
    if (name == "loginwindow")
        name.clear();
    return name;
}

} // namespace

void PvpnAgent::setConsoleUserSource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    g_consoleUserSource = std::move(source);
    g_rememberedConsoleUser.clear();
}

void PvpnAgent::handlePowerEvent(PowerEvent event)
{
    switch (event) {
    case PowerEvent::WillSleep:
        OM::Log(OM::LogDebug, "omvpnPowerCallback") << "System will sleep";
        handleSystemWillSleep();
        break;
    case PowerEvent::CanceledSleep:
        OM::Log(OM::LogDebug, "omvpnPowerCallback") << "System canceled going to sleep";
        handleSystemPoweredOn();
        break;
    case PowerEvent::PoweredOn:
        OM::Log(OM::LogDebug, "omvpnPowerCallback") << "System has powered on";
        handleSystemPoweredOn();
        break;
    }
}

void PvpnAgent::handleSystemWillSleep()
{
    std::lock_guard<std::recursive_mutex> lock(mPowerMutex);
    if (mShuttingDown)
        return;
    const bool wasSleeping = d->mSleepState.load();
    d->setIsSleepState(true);
    if (!wasSleeping)
        handleSleepStateChangeAsync();
}

void PvpnAgent::handleSystemPoweredOn()
{
    std::lock_guard<std::recursive_mutex> lock(mPowerMutex);
    if (mShuttingDown)
        return;
    const bool wasSleeping = d->mSleepState.load();
    d->setIsSleepState(false);
    if (!wasSleeping)
        return;
    // Work that fell due during the sleep gets a grace period instead of
    // running all at once while the network is still coming back.
    mScheduler->Recalculate(kWakeRetimeMarginMs);
    handleSleepStateChangeAsync();
}

void PvpnAgent::handleSleepStateChangeAsync()
{
    mScheduler->postTask(
        std::make_unique<VEL::UniqueFuncTask>("sleepstatechange", [this] { handleSleepStateChange(); }, this));
}

void PvpnAgent::handleSleepStateChange()
{
    const bool sleeping = d->mSleepState.load();
    OMLOG(OM::LogInfo) << "async handle sleep state change";
    OMLOG(OM::LogInfo) << "current is sleep state:" << yesNo(sleeping);
    if (sleeping) {
        mNetworkChecks.cancelRoutingCheck();
    } else if (mDelayedConnectingPending && !mShuttingDown) {
        OMLOG(OM::LogInfo) << "Reset current IP addresses due resume from sleep";
        d->updateAddressList(getCurrentIpAddresses(), true);
        startDelayedConnectingTimer(kReconnectAfterWakeMs);
    }
    if (!mShuttingDown)
        currentVpnProtocol().handleSleepStateChange(sleeping);
}

void PvpnAgent::telemetryListenerUpdated()
{
    if (mShuttingDown)
        return;
    OMLOG(OM::LogInfo) << "Telemetry listener updated";
    mScheduler->postTaskReplacing(std::make_unique<VEL::UniqueFuncTask>(
        "telemetryupdated",
        [this] {
            if (mShuttingDown)
                return;
            OMLOG(OM::LogInfo) << "Handling update of telemetry listener";
            currentVpnProtocol().handleTelemetryListenerUpdated();
        },
        this));
}

void PvpnAgent::timerChecksWhileConnected()
{
    auto forgetUser = [] {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        g_rememberedConsoleUser.clear();
    };
    if (!isVpnConnectingOrConnected()) {
        // Nothing to check until the next connect, which starts the timer
        // again.
        d->stopTaveloConnectedCheckTimer();
        forgetUser();
        return;
    }
    OMLOG(OM::LogDebug) << "connected check";
    if (isVpnConnected())
        currentVpnProtocol().handleConnectedStatePeriodicOperations();
    if (mCollaborators.provisioning->protectionLogEnabledSetting() != "on") {
        forgetUser();
        return;
    }
    std::string remembered;
    {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        remembered = g_rememberedConsoleUser;
    }
    if (remembered.empty()) {
        remembered = currentConsoleUser();
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        g_rememberedConsoleUser = remembered;
    }
    const std::string now = currentConsoleUser();
    // The remembered user stays: the log is stopped on every tick until that
    // user is back at the console or the log setting changes.
    if (!remembered.empty() && !now.empty() && remembered != now) {
        OMLOG(OM::LogInfo) << "Stopping protection log because of user switch";
        mCollaborators.provisioning->stopCurrentProtectionLog();
    }
}
