// Settings upload: the body built from the protection settings, the
// debounce of user toggles, refresh ages and a revision that must survive a
// restart until the backend confirms it.
#include "engine/provisioning/IProvisioningManagerConfigRequestSender.h"
#include "tests/provisioning/ConfigTestFixture.h"

using namespace configtest;
using json = nlohmann::json;

namespace {

class ConfigUploadTest : public ConfigFixture {
protected:
    std::vector<json> uploads()
    {
        std::vector<json> bodies;
        for (const auto& r : requestsTo("/vel-prov/0/a/client-config"))
            bodies.push_back(json::parse(r.value("body", "")));
        return bodies;
    }
    bool waitUploads(size_t n)
    {
        return VELTest::eventually([&] { return uploads().size() >= n; }, std::chrono::milliseconds(10000));
    }
    // Lets the scheduler run everything due and the backend answer.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); onScheduler([] { return 0; }); }
};

// Three toggles 500 ms apart send one upload, 2000 ms after the third.
TEST_F(ConfigUploadTest, ThreeQuickTogglesGiveOneUploadAfterTheDebounce)
{
    settings->setBoolValue("TrackingProtection", true);
    settings->setIntValue("TrackingProtectionHttpsMode", 3); // neither on nor off: no member
    settings->setIntValue("BrowsingProtectionHttpsMode", 1); // protection off: "off"
    settings->setBoolValue("ImproveServiceEnabled", true);
    settings->setInt64Value("ClusterConfigDownloaded", clock->nowMicros() / 1000000); // no download due
    start();
    for (int i = 0; i < 3; ++i) {
        onScheduler([this] { services->backendConfigHandler().userInitiatedSettingsToggle(); return 0; });
        clock->advanceMs(500);
    }
    clock->advanceMs(1499); // 1999 ms after the third toggle
    settle();
    EXPECT_TRUE(uploads().empty());
    clock->advanceMs(1);
    ASSERT_TRUE(waitUploads(1));
    settle();
    const auto bodies = uploads();
    ASSERT_EQ(bodies.size(), 1u);
    const json expected = {{"allowUpstream", "on"}, {"antiTracking", "on"}, {"antiVirus", "off"},
                           {"browsingProtection", "off"}, {"browsingProtectionHTTPS", "off"}};
    EXPECT_EQ(bodies[0]["config"]["features"], expected);
    EXPECT_EQ(bodies[0]["sessionid"], "device-1");
    const std::string raw = requestsTo("/vel-prov/0/a/client-config")[0].value("body", "");
    EXPECT_EQ(raw, bodies[0].dump()) << "compact, keys in byte order";
    const std::string revision = bodies[0]["configRevision"];
    EXPECT_EQ(revision.size(), 36u) << "a UUID without braces";
    ASSERT_TRUE(VELTest::eventually([&] { return settings->stringValue("UploadedConfigRevision", "") == revision; }));
    EXPECT_EQ(settings->stringValue("UploadingConfigRevision", ""), revision);
    EXPECT_TRUE(requestsTo("/vel-prov/0/a/config").empty());
}

// A revision the backend never confirmed goes out again, under the same
// revision, from a new manager over the same settings.
TEST_F(ConfigUploadTest, UnconfirmedRevisionIsResentAfterRestart)
{
    backend.script({{"/vel-prov/0/a/client-config", {{"status", 500}, {"body", "down"}}}});
    settings->setInt64Value("ClusterConfigDownloaded", clock->nowMicros() / 1000000);
    start();
    ASSERT_TRUE(onScheduler([this] { return services->backendConfigHandler().uiInitialized(), true; }));
    ASSERT_TRUE(waitUploads(1));
    ASSERT_TRUE(observer.waitFor([](RecordingObserver& o) { return !o.updates.empty(); }));
    const std::string first = uploads()[0]["configRevision"];
    EXPECT_EQ(settings->stringValue("UploadingConfigRevision", ""), first);
    EXPECT_EQ(settings->stringValue("UploadedConfigRevision", "-"), "-");
    stop();

    backend.script(json::object());
    clock->advanceMs(30000);
    start();
    EXPECT_TRUE(onScheduler([this] { return services->backendConfigHandler().updateServerConfigIfNeeded(); }));
    ASSERT_TRUE(waitUploads(2));
    EXPECT_EQ(uploads()[1]["configRevision"], first);
    // The revision and then its time are stored: wait for both.
    ASSERT_TRUE(VELTest::eventually([&] {
        return settings->stringValue("UploadedConfigRevision", "") == first &&
               settings->int64Value("UploadedConfigTime", 0) != 0;
    }));
    EXPECT_EQ(settings->int64Value("UploadedConfigTime", 0), clock->nowMicros() / 1000000);
    // Confirmed and fresh: nothing more to send.
    EXPECT_FALSE(onScheduler([this] { return services->backendConfigHandler().updateServerConfigIfNeeded(); }));
}

// The handler's decisions, with a recording request sender.
struct RecordingSender : IProvisioningManagerConfigRequestSender {
    std::vector<bool> downloads;
    std::vector<std::string> revisions;
    bool accept = true;
    bool downloadConfig(bool force) override { downloads.push_back(force); return true; }
    bool uploadConfig(const std::string&, const std::string& revision) override
    {
        revisions.push_back(revision);
        return accept;
    }
};

TEST(ConfigHandlerTest, RefreshAgesAndBackwardClock)
{
    const int64_t now = 1'700'000'000;
    struct Row {
        const char* name;
        std::function<void(MemorySettings&, State&, RecordingSender&)> arrange;
        std::function<void(VELBackendConfigHandler&)> act;
        std::vector<bool> downloads;
        size_t uploads;
        std::function<bool(MemorySettings&)> settingsHold;
    };
    auto nothing = [](MemorySettings&, State&, RecordingSender&) {};
    auto any = [](MemorySettings&) { return true; };
    const std::vector<Row> rows = {
        {"first start uploads", nothing, [](VELBackendConfigHandler& h) { h.uiInitialized(); }, {false}, 1, any},
        {"download older than an hour", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("ClusterConfigDownloaded", now - 3601); },
         [](VELBackendConfigHandler& h) { h.refreshIfNeeded(); }, {false}, 0, any},
        {"download an hour old", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("ClusterConfigDownloaded", now - 3600); },
         [](VELBackendConfigHandler& h) { h.refreshIfNeeded(); }, {}, 0, any},
        {"download time in the future is reset", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("ClusterConfigDownloaded", now + 3600); },
         [](VELBackendConfigHandler& h) { h.refreshIfNeeded(); }, {}, 0,
         [&](MemorySettings& s) { return s.int64Value("ClusterConfigDownloaded", 0) == now; }},
        {"upload time in the future is reset", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("UploadedConfigTime", now + 10); },
         [](VELBackendConfigHandler& h) { h.uiInitialized(); }, {}, 0,
         [&](MemorySettings& s) { return s.int64Value("UploadedConfigTime", 0) == now; }},
        {"unconfirmed revision re-sent", [](MemorySettings& s, State&, RecordingSender&) { s.setStringValue("UploadingConfigRevision", "R1"); },
         [](VELBackendConfigHandler& h) { h.uiInitialized(); }, {false}, 1,
         [](MemorySettings& s) { return s.stringValue("UploadingConfigRevision", "") == "R1"; }},
        {"vpnConnected while not connected", nothing, [](VELBackendConfigHandler& h) { h.vpnConnected(); }, {}, 0, any},
        {"stopping does nothing", [](MemorySettings&, State& st, RecordingSender&) { st.stopping = true; },
         [](VELBackendConfigHandler& h) { h.languageChanged(); }, {}, 0, any},
        {"language change forces a download", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("ClusterConfigDownloaded", now); },
         [](VELBackendConfigHandler& h) { h.languageChanged(); }, {true}, 1, any},
        {"refused upload stores nothing", [](MemorySettings&, State&, RecordingSender& r) { r.accept = false; },
         [](VELBackendConfigHandler& h) { h.credentialsRequestCompleted(); }, {false}, 1,
         [](MemorySettings& s) { return !s.has("UploadingConfigRevision"); }},
    };
    for (const auto& row : rows) {
        auto clock = std::make_shared<VELTest::ManualSchedulerClock>(now * 1000000);
        auto scheduler = std::make_shared<VEL::TaskScheduler>(clock);
        auto settings = std::make_shared<MemorySettings>();
        State state;
        RecordingSender sender;
        row.arrange(*settings, state, sender);
        VELBackendConfigHandler handler(&sender, &state, scheduler, settings);
        row.act(handler);
        EXPECT_EQ(sender.downloads, row.downloads) << row.name;
        EXPECT_EQ(sender.revisions.size(), row.uploads) << row.name;
        EXPECT_TRUE(row.settingsHold(*settings)) << row.name;
    }
}

// An upload for another reason takes a pending toggle's place; a refused
// one leaves it pending.
TEST(ConfigHandlerTest, UploadCancelsPendingToggleOnlyWhenAccepted)
{
    for (const bool accept : {true, false}) {
        auto clock = std::make_shared<VELTest::ManualSchedulerClock>();
        auto scheduler = std::make_shared<VEL::TaskScheduler>(clock);
        State state;
        RecordingSender sender;
        sender.accept = accept;
        VELBackendConfigHandler handler(&sender, &state, scheduler, std::make_shared<MemorySettings>());
        handler.userInitiatedSettingsToggle();
        handler.userAgentChanged();
        EXPECT_EQ(scheduler->hasTask("settingstogglefilter"), !accept);
    }
}

} // namespace
