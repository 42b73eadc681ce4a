// PvpnAgent: connect, automatic reconnect with back-off, delayed connect and
// disconnect. Every delay is a scheduler task; nothing here blocks.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/VELAgentPrivate.h"
#include "ipc/VELIpcEventMessages.h"

#include <algorithm>

namespace {
// Takes the next delay and moves the record on to the following attempt
// (wrapping back to 1, never to 0).
int64_t takeNextDelay(VELBackoffDelay& backoff)
{
    // The delay is read before the counter moves, so a record at attempt 1 returns the delay for
    // attempt 1 and is left at attempt 2.
    const int64_t delay = backoff.delay();
    if (++backoff.attemptCount == 0)
        backoff.attemptCount = 1;
    return delay;
}
} // namespace

// Returns true only when the protocol took the connect call. False does not always mean off: a
// delayed start or a queued retry also returns false, with the state at Connecting.
bool PvpnAgent::startVpn()
{
    if (mShuttingDown) {
        OMLOG(OM::LogInfo) << "Shutting down";
        setVpnState(kVpnStateOff);
        return false;
    }
    if (mManuallyTurnedOff) {
        OMLOG(OM::LogInfo) << "User stopped vpn";
        setVpnState(kVpnStateOff);
        return false;
    }
    updateCurrentIpAddresses();
    if (mSites.currentSite().id.empty()) {
        notifyError(kErrorNoCurrentSite);
        setVpnState(kVpnStateOff);
        return false;
    }
    const auto& addresses = d->mAddresses;
    // none_of is also true for an empty list, so having no address at all waits just like having
    // only link-local ones. One other address is enough to go on.
    if (std::none_of(addresses.begin(), addresses.end(), [](const VELIpAddressInfo& a) { return !a.isLinkLocal(); })) {
        OMLOG(OM::LogInfo) << "Delaying connecting as not having valid IP addresses yet";
        // The timer calls startVpn again, so this check repeats about every 10 seconds until an
        // address turns up, without using up an automatic retry.
        setDelayedVpnConnecting(10000);
        return false;
    }
    setVpnState(kVpnStateConnecting);

    if (d->recordTooFrequentConnectionAttempt(mScheduler->now())) {
        OM::Log(OM::LogInfo, "recordTooFrequentConnectionAttempt") << "too frequent connection attempted";
        // This back-off is separate from mAutoRetryBackoff. It moves on even when the delay is
        // zero, in which case the connection goes ahead at once.
        const int64_t delay = takeNextDelay(d->mConnectAttemptBackoff);
        if (delay > 0) {
            OMLOG(OM::LogInfo) << "Delaying connecting due too frequent attempt by " << delay << " msecs";
            setDelayedVpnConnecting(delay);
            return false;
        }
    }

    IVELVpnProtocolBase& protocol = currentVpnProtocol();
    if (protocol.connectVpn(mSites.currentSite(), mCollaborators.provisioning->ipsecLocalIdentifier()))
        return true;
    if (protocol.getProtocolType() == IVELVpnProtocolBase::kTypeIkev2)
        OMLOG(OM::LogDebug) << "Is omvpn-ike-agent running? If running, Did the user click Don't Allow? Please check "
                               "the NEIKEv2Provider and other logs in Console";
    // Queued instead of called directly, because tryVpnReconnect may call startVpn at once.
    // Repeated failures would otherwise nest ever deeper on the stack.
    vpnReconnectAsync();
    return false;
}

void PvpnAgent::vpnReconnectAsync()
{
    mScheduler->postTask(std::make_unique<VEL::UniqueFuncTask>(
        "vpnreconnectasync",
        [this] {
            OMLOG(OM::LogInfo) << "async vpn reconnect";
            OMLOG(OM::LogInfo) << "vpnReconnect";
            tryVpnReconnect(kErrorConnectCallFailed);
        },
        this));
}

