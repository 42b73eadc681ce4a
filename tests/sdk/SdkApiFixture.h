// The SDK's API in this test process: the channel fixture plus a recording
// client (status, error, backend-message, telemetry, captive-portal and
// private callbacks, each call one line), a clock the test moves, and
// engine events handed to the SDK's dispatch as the channel hands them.
#pragma once

#include "tests/sdk/SdkChannelFixture.h"

#include "sdk/OmVpn.h"
#include "sdk/OmVpnImpl.h"
#include "sdk/OmVpnPoller.h"
#include "sdk/OmVpnPrivate.h"
#include "sdk/tests/OmVpnManualClock.h"

#include <atomic>
#include <sstream>

namespace sdktest {

class Recorder : public OmVpnSDK::IVpnStatusCallback,
                 public OmVpnSDK::IVpnErrorCallback,
                 public OmVpnSDK::IVpnBackendMessageCallback,
                 public OmVpnSDK::ITelemetryCallback,
                 public OmVpnSDK::ICaptivePortalDetectionCallback,
                 public OmVpnSDK::IOmVpnPrivateCallbacks,
                 public OmVpnSDK::NetworkRequestCallback {
public:
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_calls, {});
    }
    size_t count(const std::string& call) const
    {
        const auto all = calls();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }
    OmVpnSDK::ClientMessage* lastMessage = nullptr;
    // Runs after each call is recorded, on the delivering thread (tests
    // that act from inside a callback).
    std::function<void(const std::string& call)> afterCall;

    void onProtectionFeatureStatisticsChange(const OmVpnSDK::ProtectionFeatureStatistics* s) override
    {
        add("statistics:" + std::to_string(s->getBrowsingProtectionBlockedCount()) + ","
            + std::to_string(s->getTrackingProtectionBlockedCount()));
    }
    void onProtocolStatusChange(const OmVpnSDK::ProtocolStatus* s) override
    {
        add("protocolStatus:" + std::to_string(s->protocol) + "," + std::to_string(s->requiresUserInteractionToSaveConfig));
    }
    void onProtocolConfigurationSaveSucceeded(int p) override { add("saveSucceeded:" + std::to_string(p)); }
    void onProtocolConfigurationSaveFailed(int p, bool denied) override
    {
        add("saveFailed:" + std::to_string(p) + "," + std::to_string(denied));
    }
    void onVpnByteCountChange(uint64_t b) override { add("bytes:" + std::to_string(b)); }
    void onVpnConnectionStatusChange(int s) override { add("status:" + std::to_string(s)); }
    void onVpnEnabledStatusChange(bool e) override { add("enabled:" + std::to_string(e)); }
    void onTrackingProtectionChange(bool e) override { add("tracking:" + std::to_string(e)); }
    void onBrowsingProtectionChange(bool e) override { add("browsing:" + std::to_string(e)); }
    void onCurrentSiteChange(const OmVpnSDK::Site* s) override { add(std::string("site:") + s->getId()); }
    void onSiteConfigChange() override { add("siteConfig"); }
    void onSupportedVpnProtocolsChange() override { add("protocols"); }
    void onVpnProtocolChange(int p) override { add("protocol:" + std::to_string(p)); }
    void onKillswitchEnabledChange(bool e) override { add("killswitch:" + std::to_string(e)); }
    void onTrackingProtectionHttpsModeChange(int m) override { add("trackingMode:" + std::to_string(m)); }
    void onBrowsingProtectionHttpsModeChange(int m) override { add("browsingMode:" + std::to_string(m)); }
    void onSiteFlagChange(const char* id, const char* path) override { add(std::string("flag:") + id + "," + path); }
    void onSiteFlagDownloadFailed(const char* id, const char* path) override
    {
        add(std::string("flagFailed:") + id + "," + path);
    }
    void onVpnBypassApplicationsChange() override { add("bypass"); }
    void onTemporarilyLoweredProtectionEnabledChange(bool e) override { add("lowered:" + std::to_string(e)); }
    void onAutomaticSiteSelectionChange(bool e) override { add("automatic:" + std::to_string(e)); }
    void onConnectAtStartupChange(bool e) override { add("startup:" + std::to_string(e)); }

    void onInitializationFailed(OmVpnSDK::IRetryProvider*) override { add("initFailed"); }
    void onError(int error, int detail) override { add("error:" + std::to_string(error) + "," + std::to_string(detail)); }
    void onDeviceRestartRequired() override { add("restart"); }

    void onBackendErrorMessageReceived(OmVpnSDK::ClientMessage* m) override
    {
        lastMessage = m;
        add(std::string("backendError:") + m->getTitle() + "," + std::to_string(m->isUpgradeRequired()));
    }
    void onBackendInfoMessageReceived(OmVpnSDK::ClientMessage* m) override
    {
        lastMessage = m;
        add(std::string("backendInfo:") + m->getTitle() + "," + std::to_string(m->isUpgradeRequired()));
    }

    void onTelemetryEvent(const OmVpnSDK::TelemetryEventData* e) override
    {
        add(std::string("telemetry:") + e->eventId() + "," + (e->errorText() ? e->errorText() : "-") + ","
            + std::to_string(e->errorCategory()));
    }
    void onCaptivePortalDetected() override { add("captivePortal"); }
    void onPrivateSdkMessage(const OmVpnSDK::OmVpnIpcData* m) override
    {
        size_t size = 0;
        const uint8_t* data = m->getData(size);
        add("private:" + std::to_string(m->getMessageType()) + ":"
            + std::string(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const uint8_t*>("")), size));
    }
    void onRequestSucceeded(NetworkRequestCallback*) override { add("requestSucceeded"); }
    void onRequestFailed(NetworkRequestCallback*, int error, int http) override
    {
        add("requestFailed:" + std::to_string(error) + "," + std::to_string(http));
    }

