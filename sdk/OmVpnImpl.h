// OmVpnImpl: the SDK's one implementation object behind OmVpnSDK::OmVpn and
// OmVpnSDK::OmVpnPrivate. It opens the channel and sends the init request,
// sends the client's requests (queuing the few that may wait for the
// channel), keeps the mirror of the engine's state that the getters read,
// and turns engine events into callbacks.
//
// When the engine's connection is lost, the connection status becomes
// unknown at once (the engine's state is no longer known) and the SDK
// connects again on its own (OmVpnReconnector); the engine's first status
// on the new connection then reports its real state. Only when the engine
// stays out of reach is error 3 (the service must be restarted) reported.
// A stop of the client's own (uninitialize) ends the reconnection.
//
// Every public method runs under the SDK's API lock (the facade takes it;
// the event dispatch takes it too), except retryInitialization, which the
// client calls from its onInitializationFailed handling. The site-list lock
// and the request-queue lock are taken under the API lock, never the
// reverse. The queue's send thread and the poller thread take neither the
// API lock nor the site-list lock.
//
// Time for the throttles comes from a steady clock that tests replace.
#pragma once

#include "sdk/OmVpnCallbacks.h"
#include "sdk/OmVpnClock.h"
#include "sdk/OmVpnIpcData.h"
#include "sdk/OmVpnReconnector.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace OmVpnSDK {
class SiteList;
class SiteGroupList;
class NetworkInfoList;
class VpnBypassAppsList;
class Site;
} // namespace OmVpnSDK

class VELIpcMessageBase;
class OmVpnPoller;

class OmVpnImpl : public OmVpnSDK::IRetryProvider {
public:
    static constexpr size_t kMaxQueuedRequests = 20;
    static constexpr size_t kMaxPendingStatusRequests = 5;

    static OmVpnImpl& instance();

    // Lifecycle.
    bool initialize(const char* userAgent, const char* language, const char* backendUrl, const char* backendCaPem);
    int initializationErrorReason() const { return m_initErrorReason; }
    void uninitialize();
    bool retryInitialization() override;
    bool isIpcInitialized() const { return m_ipcInitialized; }
    // Ends the SDK as the process exits, once: events are dropped from now
    // on and every thread of the SDK is joined, before the program's
    // statics go. Runs when the main thread leaves main after it
    // initialised the SDK, else from an exit handler, and last from this
    // object's destructor.
    void endAtExit();

    // Requests.
    bool setVpnEnabled(bool enabled);
    bool setCurrentLanguage(const char* language);
    bool setTrackingProtectionEnabled(bool enabled);
    bool setBrowsingProtectionEnabled(bool enabled);
    bool setTrackingProtectionHttpsMode(int mode);
    bool setBrowsingProtectionHttpsMode(int mode);
    bool setAutomaticSiteSelectionEnabled(bool enabled);
    bool setKillswitchEnabled(bool enabled);
    bool setTemporarilyLoweredProtection(bool enabled);
    bool setConnectAtStartup(bool enabled);
    bool setCurrentSite(const char* siteId);
    bool setVpnProtocol(int protocol);
    bool setTrustedNetwork(const char* networkId, bool trusted);
    bool saveProtocolConfiguration(int protocol);
    bool setServerConfiguration(const char* backendUrl, const char* backendCaPem);
    OmVpnSDK::NetworkInfoList* getNetworkInfoList();
    bool getProtocolStatus(int protocol, OmVpnSDK::ProtocolStatus& out);
    bool requestStatusFromServer(OmVpnSDK::NetworkRequestCallback* callback);
    bool getSiteFlag(const char* flagId, const char* filePath);
    bool bringOtherUiInstanceToForeground();
    bool acknowledgeBackendMessageAsSeen(const std::string& motdId, bool systemNotificationShown);
    bool acknowledgeClientMessage(OmVpnSDK::ClientMessage* message);
    void setAppForegroundState(bool foreground);

