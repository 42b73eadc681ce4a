// sdk-consumer: uses the installed SDK as another vendor's application
// would, printing one line per step and per status callback:
//
//   sdk-consumer <seconds> [<backend url> <CA file>]
//
// It initialises the SDK under its own user agent ("initialize <ok>
// <reason>"), waits for the site list ("sites <count> <first id>"), chooses
// the first site, connects and waits until connected, disconnects and waits
// until off ("status <n>" for each change on the way), then uninitialises.
// Each wait lasts at most <seconds>. Exit status: 0 all done, 1 initialize
// failed, 2 a step failed or a wait ran out.
#include <OmVpnSDK/OmVpn.h>
#include <om/om.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace {

class Client : public OmVpnSDK::IVpnStatusCallback, public OmVpnSDK::IVpnErrorCallback {
public:
    explicit Client(std::chrono::seconds limit) : m_limit(limit) {}

    // Each waits at most the limit; the callbacks come on the SDK's threads.
    bool waitForSiteList()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, m_limit, [&] { return m_sitesChanged; });
    }
    bool waitForStatus(int status)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, m_limit, [&] { return m_status == status; });
    }

    void onVpnConnectionStatusChange(int status) override
    {
        std::printf("status %d\n", status);
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
        m_changed.notify_all();
    }
    void onSiteConfigChange() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sitesChanged = true;
        m_changed.notify_all();
    }
    void onError(int error, int) override
    {
        std::printf("error %d\n", error);
        std::fflush(stdout);
    }
    void onInitializationFailed(OmVpnSDK::IRetryProvider*) override { std::printf("initialization failed\n"); }
    void onDeviceRestartRequired() override {}
    void onProtectionFeatureStatisticsChange(const OmVpnSDK::ProtectionFeatureStatistics*) override {}
    void onProtocolStatusChange(const OmVpnSDK::ProtocolStatus*) override {}
    void onProtocolConfigurationSaveSucceeded(int) override {}
    void onProtocolConfigurationSaveFailed(int, bool) override {}
    void onVpnByteCountChange(uint64_t) override {}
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
    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_status = 0;
    bool m_sitesChanged = false;
};

int run(OmVpnSDK::OmVpn& sdk, Client& client, const char* url, const char* ca)
{
    const bool initialized = sdk.initialize("SdkConsumer/1.0", "en", url, ca);
    std::printf("initialize %d %d\n", initialized ? 1 : 0, sdk.initializationErrorReason());
    std::fflush(stdout);
    if (!initialized)
        return 1;
    if (!client.waitForSiteList())
        return 2;
    std::string first;
    OmVpnSDK::SiteList* sites = sdk.getAllSites();
    if (sites && sites->numSites() > 0) {
        first = sites->getSiteAt(0)->getId();
        std::printf("sites %zu %s\n", sites->numSites(), first.c_str());
    }
    OmVpnSDK::OmVpn::freeSiteList(sites);
    if (first.empty() || !sdk.setCurrentSite(first.c_str()) || !sdk.setVpnEnabled(true))
        return 2;
    std::printf("connect\n");
    std::fflush(stdout);
    if (!client.waitForStatus(4))
        return 2;
    if (!sdk.setVpnEnabled(false) || !client.waitForStatus(1))
        return 2;
    std::printf("disconnected\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: sdk-consumer <seconds> [<backend url> <CA file>]\n");
        return 3;
    }
    std::string ca;
    if (argc == 4) {
        std::ifstream file(argv[3]);
        ca.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The om_ runtime comes with the SDK too.
    char* text = om_strdup("om_ runtime");
    std::printf("%s\n", text ? text : "no om_ runtime");
    om_free(text);

    Client client(std::chrono::seconds(std::atoi(argv[1])));
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    sdk->registerStatusCallback(client);
    sdk->registerErrorCallback(client);
    const int code = run(*sdk, client, argc == 4 ? argv[2] : nullptr, argc == 4 ? ca.c_str() : nullptr);
    sdk->uninitialize();
    sdk->unregisterStatusCallback(client);
    sdk->unregisterErrorCallback(client);
    return code;
}
