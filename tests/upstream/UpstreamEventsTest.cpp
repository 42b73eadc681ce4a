// omvpn-upstream forwarding events: the consent gate and the settings it
// follows, error packages, batches, and the cache while the receiver is down.
#include "tests/support/LoopbackPort.h"
#include "tests/support/Sanitizers.h"
#include "tests/upstream/UpstreamFixture.h"

namespace upstreamtest {
namespace {

class UpstreamEvents : public UpstreamFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the agent's clients are set-group-ID programs, which only root can make";
        UpstreamFixture::SetUp();
        startReceiver();
        useReceiver();
    }
    // The events of kind `kind` received so far.
    size_t countKind(const std::string& kind) const
    {
        size_t n = 0;
        for (const auto& e : events())
            n += e["event"].value("kind", "") == kind;
        return n;
    }
};

// A scenario, one step after the other, the settings changed between calls.
TEST_F(UpstreamEvents, ConsentGateFollowsTheSettings)
{
    setSetting("ImproveServiceEnabled", "boolean", false);
    startAgent();
    struct Step {
        const char* name;
        std::function<void()> settings;                 // before the calls
        std::vector<std::vector<std::string>> calls;
        std::vector<std::string> arriveTogether;        // markers in one new batch, in this order
        std::vector<std::string> neverArrive;           // markers
        std::vector<std::string> logged;
    };
    const std::vector<Step> steps = {
        {"consent off: an action is dropped, optin sent at once",
         [] {},
         {action("x", {{"m", "x"}}), action("optin", {{"m", "optin"}})},
         {"optin"},
         {"x"},
         {}},
        {"consent off: a launch event is forwarded, optout flushes it",
         [] {},
         {launch("", nullptr), interaction("hidden-view", {{"m", "hidden-view"}}), action("optout", {{"m", "optout"}})},
         {"launch", "optout"},
         {"hidden-view"},
         {}},
        {"consent off: a crash report is sent at once",
         [] {},
         {crash("crash-1", "frame 1")},
         {"crash-1"},
         {},
         {}},
        {"consent on: the next event passes",
         [this] { setSetting("ImproveServiceEnabled", "boolean", true); },
         {action("y", {{"m", "y"}}), interaction("event:alive", {{"m", "alive-1"}})},
         {"y", "alive-1"},
         {},
         {"-[AnalyticsService refreshFromSettings]: improve changed:no => yes"}},
        {"a new tenant and language show in the next batch",
         [this] {
             setSetting("OperatorID", "string", "op-2");
             setSetting("Language", "string", "fi");
         },
         {action("z", {{"m", "z"}}), action("optin", {{"m", "optin-2"}})},
         {"z", "optin-2"},
         {},
         {"tenant changed:666 => op-2", "language changed:en => fi"}},
        {"consent off again: actions are dropped, optout still sent",
         [this] { setSetting("ImproveServiceEnabled", "boolean", false); },
         {action("w", {{"m", "w"}}), action("optout", {{"m", "optout-2"}})},
         {"optout-2"},
         {"w"},
         {"improve changed:yes => no"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = batches().size();
        step.settings();
        runClient(step.calls);
        ASSERT_TRUE(waitForEvent(step.arriveTogether.back())) << agentLog();
        const auto all = batches();
        ASSERT_EQ(all.size(), before + 1) << "one new batch";
        const nlohmann::json& batch = all.back();
        ASSERT_EQ(batch.size(), step.arriveTogether.size()) << batch.dump();
        for (size_t i = 0; i < batch.size(); ++i) {
            const std::string& marker = step.arriveTogether[i];
            if (marker == "launch") {
                EXPECT_EQ(batch[i]["event"]["kind"], "launch");
            } else {
                EXPECT_NE(find({batch[i]}, marker), nullptr) << marker << " in " << batch.dump();
            }
        }
        for (const auto& marker : step.neverArrive)
            EXPECT_EQ(find(events(), marker), nullptr) << marker;
        for (const auto& line : step.logged)
            EXPECT_NE(agentLog().find(line), std::string::npos) << line << "\n" << agentLog();
    }

    // What the batches carried: the force flag for the always-sent ids, the
    // tenant and language current when each event was tracked, the crash
    // report's package.
    const auto all = events();
    const struct {
        const char* marker;
        bool forced;
        const char* tenant;
        const char* language;
    } expected[] = {
        {"optin", true, "666", "en"},      {"optout", true, "666", "en"}, {"y", false, "666", "en"},
        {"alive-1", true, "666", "en"},    {"z", false, "op-2", "fi"},    {"optin-2", true, "op-2", "fi"},
        {"optout-2", true, "op-2", "fi"},
    };
    for (const auto& e : expected) {
        const nlohmann::json* event = find(all, e.marker);
        ASSERT_NE(event, nullptr) << e.marker;
        EXPECT_EQ((*event)["forced"], e.forced) << e.marker;
        EXPECT_EQ((*event)["tenantId"], e.tenant) << e.marker;
        EXPECT_EQ((*event)["language"], e.language) << e.marker;
        EXPECT_EQ((*event)["packageName"], m_domain) << e.marker;
        EXPECT_EQ((*event)["appVersion"], customizationValue("Version")) << e.marker;
    }
    const nlohmann::json* crashEvent = find(all, "crash-1");
    ASSERT_NE(crashEvent, nullptr);
    EXPECT_EQ((*crashEvent)["event"]["kind"], "crash");
    EXPECT_EQ((*crashEvent)["event"]["package"],
              (nlohmann::json{{"reason", "crash"}, {"code", nullptr}, {"category", "crash"}, {"message", "crash-1"},
                              {"stacktrace", "frame 1"}, {"context", nullptr}}));
    EXPECT_EQ(countKind("launch"), 1u);
}

// The app data a client sent while the user consented leaves with the events
// of that time only: once the consent is gone every event, forced or a
// launch, carries the empty dictionary, whatever the client sent with it.
TEST_F(UpstreamEvents, WithoutConsentEveryEventCarriesEmptyAppData)
{
    const nlohmann::json features = {{"feature", {{"killswitch", true}}}, {"protection", "on"}};
    setSetting("ImproveServiceEnabled", "boolean", true);
    startAgent();
    runClient({action("with-consent", {{"m", "with-consent"}}, nullptr, "1", features),
               action("optin", {{"m", "optin"}})});
    ASSERT_TRUE(waitForEvent("optin")) << agentLog();
    const auto consented = events();
    for (const char* marker : {"with-consent", "optin"}) {
        const nlohmann::json* event = find(consented, marker);
        ASSERT_NE(event, nullptr) << marker;
        EXPECT_EQ((*event)["appData"], (nlohmann::json{{"version", "1"}, {"data", features}})) << marker;
    }

    setSetting("ImproveServiceEnabled", "boolean", false);
    runClient({action("optout", {{"m", "optout"}}, nullptr, "1", nlohmann::json::object()),
               crash("crash-without-consent", "frame"), launch("1", features),
               action("optout", {{"m", "optout-2"}}, nullptr, "1", features)});
    ASSERT_TRUE(waitForEvent("optout-2")) << agentLog();
    const auto all = events();
    size_t launches = 0;
    for (const nlohmann::json& event : all) {
        const std::vector<nlohmann::json> one(1, event);
        const bool withConsent = find(one, "with-consent") || find(one, "optin");
        if (withConsent)
            continue;
        launches += event["event"].value("kind", "") == "launch";
        EXPECT_EQ(event["appData"], (nlohmann::json{{"version", "1"}, {"data", nlohmann::json::object()}}))
            << event.dump();
    }
    EXPECT_EQ(launches, 1u);
    EXPECT_EQ(all.size(), 6u) << nlohmann::json(all).dump();
}

TEST_F(UpstreamEvents, ErrorDataBecomesAnErrorPackage)
{
    startAgent();
    const nlohmann::json complete = {{"reason", "r"},      {"code", 7},     {"category", "net"},
                                     {"message", "failed"}, {"stacktrace", "s"}, {"context", {{"a", 1}}}};
    auto without = [&](const char* key) {
        nlohmann::json data = complete;
        data.erase(key);
        return data;
    };
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json data = complete;
        data[key] = std::move(value);
        return data;
    };
    struct Row {
        const char* name;
        nlohmann::json errorData;
        nlohmann::json package;  // null: none attached
        const char* warning;
    };
    auto package = [&](nlohmann::json stacktrace, nlohmann::json context) {
        return nlohmann::json{{"reason", "r"},          {"code", 7},        {"category", "net"}, {"message", "failed"},
                              {"stacktrace", stacktrace}, {"context", context}};
    };
    const std::vector<Row> rows = {
        {"complete", complete, package("s", {{"a", 1}}), ""},
        {"no error data", nullptr, nullptr, ""},
        {"without code: no package", without("code"), nullptr, "toErrorPackage: Invalid code"},
        {"without category: no package", without("category"), nullptr, "toErrorPackage: Invalid category"},
        {"without message: no package", without("message"), nullptr, "toErrorPackage: Invalid message"},
        {"without stacktrace: an empty one", without("stacktrace"), package("", {{"a", 1}}),
         "toErrorPackage: Invalid stacktrace"},
        {"context not a dictionary: {}", with("context", "text"), package("s", nlohmann::json::object()),
         "toErrorPackage: Invalid context"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t warningsBefore = *row.warning ? countOf(agentLog(), row.warning) : 0;
        runClient({action("optin", {{"m", row.name}}, row.errorData)});
        ASSERT_TRUE(waitForEvent(row.name)) << agentLog();
        const auto received = events();
        const nlohmann::json& event = find(received, row.name)->at("event");
        if (row.package.is_null()) {
            EXPECT_FALSE(event.contains("package")) << event.dump();
        } else {
            EXPECT_EQ(event.value("package", nlohmann::json()), row.package);
        }
        if (*row.warning) {
            EXPECT_TRUE(waitForLog(row.warning, warningsBefore + 1)) << agentLog();
        }
    }
}

TEST_F(UpstreamEvents, UploadHostFromTheSettingElseTheCustomization)
{
    // The build's customization names 127.0.0.1:8444, where no receiver of
    // this test listens.
    ASSERT_EQ(customizationValue("DPUrl"), "127.0.0.1:8444");
    const std::string receiver = "127.0.0.1:" + std::to_string(m_receiver->port());
    struct Row {
        const char* name;
        const char* variant;
        std::string setting;
        bool arrives;
    };
    const Row rows[] = {
        {"the setting replaces the customization's host", "admits", receiver, true},
        {"the setting alone, the customization has none", "nodpurl", receiver, true},
        {"an empty setting leaves the customization's host", "admits", "", false},
    };
    size_t uploads = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setSetting("DPUrl", "string", row.setting);
        startAgent(row.variant);
        runClient({action("optin", {{"m", row.name}})});
        if (row.arrives) {
            EXPECT_TRUE(waitForEvent(row.name)) << agentLog();
            // Gone from the cache before the agent is ended.
            EXPECT_TRUE(waitForLog(": uploaded ", ++uploads)) << agentLog();
        } else {
            EXPECT_TRUE(waitForLog("events failed: Failed to connect to 127.0.0.1 port 8444")) << agentLog();
            EXPECT_EQ(find(events(), row.name), nullptr);
        }
        m_agent.reset();
    }
}

TEST_F(UpstreamEvents, BatchesOfFiveAndACacheThatWaitsForTheReceiver)
{
    writeFrameworkConfig({{"CacheLimitBytes", 4096}});
    setSetting("ImproveServiceEnabled", "boolean", true);
    startAgent();

    // Four events wait; the fifth makes one upload of five.
    std::vector<std::vector<std::string>> five;
    for (int i = 1; i <= 5; ++i)
        five.push_back(action("a", {{"m", "b" + std::to_string(i)}}));
    runClient(five);
    ASSERT_TRUE(waitForEvent("b5")) << agentLog();
    ASSERT_EQ(batches().size(), 1u);
    EXPECT_EQ(batches()[0].size(), 5u);

    // The receiver goes away; events pile up in the bounded, private cache.
    // Its port stays held meanwhile (refusing), else another program could
    // take it before the receiver comes back on it.
    const int port = m_receiver->port();
    m_receiver.reset();
    const testsupport::RefusingLoopbackPort away(port);
    ASSERT_EQ(away.port(), port);
    std::vector<std::vector<std::string>> many;
    for (int i = 1; i <= 30; ++i)
        many.push_back(action("a", {{"m", "d" + std::to_string(i)}, {"pad", std::string(100, '.')}}));
    runClient(many);
    ASSERT_TRUE(waitForLog("failed")) << agentLog();
    ASSERT_TRUE(waitForLog("oldest events")) << agentLog();
    struct stat st {};
    ASSERT_EQ(::stat(cacheFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_LE(st.st_size, 4096);
    EXPECT_GT(st.st_size, 0);
    ASSERT_EQ(::stat(cacheFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Back on the same port: the kept events arrive (a flush sends the rest).
    startReceiver(port);
    runClient({action("optin", {{"m", "back"}})});
    ASSERT_TRUE(waitForEvent("back", 30s)) << agentLog();
    ASSERT_TRUE(waitForEvent("d30", 30s)) << agentLog();
    std::vector<int> arrived;
    for (const auto& batch : batches()) {
        EXPECT_LE(batch.size(), 5u);
        for (const auto& e : batch) {
            const std::string m = e["event"].contains("context") ? e["event"]["context"].value("m", "") : "";
            if (!m.empty() && m[0] == 'd')
                arrived.push_back(std::stoi(m.substr(1)));
        }
    }
    // The newest run, oldest dropped first, each once.
    ASSERT_FALSE(arrived.empty());
    EXPECT_GT(arrived.front(), 1) << "the oldest were dropped";
    for (size_t i = 1; i < arrived.size(); ++i)
        EXPECT_EQ(arrived[i], arrived[i - 1] + 1);
    EXPECT_EQ(arrived.back(), 30);
}

// With no receiver reachable, a long run of events keeps the cache file
// within the configured limit, and the agent's memory stops growing once the
// cache is full.
TEST_F(UpstreamEvents, CacheAndMemoryStayBoundedWithoutAReceiver)
{
    constexpr long long kLimit = 64 * 1024;
    constexpr int kChunks = 20;
    constexpr int kPerChunk = 2500;  // 50,000 events in all
    writeFrameworkConfig({{"CacheLimitBytes", kLimit}, {"RetryDelaySeconds", 1}, {"MaxRetryDelaySeconds", 1}});
    setSetting("ImproveServiceEnabled", "boolean", true);
    const int port = m_receiver->port();
    m_receiver.reset();
    const testsupport::RefusingLoopbackPort away(port);
    ASSERT_EQ(away.port(), port);
    // One allocator arena: the agent's handlers run on its connections'
    // threads, and the allocator warms a heap for each at its own pace, which
    // moves the resident size by a megabyte or two, as much as the leak this
    // test looks for.
    m_env["GLIBC_TUNABLES"] = "glibc.malloc.arena_max=1";
    // The instrumented agent would keep freed memory in its quarantine (to
    // catch uses after free), hundreds of megabytes, which the resident
    // size would count: it keeps none here. Its allocator still wraps each
    // block in a header and redzones and caches blocks per thread, which
    // moves the resident size by up to two megabytes: the bound is looser
    // there, and a leak of 40 bytes an event (some 90 with the wrapping)
    // still takes it past.
    long boundKb = 1536;
    if (testsupport::kSanitized) {
        m_env["ASAN_OPTIONS"] = testsupport::asanOptionsWith("quarantine_size_mb=0");
        boundKb = 3072;
    }
    startAgent();

    const auto residentKb = [&] {
        const std::string status = readFile("/proc/" + std::to_string(m_agent->pid()) + "/status");
        const size_t at = status.find("VmRSS:");
        return at == std::string::npos ? -1L : std::stol(status.substr(at + 6));
    };
    long warmKb = -1;
    long peakKb = 0;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        std::vector<std::vector<std::string>> calls;
        for (int i = 0; i < kPerChunk; ++i)
            calls.push_back(action("a", {{"m", "c" + std::to_string(chunk) + "-" + std::to_string(i)},
                                         {"pad", std::string(100, '.')}}));
        runClient(calls);
        // The chunk's last event is cached once the agent has handled it.
        const std::string last = "\"c" + std::to_string(chunk) + "-" + std::to_string(kPerChunk - 1) + "\"";
        ASSERT_TRUE(waitUntil([&] { return readFile(cacheFile()).find(last) != std::string::npos; }, 60s))
            << "chunk " << chunk << "\n" << agentLog().substr(0, 2000);
        struct stat st {};
        ASSERT_EQ(::stat(cacheFile().c_str(), &st), 0);
        EXPECT_LE(st.st_size, kLimit) << "chunk " << chunk;
        const long kb = residentKb();
        ASSERT_GT(kb, 0);
        // The cache has been full since the first chunk; once the agent's
        // threads have their memory (10,000 events), that level holds: a
        // leak of 40 bytes an event would take the rest past the bound.
        if (chunk == 3)
            warmKb = kb;
        peakKb = std::max(peakKb, kb);
    }
    EXPECT_LE(peakKb - warmKb, boundKb) << "resident " << warmKb << " kB after 10,000 events, up to " << peakKb
                                     << " kB over 50,000";
    EXPECT_EQ(m_agent->waitExit(0ms), -1) << "still serving";
}

} // namespace
} // namespace upstreamtest
