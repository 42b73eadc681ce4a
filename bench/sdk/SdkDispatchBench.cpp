// The SDK's event dispatch against a plain nlohmann-json parse of the same
// bytes, in one run: a "current_service_status" event, and a 1,000-site
// "site_list" event followed by `getAllSites` (against the parse plus a
// vector of the sites' ids and names). The event bytes are the engine's own
// serialization of each event, built once; they reach the dispatch the way
// the channel hands a received buffer on. A measurement, not a test: it
// never fails on time.
//
//   sdk_dispatch_bench [google benchmark options]
//
// Two versions of each event take turns, so every dispatch changes the
// mirror and calls back the registered status callback, as a real update
// does; a repeat of identical bytes would only compare.
//
// The SDK cases run twice: "sdk_log:1" with the log sink the SDK installs
// for itself (its records go to the system log, here under a temporary
// OMVPN_ROOT so the host's log folder is left alone), "sdk_log:0" without a
// sink, where no record is even formatted: the dispatch alone.
#include "sdk/OmVpn.h"
#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnCallbacks.h"
#include "sdk/OmVpnIpcData.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnLogSinks.h"
#include "sdk/OmVpnSites.h"

#include "ipc/VELIpcEventMessages.h"

#include "bench/support/GoogleBenchRows.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kBenchSiteCount = 1000;
constexpr int kBenchGroupCount = 24;

// Counts the callbacks, so the dispatch has a client to notify.
class CountingStatusCallback : public OmVpnSDK::IVpnStatusCallback {
public:
    size_t calls = 0;
    void onProtectionFeatureStatisticsChange(const OmVpnSDK::ProtectionFeatureStatistics*) override { ++calls; }
    void onProtocolStatusChange(const OmVpnSDK::ProtocolStatus*) override { ++calls; }
    void onProtocolConfigurationSaveSucceeded(int) override { ++calls; }
    void onProtocolConfigurationSaveFailed(int, bool) override { ++calls; }
    void onVpnByteCountChange(uint64_t) override { ++calls; }
    void onVpnConnectionStatusChange(int) override { ++calls; }
    void onVpnEnabledStatusChange(bool) override { ++calls; }
    void onTrackingProtectionChange(bool) override { ++calls; }
    void onBrowsingProtectionChange(bool) override { ++calls; }
    void onCurrentSiteChange(const OmVpnSDK::Site*) override { ++calls; }
    void onSiteConfigChange() override { ++calls; }
    void onSupportedVpnProtocolsChange() override { ++calls; }
    void onVpnProtocolChange(int) override { ++calls; }
    void onKillswitchEnabledChange(bool) override { ++calls; }
    void onTrackingProtectionHttpsModeChange(int) override { ++calls; }
    void onBrowsingProtectionHttpsModeChange(int) override { ++calls; }
    void onSiteFlagChange(const char*, const char*) override { ++calls; }
    void onSiteFlagDownloadFailed(const char*, const char*) override { ++calls; }
    void onVpnBypassApplicationsChange() override { ++calls; }
    void onTemporarilyLoweredProtectionEnabledChange(bool) override { ++calls; }
    void onAutomaticSiteSelectionChange(bool) override { ++calls; }
    void onConnectAtStartupChange(bool) override { ++calls; }
};

std::string serializedEvent(VELIpcMessageBase& message)
{
    size_t length = 0;
    const char* data = message.serializeAsEvent(length);
    return data ? std::string(data, length) : std::string();
}

// A connected or a disconnected engine; each with its own byte count.
std::string serviceStatusEvent(bool connected)
{
    VELIpcMessageCurrentServiceStatus status;
    status.mState = connected ? 4005 : 4002;
    status.mTrackingProtectionEnabled = connected;
    status.mBrowsingProtectionEnabled = true;
    status.mBrowsingProtectionHttpsMode = 2;
    status.mBytesTransferred = connected ? 734003200 : 0;
    status.mHarmfulSites = 12;
    status.mTrackingAttempts = connected ? 431 : 430;
    status.mSelectedSiteId = "site-0001";
    status.mCurrentVpnProtocol = connected ? 1 : 0;
    status.mSupportedVpnProtocols = {1, 2, 3, 4};
    status.mKillswitchEnabled = connected;
    status.mConnectAtStartupEnabled = true;
    return serializedEvent(status);
}

