// VELAgentPrivate::ConnectivityStatistics: connects that stay in
// "connecting" longer than the configured limit, counted once per connect
// request by kind, and reported once a day.
#include "engine/core/VELAgentPrivate.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELSettingsKeys.h"
#include "common/VELTimer.h"
#include "engine/core/PvpnAgent.h"

#include <algorithm>
#include <sstream>

namespace {
// A reconnect whose check runs this soon after a wake counts as a reconnect
// after sleep.
constexpr int64_t kAfterSleepWindowSecs = 180;
// The connecting time the limit leaves for the network itself.
constexpr int64_t kLimitMarginMs = 10000;
} // namespace

// The timer is created idle; startConnectivityCheckTimer gives it a callback and an interval.
VELAgentPrivate::ConnectivityStatistics::ConnectivityStatistics(VELAgentPrivate* owner)
    : mOwner(owner), mCheckTimer(std::make_unique<VELTimer>())
{
}

VELAgentPrivate::ConnectivityStatistics::~ConnectivityStatistics()
{
    if (mOwner->mAgent)
        mOwner->mAgent->scheduler()->cancelTasksOfOwner(this);
    // Stops the timer thread before the object it posts for goes away.
    mCheckTimer.reset();
}

// Turns the timer interval into the connecting time allowed, in whole seconds. An interval of
// 30000 ms gives 20 s. The max() keeps short intervals from going negative: 5000 is raised to
// 10000 and gives 0.
int64_t VELAgentPrivate::ConnectivityStatistics::limitSeconds(int64_t intervalMs)
{
    return (std::max(intervalMs, kLimitMarginMs) - kLimitMarginMs) / 1000;
}

void VELAgentPrivate::ConnectivityStatistics::startConnectivityCheckTimer()
{
    PvpnAgent* agent = mOwner->mAgent;
    if (!agent->isVpnConnecting()) {
        OMLOG(OM::LogTrace) << "Timer not started as not in connecting state";
        return;
    }
    // A running timer is left alone, so repeated address events during one connect do not restart
    // its interval.
    if (mCheckTimer->isRunning())
        return;
    OMLOG(OM::LogDebug) << "timer started";
    const int64_t interval = agent->settingsManager().getIntValue(VELSettingsKeys::kVpnConnectivityCheckInterval,
                                                                  VELSettingsDefaults::kVpnConnectivityCheckIntervalMs);
    // The callback holds its own shared reference, so the scheduler stays alive for as long as the
    // timer may post to it.
    std::shared_ptr<VEL::TaskScheduler> scheduler = agent->scheduler();
    // Fires on the timer's thread: it only queues the check.
    mCheckTimer->setCallback(
        [this, scheduler](void*) {
            // The check reads state that belongs to the agent, so it runs as a scheduler task.
            // Passing this object as the task's owner lets the destructor cancel a queued check.
            scheduler->postTask(std::make_unique<VEL::UniqueFuncTask>(
                                    "connectivitystatscheck",
                                    [this] {
                                        OM::Log(OM::LogDebug, "startConnectivityCheckTimer")
                                            << "async vpn connectivity stats check";
                                        handleVpnConnectivityStatisticsCheck();
                                    },
                                    this),
                                0);
            return false;
        },
        this, interval);
}

