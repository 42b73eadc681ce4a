// Settings upload against the mock backend: the body built from the
// protection settings, the debounce of user toggles and a revision that must
// survive a restart until the backend confirms it.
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

} // namespace