// 1,000 sites in 24 groups, each record as full as the backend's; `revision`
// tells the two versions apart in every record.
std::string siteListEvent(int revision)
{
    static const std::array<std::pair<const char*, const char*>, 6> places = {{
        {"EU", "FI"}, {"EU", "DE"}, {"NA", "US"}, {"AS", "JP"}, {"OC", "AU"}, {"SA", "BR"},
    }};
    VELIpcMessageSiteListChange list;
    list.mHasSiteList = VELTriStateTrue;
    list.mIsAutomatic = false;
    list.mCurrentSite = "site-0001";
    list.mSuggestedSite = "site-0002";
    for (int g = 0; g < kBenchGroupCount; ++g) {
        char id[32];
        std::snprintf(id, sizeof id, "group-%02d", g);
        list.mGroups.push_back({id, std::string("Region ") + std::to_string(g)});
    }
    char text[64];
    for (int i = 0; i < kBenchSiteCount; ++i) {
        const auto& place = places[static_cast<size_t>(i) % places.size()];
        VELSiteConfigPriv site;
        std::snprintf(text, sizeof text, "site-%04d", i);
        site.id = text;
        std::snprintf(text, sizeof text, "group-%02d", i % kBenchGroupCount);
        site.groupId = text;
        site.continent = place.first;
        site.country = place.second;
        site.displayNameShort = std::string(place.second) + " " + std::to_string(i);
        site.displayNameLong = "City " + std::to_string(i) + ", " + place.second;
        site.displayNameLine1 = "City " + std::to_string(i);
        site.displayNameLine2 = place.second;
        site.flagId = std::string("flag-") + place.second;
        site.revId = std::to_string(revision * 100000 + i);
        site.latitude = -60.0 + (i % 120);
        site.longitude = -170.0 + (i * 7 % 340) + 0.125;
        list.mSites.push_back(std::move(site));
    }
    return serializedEvent(list);
}

OmVpnSDK::OmVpnIpcData eventBuffer(const std::string& text)
{
    OmVpnSDK::OmVpnIpcData buffer(OmVpnSDK::OmVpnIpcData::PublicUiResponse);
    buffer.setData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return buffer;
}

struct BenchEvents {
    std::array<std::string, 2> status;
    std::array<std::string, 2> sites;
};

const BenchEvents& benchEvents()
{
    static const BenchEvents events{{serviceStatusEvent(false), serviceStatusEvent(true)},
                                    {siteListEvent(1), siteListEvent(2)}};
    return events;
}

// The SDK's own sink while a case with "sdk_log:1" runs, none otherwise.
class ScopedSdkLogSink {
public:
    explicit ScopedSdkLogSink(bool withSink)
    {
        OmVpnLog::setLogger({});
        if (withSink)
            OmVpnLogSinks::installSdkLogSink();
    }
    ~ScopedSdkLogSink()
    {
        OmVpnLog::setLogger({});
        OmVpnLogSinks::installSdkLogSink();
    }
    ScopedSdkLogSink(const ScopedSdkLogSink&) = delete;
    ScopedSdkLogSink& operator=(const ScopedSdkLogSink&) = delete;
};

CountingStatusCallback& statusClient()
{
    static CountingStatusCallback client;
    return client;
}

void sdkServiceStatus(benchmark::State& state)
{
    const auto& texts = benchEvents().status;
    const std::array<OmVpnSDK::OmVpnIpcData, 2> buffers = {eventBuffer(texts[0]), eventBuffer(texts[1])};
    const ScopedSdkLogSink sink(state.range(0) != 0);
    const size_t before = statusClient().calls;
    // The alternation goes on across runs (the mirror keeps the last event
    // of the previous run, and a run may be one event long).
    static size_t turn = 0;
    for (auto _ : state) {
        dispatchSdkEvent(buffers[turn]);
        turn ^= 1;
    }
    if (statusClient().calls == before)
        state.SkipWithError("the dispatch called nothing back");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texts[0].size()));
    state.counters["bytes"] = static_cast<double>(texts[0].size());
}