    // Mirror getters.
    bool isVpnEnabled() const { return m_vpnEnabled; }
    int getVpnConnectionStatus() const { return m_connectionStatus; }
    bool isTrackingProtectionEnabled() const { return m_trackingProtection; }
    bool isBrowsingProtectionEnabled() const { return m_browsingProtection; }
    int getTrackingProtectionHttpsMode() const { return m_trackingHttpsMode; }
    int getBrowsingProtectionHttpsMode() const { return m_browsingHttpsMode; }
    bool isKillswitchEnabled() const { return m_killswitch; }
    bool isTemporarilyLoweredProtectionEnabled() const { return m_loweredProtection; }
    bool isAutomaticSiteSelectionEnabled() const { return m_automaticSiteSelection; }
    bool isConnectAtStartupEnabled() const { return m_connectAtStartup; }
    bool isDeviceRestartRequired() const { return m_deviceRestartRequired; }
    uint64_t getVpnByteCount() const { return m_byteCount; }
    const OmVpnSDK::ProtectionFeatureStatistics* getProtectionFeatureStatistics() const { return m_statistics.get(); }
    int getVpnProtocol() const { return m_vpnProtocol; }
    int getNumberOfSupportedVpnProtocols() const;
    bool getSupportedVpnProtocols(OmVpnSDK::VpnProtocol* out, int& count) const;
    OmVpnSDK::Site* getCurrentSite();
    OmVpnSDK::Site* getDefaultSite();
    OmVpnSDK::SiteList* getAllSites();
    OmVpnSDK::SiteGroupList* getSiteGroups();
    OmVpnSDK::VpnBypassAppsList* getVpnBypassApps();
    bool isConflictingVpnAppInstalled();
    bool isConflictingVpnAppActive();

    // Callback lists.
    void registerStatusCallback(OmVpnSDK::IVpnStatusCallback& callback);
    void unregisterStatusCallback(OmVpnSDK::IVpnStatusCallback& callback);
    void registerErrorCallback(OmVpnSDK::IVpnErrorCallback& callback);
    void unregisterErrorCallback(OmVpnSDK::IVpnErrorCallback& callback);
    void registerBackendMessageCallback(OmVpnSDK::IVpnBackendMessageCallback& callback);
    void unregisterBackendMessageCallback(OmVpnSDK::IVpnBackendMessageCallback& callback);
    bool registerTelemetryCallback(OmVpnSDK::ITelemetryCallback& callback);
    void unregisterTelemetryCallback(OmVpnSDK::ITelemetryCallback& callback);
    void registerCaptivePortalDetectionCallback(OmVpnSDK::ICaptivePortalDetectionCallback& callback);
    void unregisterCaptivePortalDetectionCallback(OmVpnSDK::ICaptivePortalDetectionCallback& callback);

    // The private channel's operations.
    void addPrivateCallbacks(OmVpnSDK::IOmVpnPrivateCallbacks* callbacks);
    bool removePrivateCallbacks(OmVpnSDK::IOmVpnPrivateCallbacks* callbacks);
    void routeErrorThroughPrivateSdk(int code);
    void refreshClientStatus();
    void setBackendMessageSystemNotificationShown(OmVpnSDK::ClientMessage* message);
    const char* getClientIpcId();
    void enableTestMode();

    // Event dispatch: true when the event was handled.
    bool handleSdkCallback(const OmVpnSDK::OmVpnIpcData& buffer);
    // The channel's hand-off: the dispatch, then the private callbacks for
    // what it did not handle.
    void deliverEvent(const OmVpnSDK::OmVpnIpcData& buffer);

    // The poller's work.
    void handleForcedClientStatus();
    void handlePeriodicClientStatus(bool waitTimedOut);

    // Tests: the clock of the throttles and the poller.
    // Set before the poller starts; null restores the steady clock.
    void setClockForTesting(std::shared_ptr<OmVpnClock> clock);
    // The reconnection's timing, for the next loss; tests shorten it.
    void setReconnectTimingForTesting(const OmVpnReconnector::Timing& timing);
    // True while the SDK tries to reach an engine it lost; the tries so far.
    bool isReconnectingForTesting() const;
    uint64_t reconnectAttemptsForTesting() const;
    std::chrono::steady_clock::time_point now() const;
    OmVpnPoller* pollerForTesting() { return m_poller.get(); }
    size_t queuedRequestCountForTesting();

