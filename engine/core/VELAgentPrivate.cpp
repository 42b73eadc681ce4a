/*
 * Keeps connect-time state beside the agent and mirrors the VPN state into the settings as text.
 * An object built from settings alone has no agent, timer, statistics or address hooks; the
 * agent's constructor adds them on top. The hooks carry the result of updateAddressList into the
 * statistics. Connect attempts pass through a bounded list of timestamps, whose span decides the
 * throttle.
 */
#include "engine/core/VELAgentPrivate.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/VELCustomization.h"
#include "common/VELTimer.h"
#include "engine/core/PvpnAgent.h"
#include "common/VELSettingsKeys.h"

VELAgentPrivate::VELAgentPrivate(SettingsManager& settings) : mSettings(settings)
{
    mConnectAttemptBackoff.maximum = 20000;
    mConnectAttemptBackoff.step = 2000;
    mConnectAttemptBackoff.jitterLowerBound = 50;
    mConnectAttemptBackoff.jitterUpperBound = 2000;
}

VELAgentPrivate::VELAgentPrivate(PvpnAgent& agent, SettingsManager& settings) : VELAgentPrivate(settings)
{
    mAgent = &agent;
    mIsInHouseClient = isInHouseClientAppName();
    mConnectedCheckTimer = std::make_unique<VELTimer>();
    mStatistics = std::make_unique<ConnectivityStatistics>(this);
    // Both hooks dereference mStatistics unchecked, so it is created first and they must not run
    // once the destructor has reset it.
    mHandleHasIpAddresses = [this] { mStatistics->handleHasIpAddresses(); };
    mHandleNoIpAddresses = [this] { mStatistics->handleNoIpAddresses(); };
}

VELAgentPrivate::~VELAgentPrivate()
{
    // Null after the settings-only constructor, which has no scheduler to ask.
    if (mAgent)
        mAgent->scheduler()->cancelTasksOfOwner(this);
    // The statistics' timer and the connected-check timer post tasks from
    // their own threads: both stop before the objects they serve go.
    mStatistics.reset();
    mConnectedCheckTimer.reset();
}

std::string VELAgentPrivate::vpnStateText(VELVpnState state)
{
    switch (state) {
    case VELVpnState::VpnError:
        return "error_occurred";
    case VELVpnState::VpnNotStarted:
        return "not_started";
    case VELVpnState::VpnConnecting:
        return "connecting";
    case VELVpnState::VpnOff:
        return "off";
    case VELVpnState::VpnConnected:
        return "connected";
    }
    // Reached only by a value outside the five cases above.
    return std::string();
}

void VELAgentPrivate::updateVpnStateInSettings(VELVpnState state)
{
    const std::string text = vpnStateText(state);
    // A missing setting reads as empty, so the first known state is always written.
    if (mSettings.getStringValue(VELSettingsKeys::kCurrentVpnState, std::string()) == text)
        return;
    OMLOG(OM::LogInfo) << "update vpn state in settings:" << text;
    mSettings.setStringValue(VELSettingsKeys::kCurrentVpnState, text);
}

std::string VELAgentPrivate::getCurrentSiteIdOrDefault()
{
    const std::string current = mSettings.getStringValue(VELSettingsKeys::kDefaultSite, std::string());
    if (!current.empty()) {
        OMLOG(OM::LogDebug) << "Using current site id:" << current;
        return current;
    }
    const std::string nearest = mSettings.getStringValue(VELSettingsKeys::kNearestSite, std::string());
    OMLOG(OM::LogDebug) << "Using nearest site id:" << nearest;
    return nearest;
}

void VELAgentPrivate::setIsCaptivePortalCheckDone(bool done, bool failed)
{
    OMLOG(OM::LogDebug) << "is captive check done:" << (done ? "yes" : "no") << ", failed:" << (failed ? "yes" : "no");
    mCaptivePortalCheckDone = done;
    // Counts failures in a row: two failed calls give 2, and the next call without failure returns
    // it to 0, whatever `done` says.
    if (failed)
        ++mFailedCaptivePortalChecks;
    else
        mFailedCaptivePortalChecks = 0;
}

bool VELAgentPrivate::recordTooFrequentConnectionAttempt(int64_t nowMicros)
{
    // Dropping the oldest entry keeps at most mMaxConnectAttempts, so front to back spans exactly
    // the latest ten by default. Throttled attempts are recorded too.
    if (static_cast<int64_t>(mConnectAttempts.size()) >= mMaxConnectAttempts)
        mConnectAttempts.pop_front();
    mConnectAttempts.push_back(nowMicros);
    if (static_cast<int64_t>(mConnectAttempts.size()) < mMaxConnectAttempts)
        return false;
    // Ten attempts 1 s apart span 9000 ms, below 20000, and are throttled; 3 s apart they span
    // 27000 ms and pass.
    const int64_t spanMs = (mConnectAttempts.back() - mConnectAttempts.front()) / 1000;
    return spanMs > 0 && spanMs < mConnectAttemptWindowMs;
}
