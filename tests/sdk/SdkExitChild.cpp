// omvpn-sdk-exitchild: a process that ends while the SDK is registered with
// the engine, leaving main without stopping anything, so the process's exit
// has to stop it. Exit status 0 when it registered.
//
//   omvpn-sdk-exitchild [--telemetry]  the channel alone (and its telemetry
//                                      listener); prints "registered"
//   omvpn-sdk-exitchild --api          the SDK's API: initialises it, waits
//                                      (at most 30 s) for the site list the
//                                      engine sends, prints "sites" and ends
//                                      while the engine's events still come
//
// The in-house build's helper-tool client is stood in for by one that
// succeeds at once.
#include "sdk/OmVpn.h"
#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnIpcManager.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

class SiteListWait : public OmVpnSDK::IVpnStatusCallback {
public:
    void onSiteConfigChange() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen = true;
        m_changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_seen; });
    }
    void onProtectionFeatureStatisticsChange(const OmVpnSDK::ProtectionFeatureStatistics*) override {}
    void onProtocolStatusChange(const OmVpnSDK::ProtocolStatus*) override {}
    void onProtocolConfigurationSaveSucceeded(int) override {}
    void onProtocolConfigurationSaveFailed(int, bool) override {}
    void onVpnByteCountChange(uint64_t) override {}
    void onVpnConnectionStatusChange(int) override {}
    void onVpnEnabledStatusChange(bool) override {}
    void onTrackingProtectionChange(bool) override {}
    void onBrowsingProtectionChange(bool) override {}
    void onCurrentSiteChange(const OmVpnSDK::Site*) override {}
    void onSupportedVpnProtocolsChange() override {}
    void onVpnProtocolChange(int) override {}
    void onKillswitchEnabledChange(bool) override {}
    void onTrackingProtectionHttpsModeChange(int) override {}
    void onBrowsingProtectionHttpsModeChange(int) override {}
    void onSiteFlagChange(const char*, const char*) override {}
    void onSiteFlagDownloadFailed(const char*, const char*) override {}
    void onVpnBypassApplicationsChange() override {}
    void onTemporarilyLoweredProtectionEnabledChange(bool) override {}
    void onAutomaticSiteSelectionChange(bool) override {}
    void onConnectAtStartupChange(bool) override {}

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_seen = false;
};

// Lives as long as the process: the SDK may call it until it has ended.
SiteListWait g_sites;

} // namespace

int main(int argc, char** argv)
{
    OmVpnIpcManager& manager = OmVpnIpcManager::instance();
    manager.setHelperToolClient(
        {[](const std::string&, OmVpnIpcManager::HelperToolInitCallback callback) { callback({true, false}); }, [] {}});
    if (argc > 1 && std::strcmp(argv[1], "--api") == 0) {
        OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
        sdk->registerStatusCallback(g_sites);
        if (!sdk->initialize(nullptr, nullptr, nullptr, nullptr) || !g_sites.wait())
            return 1;
        std::printf("sites\n");
        std::fflush(stdout);
        return 0;
    }
    setSdkEventDispatcher([](const OmVpnSDK::OmVpnIpcData&) {});
    if (!manager.initUIResponseChannel())
        return 1;
    const bool telemetry = argc > 1 && std::strcmp(argv[1], "--telemetry") == 0;
    if (telemetry && !manager.startTelemetryListener())
        return 1;
    std::printf("registered\n");
    std::fflush(stdout);
    return 0;
}