    OmVpnImpl(const OmVpnImpl&) = delete;
    OmVpnImpl& operator=(const OmVpnImpl&) = delete;

private:
    struct QueuedError {
        int code;
        bool initFailure;
        bool restartRequired;
    };
    struct PendingStatusRequest {
        std::string id;
        OmVpnSDK::NetworkRequestCallback* callback;
    };

    OmVpnImpl();
    ~OmVpnImpl() override;

    void initLogging();
    void armExitHandling();
    bool doInit(bool force);
    void stopSequence(bool stopChannel);
    std::string resolveAppUserAgent() const;
    // Sends a type 1 request built by `build`; false when it cannot be built
    // or the engine did not take it.
    bool sendSimple(const std::function<bool(OmVpnSDK::OmVpnIpcData&)>& build);
    std::unique_ptr<OmVpnSDK::OmVpnIpcData> sendDirect(const std::function<bool(OmVpnSDK::OmVpnIpcData&)>& build);
    void queueOrSendRequest(std::unique_ptr<OmVpnSDK::OmVpnIpcData> request);
    void startSendThread();
    void asyncSendThreadFunc();

    // The engine's loss and the way back (OmVpnImplReconnect.cpp).
    void handleEngineLost();
    bool reconnectToEngine(const OmVpnReconnector& reconnector);
    void reportEngineUnreachable(const OmVpnReconnector& reconnector);
    void stopReconnecting();

    // Dispatch and mirror.
    void handleServiceStatus(const VELIpcMessageBase& message);
    bool handleIpcError(int error, int hasSiteList);
    bool notifyError(int code, bool initFailure, bool restartRequired);
    void handleBackendMessage(const VELIpcMessageBase& message);
    void deliverBackendMessage(const std::shared_ptr<OmVpnSDK::ClientMessage>& message, bool isError);
    void handleRequestCompleted(const std::string& requestId, int error, int httpCode);
    void handleSiteFlagUpdated(const VELIpcMessageBase& message);
    void handleTelemetryEvent(const VELIpcMessageBase& message);
    void handleProtocolSavingResult(const VELIpcMessageBase& message);
    void notifyCaptivePortalDetected();
    void notifySiteFlag(bool succeeded, const std::string& flagId, const std::string& path);

    void setCurrentTrackingProtectionState(bool enabled);
    void setCurrentBrowsingProtectionState(bool enabled);
    void setCurrentTrackingProtectionHttpsMode(int mode);
    void setCurrentBrowsingProtectionHttpsMode(int mode);
    void setCurrentKillswitchState(bool enabled);
    void setCurrentLoweredProtectionState(bool enabled);
    void setCurrentAutomaticSelectionState(bool enabled);
    void setCurrentConnectAtStartupState(bool enabled);
    void setVpnByteCount(uint64_t bytes);
    void setProtectionStatistics(int64_t sitesBlocked, int64_t trackingBlocked);
    void setCurrentVpnEnabledState(bool enabled, bool force);
    void setCurrentVpnState(int state, bool force);
    void updateDeviceRestartRequired(bool required, bool force);
    void updateVpnProtocols(int current, std::vector<int> list);
    void updateBypassApps(bool supported, const std::vector<std::string>& identifiers);
    void updateCurrentSite(const std::string& id);
    void updateSiteList(const VELIpcMessageBase& message);

    // Calls `f` on each callback of `list` that was registered when the
    // delivery began and still is when its turn comes: a callback may
    // unregister (and delete) another one, or itself, from inside a
    // delivery, and is then never called again. One registered twice (the
    // private list allows it) is called twice. Runs under the API lock, so
    // an unregistration on another thread waits for the delivery instead.
    template <class T, class F>
    static void forEachRegistered(const std::vector<T*>& list, F&& f)
    {
        const std::vector<T*> snapshot = list;
        for (T* callback : snapshot)
            if (std::find(list.begin(), list.end(), callback) != list.end())
                f(*callback);
    }
    template <class F>
    void forEachStatus(F&& f)
    {
        forEachRegistered(m_statusCallbacks, std::forward<F>(f));
    }

    std::atomic<bool> m_ended{false};
    bool m_exitHandlerRegistered = false;
    // Set (under the API lock) while the stop sequence stops the channel.
    bool m_stoppingChannel = false;