void plainServiceStatus(benchmark::State& state)
{
    const auto& texts = benchEvents().status;
    size_t turn = 0;
    for (auto _ : state) {
        auto document = nlohmann::json::parse(texts[turn]);
        benchmark::DoNotOptimize(document);
        turn ^= 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texts[0].size()));
}

void sdkSiteList(benchmark::State& state)
{
    const auto& texts = benchEvents().sites;
    const std::array<OmVpnSDK::OmVpnIpcData, 2> buffers = {eventBuffer(texts[0]), eventBuffer(texts[1])};
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    const ScopedSdkLogSink sink(state.range(0) != 0);
    size_t turn = 0;
    for (auto _ : state) {
        dispatchSdkEvent(buffers[turn]);
        OmVpnSDK::SiteList* sites = sdk->getAllSites();
        if (sites->numSites() != kBenchSiteCount) {
            OmVpnSDK::OmVpn::freeSiteList(sites);
            state.SkipWithError("getAllSites does not hold the event's sites");
            break;
        }
        benchmark::DoNotOptimize(sites->getSiteAt(kBenchSiteCount - 1)->getId());
        OmVpnSDK::OmVpn::freeSiteList(sites);
        turn ^= 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texts[0].size()));
    state.counters["bytes"] = static_cast<double>(texts[0].size());
}

// The parse plus what a client minimally keeps of it: each site's id and name.
void plainSiteList(benchmark::State& state)
{
    const auto& texts = benchEvents().sites;
    size_t turn = 0;
    for (auto _ : state) {
        const auto document = nlohmann::json::parse(texts[turn]);
        const auto& records = document.at("site_list").at("sites");
        std::vector<std::pair<std::string, std::string>> sites;
        sites.reserve(records.size());
        for (const auto& record : records)
            sites.emplace_back(record.at("id").get<std::string>(), record.at("display-name-long").get<std::string>());
        if (sites.size() != kBenchSiteCount) {
            state.SkipWithError("the parse does not hold the event's sites");
            break;
        }
        benchmark::DoNotOptimize(sites.data());
        turn ^= 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texts[0].size()));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const BenchEvents& events = benchEvents();
    if (events.status[0].empty() || events.sites[0].empty()) {
        std::fprintf(stderr, "the events could not be serialized\n");
        return 1;
    }
    // The SDK's system log goes below a root of this run's own.
    std::string ownRoot;
    if (!std::getenv("OMVPN_ROOT")) {
        std::string pattern = (std::filesystem::temp_directory_path() / "sdk_dispatch_bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        ownRoot = pattern;
        ::setenv("OMVPN_ROOT", ownRoot.c_str(), 1);
    }
    // The SDK as a client loads it: its object, its dispatch and one status
    // client; no engine is needed, the events are handed to the dispatch.
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    sdk->registerStatusCallback(statusClient());
    benchmark::RegisterBenchmark("sdk/current_service_status", sdkServiceStatus)->ArgName("sdk_log")->Arg(1)->Arg(0);
    benchmark::RegisterBenchmark("nlohmann/current_service_status", plainServiceStatus);
    benchmark::RegisterBenchmark("sdk/site_list_1000+getAllSites", sdkSiteList)
        ->ArgName("sdk_log")
        ->Arg(1)
        ->Arg(0)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("nlohmann/site_list_1000+ids_names", plainSiteList)->Unit(benchmark::kMicrosecond);
    ombench::runInitialisedAndReport(
        {{"SDK event dispatch / plain nlohmann-json parse", "service status event",
          "sdk/current_service_status/sdk_log:0", "nlohmann/current_service_status"},
         {"SDK event dispatch / plain nlohmann-json parse", "1,000-site list and getAllSites",
          "sdk/site_list_1000+getAllSites/sdk_log:0", "nlohmann/site_list_1000+ids_names"},
         {"SDK status event, log sink on / off", "service status event", "sdk/current_service_status/sdk_log:1",
          "sdk/current_service_status/sdk_log:0"}});
    sdk->unregisterStatusCallback(statusClient());
    if (!ownRoot.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(ownRoot, ignored);
    }
    return 0;
}