private:
    void add(const std::string& call)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
        }
        if (afterCall)
            afterCall(call);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class SdkApiFixture : public SdkChannelFixture {
protected:
    void SetUp() override
    {
        SdkChannelFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Made after the channel fixture, so its dispatch replaces the
        // fixture's recorder.
        sdk = OmVpnSDK::OmVpn::instance();
        impl().setClockForTesting(clock);
    }
    void TearDown() override
    {
        if (::geteuid() == 0 && sdk) {
            // Stopping a registered channel delivers its connection-lost
            // event on the channel's thread; it is waited for, so that
            // nothing logs into this fixture once it is gone. A channel
            // still registering (a reconnection on a slow machine) has an
            // engine connection but no listener yet, and its stop reports
            // nothing; nor does one whose engine was lost just before the
            // stop (a fixture that ends the engine first), whose loss the
            // stop takes over.
            const auto losses = [&] {
                return loggedCount("XPC interruptionHandler") + loggedCount("XPC invalidationHandler");
            };
            const size_t lostBefore = losses();
            const bool connected = manager().isConnected() && !manager().eventEndpointForTesting().empty();
            const size_t lost = loggedCount("handleIpcError, err:104");
            {
                OmVpnApiGuard api(sdkApiMutex());
                impl().uninitialize();
            }
            if (connected && losses() == lostBefore) {
                EXPECT_TRUE(eventually("the event of the stop",
                                       [&] { return loggedCount("handleIpcError, err:104") > lost; }, 10s))
                    << log();
            }
            // The delivery holds the API lock to its end.
            OmVpnApiGuard api(sdkApiMutex());
        }
        m_peerEngine.reset();
        SdkChannelFixture::TearDown();
    }
    static OmVpnImpl& impl() { return OmVpnImpl::instance(); }

    void registerAll(Recorder& r)
    {
        sdk->registerStatusCallback(r);
        sdk->registerErrorCallback(r);
        sdk->registerTelemetryCallback(r);
        sdk->registerCaptivePortalDetectionCallback(r);
        OmVpnSDK::OmVpnPrivate::instance()->registerCallbacks(&r);
    }

    // An engine event of `type` carrying `text`, as the channel hands it on.
    static void event(const std::string& text, OmVpnSDK::OmVpnIpcData::MessageType type = OmVpnSDK::OmVpnIpcData::PublicUiResponse)
    {
        OmVpnSDK::OmVpnIpcData buffer(type);
        buffer.setData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        dispatchSdkEvent(buffer);
    }

    // The test peer playing an engine that takes every request. It lives
    // until the SDK has been stopped, so its end is no loss the test
    // would have to wait for.
    Child* startPeerEngine()
    {
        m_peerEngine = peer("engine", {"engine", OMTEST_SERVICE_NAME, "yes", "120"}, kServiceUid);
        EXPECT_TRUE(m_peerEngine->waitForOutput("ready")) << m_peerEngine->output();
        return m_peerEngine.get();
    }
    static size_t requestsSeen(const Child& engine) { return enginetest::count(engine.output(), "request "); }

    OmVpnSDK::OmVpn* sdk = nullptr;
    std::unique_ptr<Child> m_peerEngine;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

} // namespace sdktest