    // Initialization.
    // Read by the poller thread too.
    std::atomic<bool> m_ipcInitialized{false};
    bool m_initSent = false;
    int m_initErrorReason = 0;
    bool m_initFailureNotified = false;
    bool m_loggingSetUp = false;
    bool m_pendingTelemetryRegistration = false;
    bool m_ownLogSink = false;
    std::string m_language;
    std::string m_userAgent;
    std::string m_backendUrl;
    std::string m_backendCaPem;

    std::vector<OmVpnSDK::IVpnStatusCallback*> m_statusCallbacks;
    std::vector<OmVpnSDK::IVpnErrorCallback*> m_errorCallbacks;
    std::vector<OmVpnSDK::IVpnBackendMessageCallback*> m_backendMessageCallbacks;
    std::vector<OmVpnSDK::ITelemetryCallback*> m_telemetryCallbacks;
    std::vector<OmVpnSDK::ICaptivePortalDetectionCallback*> m_captivePortalCallbacks;
    std::vector<OmVpnSDK::IOmVpnPrivateCallbacks*> m_privateCallbacks;

    // Requests.
    std::recursive_mutex m_queueMutex;
    std::vector<std::shared_ptr<OmVpnSDK::OmVpnIpcData>> m_queue;
    std::unique_ptr<std::thread> m_sendThread;
    // Set by the send thread, under the queue lock, as it ends: a later
    // start makes a new one.
    bool m_sendThreadDone = false;
    std::deque<PendingStatusRequest> m_pendingStatusRequests;
    std::map<std::string, std::vector<std::string>> m_pendingFlagDownloads;
    std::string m_requestedSiteId;
    std::string m_clientIpcId;

    // Reconnection: made at the first loss, kept until this object goes.
    std::unique_ptr<OmVpnReconnector> m_reconnector;
    std::atomic<unsigned long> m_channelStopsAtLoss{0};
    OmVpnReconnector::Timing m_reconnectTiming;

    // Poller.
    std::unique_ptr<OmVpnPoller> m_poller;
    std::atomic<bool> m_appForeground{true};

    // Throttles.
    int m_errorThrottleMs = 60000;
    std::atomic<int> m_periodicStatusMinMs{60000};
    std::optional<std::chrono::steady_clock::time_point> m_lastErrorTime;
    std::optional<std::chrono::steady_clock::time_point> m_lastPeriodicStatusTime;
    std::shared_ptr<OmVpnClock> m_clock;

    // Mirror.
    bool m_vpnEnabled = false;
    std::atomic<int> m_connectionStatus{0};
    bool m_trackingProtection = false;
    bool m_browsingProtection = false;
    int m_trackingHttpsMode = 0;
    int m_browsingHttpsMode = 0;
    bool m_killswitch = false;
    bool m_loweredProtection = false;
    bool m_automaticSiteSelection = false;
    bool m_connectAtStartup = false;
    bool m_deviceRestartRequired = false;
    uint64_t m_byteCount = 0;
    std::unique_ptr<OmVpnSDK::ProtectionFeatureStatistics> m_statistics;
    int m_vpnProtocol = 0;
    std::vector<int> m_supportedProtocols;
    bool m_bypassSupported = false;
    std::unique_ptr<OmVpnSDK::VpnBypassAppsList> m_bypassApps;
    std::recursive_mutex m_siteListMutex;
    std::string m_currentSiteId;
    std::string m_suggestedSiteId;
    std::unique_ptr<OmVpnSDK::SiteList> m_siteList;
    std::unique_ptr<OmVpnSDK::SiteGroupList> m_siteGroups;
    bool m_siteListReceived = false;

    std::unordered_map<OmVpnSDK::ClientMessage*, std::shared_ptr<OmVpnSDK::ClientMessage>> m_pendingBackendMessages;
    // The last backend message that came while no backend-message callback
    // was registered, handed to the first one that registers.
    std::shared_ptr<OmVpnSDK::ClientMessage> m_unclaimedBackendMessage;
    bool m_unclaimedBackendMessageIsError = false;
    std::deque<QueuedError> m_queuedErrors;
    std::set<int> m_privateErrorCodes;
};