// True means a retry was started or scheduled, not that it worked, since the result of startVpn is
// ignored. False means either that the request was ignored, leaving the state alone, or that
// giveUpReconnect turned the VPN off.
bool PvpnAgent::tryVpnReconnect(int errorCode)
{
    IVELVpnProtocolBase& protocol = currentVpnProtocol();
    if (!protocol.canStartVpn()) {
        OMLOG(OM::LogWarning) << "Other VPN start operation already ongoing, ignore this";
        return false;
    }
    if (mManuallyTurnedOff) {
        OMLOG(OM::LogInfo) << "User stopped VPN, ignore this";
        return false;
    }
    if (errorCode == kErrorMissingData || errorCode == kErrorFatalConnect)
        return giveUpReconnect(errorCode);
    // The count is compared before it is raised: from 0, the first four such errors see 0 to 3 and
    // may retry, the fifth sees 4 and gives up. Other errors leave the count unchanged.
    if (errorCode == kErrorRepeatedConnect && d->mConsecutiveError113Count++ >= 4)
        return giveUpReconnect(errorCode);
    if (!protocol.canStartVpn()) {
        OMLOG(OM::LogWarning) << "VPN is starting. We should not be here!";
        return giveUpReconnect(errorCode);
    }
    if (isManuallyTurnedOff() || isShuttingDown())
        return giveUpReconnect(errorCode);

    const int32_t budget = mSettings.getIntValue(VELSettingsKeys::kMaxVpnAutoRetries,
                                                 VELSettingsDefaults::kMaxVpnAutoRetries);
    // With a budget of 3, counts 0, 1 and 2 pass and the fourth call gives up. When
    // useKillSwitchByDefault() is true the budget is not applied and retries go on.
    if (mAutoRetryCount >= budget && !mSettings.useKillSwitchByDefault())
        return giveUpReconnect(errorCode);
    ++mAutoRetryCount;
    OMLOG(OM::LogInfo) << "retry " << mAutoRetryCount;

    int64_t delay = 0;
    // The count already includes this retry. If the protocol allows 2, retries 1 and 2 skip the
    // back-off and retry 3 is the first to take a delay from it.
    if (mAutoRetryCount > protocol.getMaxAutoRetries()) {
        delay = takeNextDelay(mAutoRetryBackoff);
    } else if (!mCollaborators.killswitch->hasAllowedAddresses()) {
        OMLOG(OM::LogInfo) << "Delay autoretry due DNS issues";
        delay = 5000;
    }
    // Sleep replaces the delay chosen above and does not add to it, though a back-off step taken
    // there stays used.
    if (d->mSleepState) {
        OMLOG(OM::LogInfo) << "Delay start due sleep state";
        delay = kSleepRetryDelayMs;
    }
    if (delay <= 0) {
        startVpn();
    } else {
        OMLOG(OM::LogInfo) << "Delaying VPN autoretry by:" << delay << " msecs";
        protocol.ensureFullyDisconnected();
        setDelayedVpnConnecting(delay);
    }
    checkCaptivePortalIfNeeded(0);
    return true;
}

// Returns false in every case so that tryVpnReconnect can return the call directly. Error code 0
// turns the VPN off without notifying anyone.
bool PvpnAgent::giveUpReconnect(int errorCode)
{
    OMLOG(OM::LogInfo) << "Autoretry was not possible, turn off VPN";
    if (errorCode != 0)
        notifyError(errorCode);
    setVpnState(kVpnStateOff);
    return false;
}

// Resets only the retry count and its back-off. The repeated-connect error count and the back-off
// for too frequent attempts keep their values.
void PvpnAgent::resetAutoRetries()
{
    mAutoRetryCount = 0;
    mAutoRetryBackoff.attemptCount = 1;
}

// Unlike setDelayedVpnConnecting, this sets neither the Connecting state nor
// mSettingDelayedConnecting. It gives the wait a fresh retry budget.
void PvpnAgent::restartDelayedConnecting(int64_t delayMs)
{
    resetAutoRetries();
    startDelayedConnectingTimer(delayMs);
}

void PvpnAgent::setDelayedVpnConnecting(int64_t delayMs)
{
    OMLOG(OM::LogInfo) << "connect after (msecs):" << delayMs;
    // The flag is up only during the two calls below, so code they run directly can tell this
    // Connecting state from a real connection attempt.
    mSettingDelayedConnecting = true;
    setVpnState(kVpnStateConnecting);
    startDelayedConnectingTimer(delayMs);
    mSettingDelayedConnecting = false;
}

void PvpnAgent::startDelayedConnectingTimer(int64_t delayMs)
{
    OMLOG(OM::LogInfo) << "start delayed connecting timer:" << delayMs;
    mDelayedConnectingPending = true;
    // Replacing by task name keeps one timer at most: a second request drops the earlier wait and
    // starts its own delay.
    mScheduler->postTaskReplacing(std::make_unique<VEL::UniqueFuncTask>(
                                      "delayedconnecting",
                                      [this] {
                                          // Cleared before startVpn, which may set a new delay and
                                          // raise the flag again. Clearing it afterwards would
                                          // make stopDelayedConnecting overlook that new timer.
                                          mDelayedConnectingPending = false;
                                          OMLOG(OM::LogInfo) << "starting via timer";
                                          startVpn();
                                      },
                                      this),
                                  delayMs);
}

void PvpnAgent::stopDelayedConnecting()
{
    if (!mDelayedConnectingPending)
        return;
    OMLOG(OM::LogInfo) << "stop delayed connecting";
    mDelayedConnectingPending = false;
    // The name must match the one posted in startDelayedConnectingTimer, or the waiting start
    // would still fire.
    mScheduler->cancelTasks("delayedconnecting", 1);
}

// The state goes to Off even when the protocol reports a failed disconnect; the failure is only
// logged.
void PvpnAgent::disconnectVpn()
{
    OMLOG(OM::LogInfo) << "disconnectVpn";
    if (currentVpnProtocol().disconnectVpn())
        OMLOG(OM::LogInfo) << "Disconnect done";
    else
        OMLOG(OM::LogWarning) << "Disconnect done with failure";
    setVpnState(kVpnStateOff);
}
