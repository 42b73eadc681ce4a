// VELAgentPrivate: the agent's companion object. It holds the state that
// the agent's connect logic keeps beside the VPN state: the throttle of too
// frequent connect attempts, the count of consecutive 113 failures, the
// sleep and health-after-connect flags, the captive-portal check marks, the
// connect timing of the connectivity statistics and the last known address
// list; and it mirrors the VPN state into the "CurrentVpnState" setting.
//
// Scheduler-thread state, except the two atomics, which the power callback
// on the main thread writes.
#pragma once

#include "common/VELBackoffDelay.h"
#include "engine/core/VELIpAddressInfo.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class SettingsManager;

class VELAgentPrivate {
public:
    explicit VELAgentPrivate(SettingsManager& settings);

    // The setting's text for a state; empty for an unknown one.
    static std::string vpnStateText(int state);
    // Writes the text only when it differs from the stored one.
    void updateVpnStateInSettings(int state);
    // "DefaultSite", or "NearestSite" when that is empty (may be empty too).
    std::string getCurrentSiteIdOrDefault();
    void setIsCaptivePortalCheckDone(bool done, bool failed);

    // Records a connect attempt at `nowMicros` and answers whether it came too
    // soon after the previous ones: at least mMaxConnectAttempts attempts
    // within mConnectAttemptWindowMs (the list is filled before the check, so
    // the tenth quick attempt is already throttled).
    bool recordTooFrequentConnectionAttempt(int64_t nowMicros);

    bool mAgentFlag = true;
    bool mCaptivePortalCheckDone = false;
    bool mCaptivePortalReason = false;
    int32_t mFailedCaptivePortalChecks = 0;
    std::atomic<bool> mSleepState{false};
    std::atomic<bool> mCheckHealthAfterConnect{false};
    VELBackoffDelay mConnectAttemptBackoff;
    std::deque<int64_t> mConnectAttempts; // microseconds, oldest first
    int64_t mMaxConnectAttempts = 10;
    int64_t mConnectAttemptWindowMs = 20000;
    int32_t mConsecutiveError113Count = 0;
    std::vector<VELIpAddressInfo> mAddresses;

    // Connectivity statistics of the current connect.
    int64_t mConnectStartTime = 0;
    bool mReconnecting = false;

private:
    SettingsManager& mSettings;
};