void VELAgentPrivate::ConnectivityStatistics::handleVpnConnectivityStatisticsCheck()
{
    PvpnAgent* agent = mOwner->mAgent;
    // One connect is counted at most once, however many checks run while it is still in progress.
    if (mIssueRecorded) {
        OMLOG(OM::LogDebug) << "issue already recorded";
        stopConnectivityCheckTimer();
        return;
    }
    // The state is tested again because the VPN may have connected or stopped between the timer
    // firing and this task running.
    if (!agent->isVpnConnecting()) {
        OMLOG(OM::LogDebug) << "VPN not in connecting state";
        return;
    }
    if (!mHasIpAddresses) {
        OMLOG(OM::LogDebug) << "No IP addresses at the moment";
        return;
    }
    if (mOwner->mSleepState) {
        OMLOG(OM::LogDebug) << "In sleep state, ignore";
        return;
    }
    // The scheduler's clock is the one that stamped the connect start.
    const int64_t now = agent->scheduler()->now();
    // Read once into a local, so the comparison and the subtraction below use the same value even
    // if another thread records a new resume.
    const int64_t resumeTime = mOwner->mResumeTime.load();
    const int64_t connectStart = mOwner->mConnectStartTime;
    int64_t elapsed = 0;
    int64_t sinceResume = -1;
    // Time spent asleep must not count as connecting time, so a wake after the connect start
    // becomes the new starting point. With a connect at 100 s, a wake at 500 s and now at 530 s,
    // the elapsed time is 30 s and not 430 s. The stamps are in microseconds, hence the division.
    if (resumeTime != 0 && resumeTime >= connectStart) {
        elapsed = (now - resumeTime) / 1000000;
        sinceResume = elapsed;
    } else if (connectStart == 0) {
        OMLOG(OM::LogDebug) << "No time to compare against";
        return;
    } else {
        elapsed = (now - connectStart) / 1000000;
    }

    const int64_t limit = limitSeconds(agent->settingsManager().getIntValue(
        VELSettingsKeys::kVpnConnectivityCheckInterval, VELSettingsDefaults::kVpnConnectivityCheckIntervalMs));
    OMLOG(OM::LogDebug) << "Has been in connecting state " << elapsed << " seconds (limit:" << limit
                        << ", since resume:" << sinceResume << ")";
    // Reaching the limit exactly is still acceptable: with a limit of 20, 20 seconds is not
    // counted and 21 is.
    if (elapsed <= limit)
        return;

    // sinceResume stays -1 when no wake followed the connect start, which rules this branch out.
    // Values from 1 to 179 count as after sleep; at 180 the reconnect falls into the plain group
    // below. A reconnect is tested before autoconnect, so it wins when both flags are set.
    if (mOwner->mReconnecting && sinceResume >= 1 && sinceResume < kAfterSleepWindowSecs) {
        OMLOG(OM::LogInfo) << "Detected reconnecting after sleep taking long";
        ++mReconnectsAfterSleep;
    } else if (mOwner->mReconnecting) {
        OMLOG(OM::LogInfo) << "Detected reconnecting taking long";
        ++mReconnects;
    } else if (mAutoConnecting) {
        OMLOG(OM::LogInfo) << "Detected autoconnecting taking long";
        ++mAutoConnects;
    } else {
        OMLOG(OM::LogInfo) << "Detected manual connecting taking long";
        ++mManualConnects;
    }
    mIssueRecorded = true;
    stopConnectivityCheckTimer();
}

// Stops only the timer. A check that is already queued still runs, which is why the handler tests
// the state for itself.
void VELAgentPrivate::ConnectivityStatistics::stopConnectivityCheckTimer()
{
    if (!mCheckTimer->isRunning())
        return;
    OMLOG(OM::LogDebug) << "timer stopped";
    mCheckTimer->stop();
}

bool VELAgentPrivate::ConnectivityStatistics::isCheckTimerRunning() const
{
    return mCheckTimer->isRunning();
}

// The flag is kept even when no connect is in progress and the timer therefore does not start, so
// a later check knows that addresses exist.
void VELAgentPrivate::ConnectivityStatistics::handleHasIpAddresses()
{
    OMLOG(OM::LogDebug) << "handleHasIpAddresses";
    mHasIpAddresses = true;
    startConnectivityCheckTimer();
}

// Without an address a slow connect says nothing about the VPN, so the measurement stops until
// addresses return.
void VELAgentPrivate::ConnectivityStatistics::handleNoIpAddresses()
{
    OMLOG(OM::LogDebug) << "handleNoIpAddresses";
    mHasIpAddresses = false;
    stopConnectivityCheckTimer();
}

// Writes nothing when all counters are zero. One manual connect and two reconnects give "mc:1,
// ac:0, rc:2, rs:0".
void VELAgentPrivate::ConnectivityStatistics::reportAndReset()
{
    if (mManualConnects == 0 && mAutoConnects == 0 && mReconnects == 0 && mReconnectsAfterSleep == 0)
        return;
    std::ostringstream line;
    line << "VpnConnectivityStats mc:" << mManualConnects << ", ac:" << mAutoConnects << ", rc:" << mReconnects
         << ", rs:" << mReconnectsAfterSleep;
    // The setting changes only the log level of the line, not its text or the reset that follows.
    const bool reporting = mOwner->mAgent->settingsManager().isVpnConnectivityReportingEnabled();
    OM::Log(reporting ? OM::LogError : OM::LogInfo, "handleVpnConnecitivtyStatisticsReporting") << line.str();
    // Only the counters are cleared. mIssueRecorded stays as it is, so a connect already counted
    // is not counted again in the next period.
    mManualConnects = 0;
    mAutoConnects = 0;
    mReconnects = 0;
    mReconnectsAfterSleep = 0;
}
