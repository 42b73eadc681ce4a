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
#include "engine/core/IVELCaptivePortalDetection.h"
#include "engine/protocols/VELIpAddressInfo.h"
#include "engine/protocols/VELVpnState.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PvpnAgent;
class SettingsManager;
class VELTimer;
struct VELClientInitializationParams;

class VELAgentPrivate {
public:
    explicit VELAgentPrivate(SettingsManager& settings);
    // The agent's own companion: post-start, background work and statistics
    // need the agent (its scheduler, state queries and operations).
    VELAgentPrivate(PvpnAgent& agent, SettingsManager& settings);
    ~VELAgentPrivate();
    VELAgentPrivate(const VELAgentPrivate&) = delete;
    VELAgentPrivate& operator=(const VELAgentPrivate&) = delete;

    // The setting's text for a state; empty for an unknown one.
    static std::string vpnStateText(VELVpnState state);
    // Writes the text only when it differs from the stored one.
    void updateVpnStateInSettings(VELVpnState state);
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

    // Sleep state, address list and captive-portal checks.
    // Releases a running captive-portal check (its result is then dropped).
    void stopCaptivePortalCheck();
    // Records a change of the host's sleep state; going to sleep marks the
    // next connect for a health check, waking records the wake time.
    void setIsSleepState(bool sleeping);
    // Stores the list (logging each entry when asked) and tells the
    // connectivity statistics whether usable addresses exist.
    void updateAddressList(const std::vector<VELIpAddressInfo>& addresses, bool logEntries);
    static bool hasUsableAddress(const std::vector<VELIpAddressInfo>& addresses);
    std::shared_ptr<IVELCaptivePortalDetection> mCaptivePortalDetection;
    bool mCaptivePortalHttpSessionReady = false;
    // Wall-clock microseconds of the last wake-up, 0 before any.
    std::atomic<int64_t> mResumeTime{0};
    // The connectivity statistics' hooks for usable and no usable addresses.
    std::function<void()> mHandleHasIpAddresses;
    std::function<void()> mHandleNoIpAddresses;

    // Client requests: finishes or refreshes the provisioning set-up and
    // starts the background work; false when that failed.
    bool handlePostStart(const VELClientInitializationParams& params);
    // Set for the maker's own client builds, which may connect at start.
    bool mIsInHouseClient = false;
    // The user left the VPN on when the engine last ran in this boot and has
    // not acted since: the automatic connection resumes it once.
    bool mResumePending = false;

    // Connectivity statistics of the current connect.
    int64_t mConnectStartTime = 0;
    bool mReconnecting = false;

    // Post-start, the background update, the connected check and the
    // connectivity statistics.
    // Counts connecting phases that take too long, by kind of connect. The
    // one-shot check timer runs on its own thread and only queues the check
    // as a scheduler task; everything else runs on the scheduler thread.
    class ConnectivityStatistics {
    public:
        explicit ConnectivityStatistics(VELAgentPrivate* owner);
        virtual ~ConnectivityStatistics();
        ConnectivityStatistics(const ConnectivityStatistics&) = delete;
        ConnectivityStatistics& operator=(const ConnectivityStatistics&) = delete;

        void startConnectivityCheckTimer();
        void handleVpnConnectivityStatisticsCheck();
        void stopConnectivityCheckTimer();
        bool isCheckTimerRunning() const;
        void handleHasIpAddresses();
        void handleNoIpAddresses();
        // The daily report: one line with the four counters (error level when
        // connectivity reporting is on), then all four back to 0. Nothing
        // when all are 0.
        void reportAndReset();
        // The connectivity-check limit in seconds for an interval in ms.
        static int64_t limitSeconds(int64_t intervalMs);

        VELAgentPrivate* const mOwner;
        int32_t mManualConnects = 0;
        int32_t mAutoConnects = 0;
        int32_t mReconnects = 0;
        int32_t mReconnectsAfterSleep = 0;
        bool mHasIpAddresses = false;
        bool mAutoConnecting = false;
        bool mIssueRecorded = false;

    private:
        std::unique_ptr<VELTimer> mCheckTimer;
    };

    // Re-queues the "backgroundupdate" task 24 hours ahead.
    void initPeriodicBackgroundUpdate();
    void doPeriodicBackgroundUpdate();
    // The repeating 7-second timer that queues "connectedcheck".
    void startTaveloConnectedCheckTimer();
    void stopTaveloConnectedCheckTimer();
    bool isConnectedCheckTimerRunning() const;
    // Statistics steps of a user disconnect, a user connect and the automatic
    // start.
    void handleUiDisconnectVpn();
    void handleUiConnectVpn();
    void handleAutoConnectVpn();

    static constexpr int64_t kBackgroundUpdateIntervalMs = 86400000;
    static constexpr int64_t kConnectedCheckPeriodMs = 7000;
    PvpnAgent* mAgent = nullptr;
    bool mBackgroundTasksStarted = false;
    bool mAutostartChecked = false;
    bool mUpdateCallbackRegistered = false;
    bool mNetworkObserverStarted = false;
    std::unique_ptr<VELTimer> mConnectedCheckTimer;
    std::unique_ptr<ConnectivityStatistics> mStatistics;

private:
    SettingsManager& mSettings;
};
