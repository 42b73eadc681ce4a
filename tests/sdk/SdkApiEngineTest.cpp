// The SDK's API against the real engine run as its service user (with the
// real helper), and against a peer that plays an engine which stops
// answering: initialisation, the first status, the site list, connecting,
// the setters and their mirror, loss and recovery, bounded waits.
#include "tests/sdk/SdkApiFixture.h"

#include "tests/e2e/E2eEngineNetwork.h"

#include <filesystem>
#include <thread>

namespace {

using namespace sdktest;
using Calls = std::vector<std::string>;

class SdkApiEngineTest : public SdkApiFixture {
protected:
    void TearDown() override
    {
        if (sdk) {
            sdk->unregisterStatusCallback(rec);
            sdk->unregisterErrorCallback(rec);
        }
        SdkApiFixture::TearDown();
    }
    void initializeAgainstEngine()
    {
        ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
        sdk->registerStatusCallback(rec);
        sdk->registerErrorCallback(rec);
        ASSERT_TRUE(sdk->initialize(nullptr, nullptr, nullptr, nullptr)) << log() << engineLog();
        EXPECT_EQ(sdk->initializationErrorReason(), 0);
        ASSERT_TRUE(eventually("the first status", [&] { return rec.count("status:1") >= 1; }, 30s))
            << log() << engineLog();
    }
    std::string configFile() const { return m_root.file("backend-config.json"); }
    // The backend's configuration as python3 reads it: "<id>|<long name>"
    // of each site, in order.
    std::vector<std::string> sitesByPython() const
    {
        const auto result = testsupport::run(
            {"/usr/bin/python3", "-c",
             "import json, sys\n"
             "for site in json.load(open(sys.argv[1]))['sites']:\n"
             "    print(site['id'] + '|' + site['display-name-long'])\n",
             configFile()});
        std::vector<std::string> lines;
        std::istringstream out(result.out);
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        return lines;
    }
    // Every file of the unified log under the test's root, one after the other.
    std::string unifiedLogs() const
    {
        std::string all;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_root.file("var/log/ombrix"), error))
            all += testsupport::readFile(entry.path().string());
        return all;
    }
    // getAllSites as "<id>|<long name>" lines.
    std::vector<std::string> mirroredSites()
    {
        std::vector<std::string> lines;
        std::unique_ptr<OmVpnSDK::SiteList, void (*)(OmVpnSDK::SiteList*)> all(sdk->getAllSites(),
                                                                               &OmVpnSDK::OmVpn::freeSiteList);
        for (size_t i = 0; all && i < all->numSites(); ++i)
            lines.push_back(std::string(all->getSiteAt(i)->getId()) + "|" + all->getSiteAt(i)->getDisplayNameLong());
        return lines;
    }
    // Waits for the first `status` call since the last take, moving the
    // SDK's clock (which its reconnection's tries go by) a second at a time.
    bool reportedOnItsClock(const std::string& status, std::chrono::seconds limit)
    {
        return eventually(
            status,
            [&] {
                clock->advance(1s);
                return rec.count(status) == 1;
            },
            limit);
    }
    // The JSON lines a command-line client printed (its output file holds
    // its standard error too).
    static std::vector<nlohmann::json> clientLines(const std::string& output)
    {
        std::vector<nlohmann::json> lines;
        std::istringstream out(output);
        for (std::string line; std::getline(out, line);)
            if (!line.empty() && line[0] == '{')
                lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }
    // Each command's outcome, "<command>:ok|failed", in order.
    static Calls clientOutcomes(const std::vector<nlohmann::json>& lines)
    {
        Calls outcomes;
        for (const auto& doc : lines)
            if (doc.is_object() && doc.contains("command"))
                outcomes.push_back(doc["command"].get<std::string>() + ":"
                                   + (doc.value("result", false) ? "ok" : "failed"));
        return outcomes;
    }
    // The line of the first `command` (null when there is none).
    static nlohmann::json clientCommand(const std::vector<nlohmann::json>& lines, const std::string& command)
    {
        for (const auto& doc : lines)
            if (doc.is_object() && doc.value("command", "") == command)
                return doc;
        return nullptr;
    }
    static size_t clientCallbacks(const std::vector<nlohmann::json>& lines, const std::string& name)
    {
        size_t n = 0;
        for (const auto& doc : lines)
            n += doc.is_object() && doc.value("callback", "") == name ? 1 : 0;
        return n;
    }
    std::string callsText() const
    {
        std::string text;
        for (const auto& c : rec.calls())
            text += c + "\n";
        return text;
    }
    Recorder rec;
};

// The engine in the end-to-end network: the gateway's backend lists three
// sites, each the gateway under another id and name, so any of them connects
// through the real tunnel.
class SdkApiTunnelTest : public e2e::InE2eNetwork<SdkApiEngineTest> {
protected:
    void SetUp() override
    {
        InE2eNetwork::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
        }
    }
    void startWithGateway()
    {
        nlohmann::json config = gatewayConfig();
        config["sites"] = nlohmann::json::array();
        for (const char* id : {"fi-hel", "se-sto", "de-fra"})
            config["sites"].push_back(gatewaySite(id, std::string("Long ") + id));
        ASSERT_TRUE(testsupport::writeFile(configFile(), config.dump()));
        ASSERT_NO_FATAL_FAILURE(scriptGatewayBackend({{"/vel-prov/0/a/config", {{"json", config}}}}));
        ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
        ASSERT_NO_FATAL_FAILURE(markHelperInstalled());
    }
};

TEST_F(SdkApiTunnelTest, InitializeConnectAndDisconnect)
{
    ASSERT_NO_FATAL_FAILURE(startWithGateway());
    sdk->registerStatusCallback(rec);
    sdk->registerErrorCallback(rec);
    const std::string url = gatewayBackendUrl();
    const std::string ca = gatewayCaPem();
    ASSERT_TRUE(sdk->initialize(nullptr, nullptr, url.c_str(), ca.c_str())) << log() << engineLog();
    EXPECT_EQ(sdk->initializationErrorReason(), 0);
    ASSERT_TRUE(eventually("the first status", [&] { return rec.count("status:1") >= 1; }, 30s))
        << log() << engineLog();
    // The first status is reported even though it equals the mirror.
    EXPECT_EQ(rec.count("enabled:0"), 1u) << callsText();
    EXPECT_TRUE(logged("Resolved app user-agent:")) << log();
    // A second initialize sends nothing.
    EXPECT_TRUE(sdk->initialize(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(logged("IPC already initialized")) << log();
    EXPECT_TRUE(logged("doInit, already sent once succesfully, ignore")) << log();

    // The backend's site list reaches the client through the engine.
    std::vector<std::string> mirrored;
    ASSERT_TRUE(eventually("the site list",
                           [&] {
                               mirrored = mirroredSites();
                               return rec.count("siteConfig") >= 1 && !mirrored.empty();
                           },
                           60s))
        << callsText() << log() << engineLog();
    const auto expected = sitesByPython();
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(mirrored, expected) << callsText() << log();

    ASSERT_TRUE(sdk->setCurrentSite("se-sto")) << log();
    rec.take();
    ASSERT_TRUE(sdk->setVpnEnabled(true)) << log();
    ASSERT_TRUE(eventually("connected", [&] { return sdk->getVpnConnectionStatus() == 4; }, 90s))
        << callsText() << log() << engineLog();
    Calls statuses;
    for (const auto& c : rec.calls())
        if (c.rfind("status:", 0) == 0)
            statuses.push_back(c);
    EXPECT_EQ(statuses, (Calls{"status:3", "status:4"})) << callsText();
    EXPECT_TRUE(sdk->isVpnEnabled());
    rec.take();
    ASSERT_TRUE(sdk->setVpnEnabled(false));
    ASSERT_TRUE(eventually("off", [&] { return rec.count("status:1") == 1; }, 60s)) << callsText();
    EXPECT_FALSE(sdk->isVpnEnabled());

    // After uninitialize the mirror is reset; the stop asked for is no error.
    sdk->uninitialize();
    EXPECT_FALSE(sdk->isVpnEnabled());
    EXPECT_EQ(sdk->getVpnConnectionStatus(), 0);
    EXPECT_TRUE(logged("Connection closed by the SDK's stop, no error")) << log();
    EXPECT_EQ(rec.count("error:3,0"), 0u) << callsText();
}

// The engine killed while the tunnel is up: the client hears at once that
// the state is no longer known (not connected, the VPN not on); once the
// engine is back the SDK is its client again without a new initialize, and
// the new engine brings back the tunnel the user left on without being
// asked. Switched off by the user, the tunnel stays off through the next
// loss of the engine.
TEST_F(SdkApiTunnelTest, LosingTheEngineWhileConnectedReportsItAndTheTunnelComesBackWithIt)
{
    ASSERT_NO_FATAL_FAILURE(startWithGateway());
    sdk->registerStatusCallback(rec);
    sdk->registerErrorCallback(rec);
    const std::string url = gatewayBackendUrl();
    const std::string ca = gatewayCaPem();
    ASSERT_TRUE(sdk->initialize(nullptr, nullptr, url.c_str(), ca.c_str())) << log() << engineLog();
    auto connect = [&] {
        ASSERT_TRUE(eventually("the site list", [&] { return !mirroredSites().empty(); }, 60s)) << log() << engineLog();
        ASSERT_TRUE(sdk->setCurrentSite("se-sto")) << log();
        ASSERT_TRUE(sdk->setVpnEnabled(true)) << log();
        ASSERT_TRUE(eventually("connected", [&] { return rec.count("status:4") == 1; }, 90s))
            << callsText() << log() << engineLog();
    };
    ASSERT_NO_FATAL_FAILURE(connect());

    rec.take();
    m_engine->kill(SIGKILL);
    ASSERT_TRUE(eventually("the lost engine", [&] { return rec.count("status:0") == 1; }, 60s)) << log();
    EXPECT_EQ(rec.take(), (Calls{"enabled:0", "status:0"}));
    EXPECT_EQ(sdk->getVpnConnectionStatus(), 0);
    EXPECT_FALSE(sdk->isVpnEnabled());

    ASSERT_NO_FATAL_FAILURE(restartEngine());
    ASSERT_TRUE(reportedOnItsClock("status:4", 90s)) << callsText() << log() << engineLog();
    EXPECT_TRUE(sdk->isVpnEnabled());
    EXPECT_EQ(sdk->getVpnConnectionStatus(), 4);
    EXPECT_EQ(rec.count("error:3,0"), 0u) << callsText();

    ASSERT_TRUE(sdk->setVpnEnabled(false)) << log();
    ASSERT_TRUE(eventually("off", [&] { return sdk->getVpnConnectionStatus() == 1; }, 60s)) << callsText() << log();
    rec.take();
    m_engine->kill(SIGKILL);
    ASSERT_TRUE(eventually("the lost engine", [&] { return rec.count("status:0") == 1; }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(restartEngine());
    ASSERT_TRUE(reportedOnItsClock("status:1", 90s)) << callsText() << log() << engineLog();
    // The new engine decided before it reported its state.
    EXPECT_EQ(rec.count("status:3") + rec.count("status:4"), 0u) << callsText();
    EXPECT_FALSE(sdk->isVpnEnabled());
}

// The command-line client's SDK writes its own records and the support
// library's to the unified log ("<component>: <text>" and the finished
// line); a failed initialisation is one JSON line and exit code 1.
TEST_F(SdkApiEngineTest, CommandLineClientLogsToTheUnifiedLog)
{
    Child client({OMTEST_SDKCLIENT, "--time-limit", "5", "sites"}, m_env, m_root.file("sdkclient.out"));
    ASSERT_EQ(client.waitExit(60s), 1) << client.output();
    std::vector<nlohmann::json> lines;
    std::istringstream out(client.output());
    for (std::string line; std::getline(out, line);)
        if (!line.empty() && line[0] == '{')
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_EQ(lines.size(), 1u) << client.output();
    EXPECT_EQ(lines[0], nlohmann::json({{"command", "initialize"}, {"result", false}, {"detail", 3}}));
    const std::string logs = unifiedLogs();
    EXPECT_NE(logs.find("[omvpn] OmVpnImpl: init\n"), std::string::npos) << logs;
    EXPECT_NE(logs.find("[omvpn] OmVpnImpl: SDK initialization error reason is:3\n"), std::string::npos) << logs;
    EXPECT_NE(logs.find("[omvpn] initializePlugin: Load plugin\n"), std::string::npos) << logs;
}

// An engine whose backend never answers sends no site list: a site choice
// (by id or the first) waits for it as long as the client's time limit
// allows, then fails, saying so.
TEST_F(SdkApiEngineTest, CommandLineClientsSiteChoiceWithoutASiteListFailsSayingSo)
{
    ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
    for (const char* site : {"fi-hel", "first"}) {
        SCOPED_TRACE(site);
        const auto started = std::chrono::steady_clock::now();
        Child client({OMTEST_SDKCLIENT, "--time-limit", "3", "site", site}, m_env, m_root.file("sdkclient.out"));
        ASSERT_EQ(client.waitExit(90s), 1) << client.output();
        EXPECT_GE(std::chrono::steady_clock::now() - started, 3s) << "it did not wait for the list";
        const auto lines = clientLines(client.output());
        EXPECT_EQ(clientOutcomes(lines), (Calls{"initialize:ok", "site:failed"})) << client.output();
        const auto choice = clientCommand(lines, "site");
        ASSERT_TRUE(choice.is_object()) << client.output();
        EXPECT_EQ(choice.value("error", ""), "the engine sent no sites within 3 s") << client.output();
    }
}

// The command-line client on the SDK's shared library: it names the
// backend, gets the backend's sites, connects to the first and disconnects,
// printing each callback as a JSON line.
TEST_F(SdkApiTunnelTest, CommandLineClientConnectsToTheBackendsFirstSite)
{
    ASSERT_NO_FATAL_FAILURE(startWithGateway());
    std::vector<std::string> argv = m_wrapper;
    argv.insert(argv.end(), {OMTEST_SDKCLIENT, "--backend-url", gatewayBackendUrl(), "--backend-ca",
                             gatewayCaPemFile(), "--time-limit", "90", "sites", "site", "first", "connect",
                             "wait-status", "4", "disconnect", "wait-status", "1"});
    Child client(argv, m_env, m_root.file("sdkclient.out"));
    const int code = client.waitExit(300s);
    ASSERT_EQ(code, 0) << client.output() << unifiedLogs();
    std::vector<nlohmann::json> lines;
    std::istringstream out(client.output());
    for (std::string line; std::getline(out, line);) {
        // The output file holds the client's standard error too.
        if (line.empty() || line[0] != '{')
            continue;
        auto doc = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << "not one JSON object: " << line;
        lines.push_back(std::move(doc));
    }
    Calls commands;
    std::vector<int> statuses;
    std::vector<std::string> listed;
    std::string chosen;
    for (const auto& doc : lines) {
        if (doc.contains("command")) {
            commands.push_back(doc["command"].get<std::string>() + ":" + (doc["result"].get<bool>() ? "ok" : "failed"));
            if (doc["command"] == "sites")
                for (const auto& site : doc["detail"])
                    listed.push_back(site["id"].get<std::string>() + "|" + site["name"].get<std::string>());
            if (doc["command"] == "site")
                chosen = doc["detail"].get<std::string>();
        } else if (doc.value("callback", "") == "onVpnConnectionStatusChange") {
            statuses.push_back(doc["status"].get<int>());
        }
    }
    EXPECT_EQ(commands, (Calls{"initialize:ok", "sites:ok", "site:ok", "connect:ok", "wait-status:ok", "disconnect:ok",
                               "wait-status:ok"}))
        << client.output();
    EXPECT_EQ(listed, sitesByPython()) << client.output();
    EXPECT_EQ(chosen, "fi-hel");
    // The first status, then connecting, connected and off again.
    EXPECT_EQ(statuses, (std::vector<int>{1, 3, 4, 1})) << client.output();
}

// Scripts drive the command-line client one command per process: a site
// chosen as a process's first command waits for the engine's site list, so
// it is taken in every fresh process; an unknown site is refused by name;
// the status and request commands work as before; and a process that stops
// the SDK as it ends is told of no error.
TEST_F(SdkApiTunnelTest, CommandLineClientChoosesASiteAsAProcesssFirstCommand)
{
    ASSERT_NO_FATAL_FAILURE(startWithGateway());
    const std::string askSites = R"({"get_site_list":"get_site_list","sentFromUserId":"0"})";
    struct Row {
        std::vector<std::string> commands;
        int code;
        Calls outcomes;
        std::string chosen;
        std::string error;
    };
    const Calls chose{"initialize:ok", "site:ok"};
    const Row rows[] = {
        {{"site", "se-sto"}, 0, chose, "se-sto", ""},
        {{"site", "de-fra"}, 0, chose, "de-fra", ""},
        {{"site", "first"}, 0, chose, "fi-hel", ""},
        {{"site", "fi-hel"}, 0, chose, "fi-hel", ""},
        {{"site", "se-sto", "status-request", "request", askSites},
         0,
         {"initialize:ok", "site:ok", "status-request:ok", "request:ok"},
         "se-sto",
         ""},
        {{"site", "de-fra"}, 0, chose, "de-fra", ""},
        {{"site", "no-such-site"}, 1, {"initialize:ok", "site:failed"}, "no-such-site", "no such site"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> argv = m_wrapper;
        argv.insert(argv.end(), {OMTEST_SDKCLIENT, "--backend-url", gatewayBackendUrl(), "--backend-ca",
                                 gatewayCaPemFile(), "--time-limit", "60"});
        argv.insert(argv.end(), row.commands.begin(), row.commands.end());
        const std::string name = row.commands[0] + " " + row.commands[1] + " (" + std::to_string(&row - rows) + ")";
        SCOPED_TRACE(name);
        Child client(argv, m_env, m_root.file("sdkclient.out"));
        const int code = client.waitExit(120s);
        const auto lines = clientLines(client.output());
        EXPECT_EQ(code, row.code) << client.output();
        EXPECT_EQ(clientOutcomes(lines), row.outcomes) << client.output();
        const auto site = clientCommand(lines, "site");
        ASSERT_TRUE(site.is_object()) << client.output();
        EXPECT_EQ(site.value("detail", ""), row.chosen) << client.output();
        EXPECT_EQ(site.value("error", ""), row.error) << client.output();
        EXPECT_EQ(clientCallbacks(lines, "onError"), 0u) << client.output();
    }
}

// Programs on the SDK ended at each step of their run, a few hundred times,
// a few at once, while this process keeps asking the engine for its site
// list, which the engine then sends to every client: the command-line
// client, which uninitialises the SDK before it leaves main, and a program
// that leaves main without it. However far one got, and whatever event is in
// delivery as it ends, it ends by its own exit, never by a signal or a
// sanitizer's report.
TEST_F(SdkApiTunnelTest, ProgramsEndCleanlyAtEachStep)
{
    ASSERT_NO_FATAL_FAILURE(startWithGateway());
    const std::string url = gatewayBackendUrl();
    const std::string ca = gatewayCaPem();
    sdk->registerStatusCallback(rec);
    ASSERT_TRUE(sdk->initialize(nullptr, nullptr, url.c_str(), ca.c_str())) << log() << engineLog();
    ASSERT_TRUE(eventually("the site list", [&] { return !mirroredSites().empty(); }, 60s)) << log() << engineLog();
    std::atomic<bool> driving{true};
    std::thread driver([&] {
        const std::string ask = R"({"get_site_list":"get_site_list","sentFromUserId":"0"})";
        while (driving) {
            std::unique_ptr<OmVpnSDK::OmVpnIpcData> reply(OmVpnSDK::OmVpnPrivate::instance()->sendRequest(
                reinterpret_cast<const uint8_t*>(ask.data()), ask.size()));
            // Paced, so that the engine serves its other clients too.
            waitUntil([&] { return !driving.load(); }, 20ms);
        }
    });
    struct StopDriver {
        std::atomic<bool>& driving;
        std::thread& driver;
        ~StopDriver()
        {
            driving = false;
            driver.join();
        }
    } stopDriver{driving, driver};

    const std::vector<std::vector<std::string>> runs = {
        {OMTEST_SDKCLIENT, "--time-limit", "30"},
        {OMTEST_SDKCLIENT, "--time-limit", "30", "sites"},
        {OMTEST_SDKCLIENT, "--time-limit", "30", "sites", "site", "first"},
        {OMTEST_EXIT_CHILD, "--api"},
    };
    // Fewer under ThreadSanitizer, whose programs start and run several
    // times slower (AddressSanitizer's keep the full count).
#if defined(__SANITIZE_THREAD__)
    constexpr int kRuns = 40;
#else
    constexpr int kRuns = 240;
#endif
    constexpr int kAtOnce = 4;
    int ended = 0;
    for (int run = 0; run < kRuns; run += kAtOnce) {
        std::vector<std::unique_ptr<Child>> batch;
        std::vector<std::string> named;
        for (int i = 0; i < kAtOnce; ++i) {
            std::vector<std::string> argv = m_wrapper;
            const auto& program = runs[static_cast<size_t>(run / kAtOnce + i) % runs.size()];
            argv.insert(argv.end(), program.begin(), program.end());
            std::string name;
            for (const std::string& word : program)
                name += (name.empty() ? "" : " ") + word;
            named.push_back(name);
            batch.push_back(std::make_unique<Child>(argv, m_env, m_root.file("program-" + std::to_string(i) + ".out")));
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            auto& program = batch[i];
            const int code = program->waitExit(60s);
            const std::string out = program->output();
            ASSERT_EQ(code, 0) << "run " << run << ": " << named[i] << "\n" << out << engineLog();
            ASSERT_EQ(out.find("Sanitizer"), std::string::npos) << out;
            ASSERT_EQ(out.find("runtime error"), std::string::npos) << out;
            ++ended;
        }
    }
    EXPECT_EQ(ended, kRuns);
}

// The engine killed: the state it was in is no longer known, which the SDK
// reports at once; it connects again on its own once the engine is back
// (its supervisor starts it), and the new engine's first status reports its
// real state. No restart is asked for an engine that came back.
TEST_F(SdkApiEngineTest, LosingTheEngineReportsAnUnknownStateAndTheSdkConnectsAgain)
{
    ASSERT_NO_FATAL_FAILURE(initializeAgainstEngine());
    rec.take();
    m_engine->kill(SIGKILL);
    ASSERT_TRUE(eventually("the lost connection", [&] { return rec.count("status:0") == 1; }, 10s)) << log();
    // The VPN was off already: only the status changes.
    EXPECT_EQ(rec.take(), (Calls{"status:0"}));
    EXPECT_EQ(sdk->getVpnConnectionStatus(), 0);
    EXPECT_FALSE(impl().isIpcInitialized());
    // Requests fail at once while there is no engine.
    EXPECT_FALSE(sdk->setKillswitchEnabled(true));

    ASSERT_NO_FATAL_FAILURE(restartEngine());
    ASSERT_TRUE(reportedOnItsClock("status:1", 60s)) << callsText() << log() << engineLog();
    EXPECT_TRUE(impl().isIpcInitialized());
    EXPECT_GE(loggedCount("Connecting to OmVpn Service:"), 2u) << log();
    EXPECT_EQ(loggedCount("Connected to the engine again"), 1u) << log();
    // The mirror follows the new engine.
    ASSERT_TRUE(sdk->setKillswitchEnabled(true)) << log();
    EXPECT_TRUE(sdk->isKillswitchEnabled());
    EXPECT_EQ(rec.count("error:3,0"), 0u) << callsText();
    {
        OmVpnApiGuard api(sdkApiMutex());
        EXPECT_FALSE(impl().isReconnectingForTesting());
    }
}

// An engine that stays away: the SDK goes on trying, and reports error 3
// (the service must be restarted) once it has stayed out of reach for the
// notice time, on the SDK's clock, and only once; when the engine comes
// back after all, the SDK connects to it still.
TEST_F(SdkApiEngineTest, AnEngineThatStaysAwayIsReportedOnceAndFoundWhenBack)
{
    ASSERT_NO_FATAL_FAILURE(initializeAgainstEngine());
    rec.take();
    m_engine->kill(SIGKILL);
    ASSERT_TRUE(eventually("the lost connection", [&] { return rec.count("status:0") == 1; }, 10s)) << log();
    auto attempts = [&] {
        OmVpnApiGuard api(sdkApiMutex());
        return impl().reconnectAttemptsForTesting();
    };
    // Moves the SDK's clock a tenth of a second at a time (the tries run in
    // between) until `done` holds or `most` has passed; how far it moved.
    auto advanceUntil = [&](const std::function<bool()>& done, std::chrono::milliseconds most) {
        std::chrono::milliseconds moved{0};
        while (!done() && moved < most) {
            clock->advance(100ms);
            moved += 100ms;
            std::this_thread::sleep_for(5ms);
        }
        return moved;
    };
    advanceUntil([] { return false; }, 20s);
    const uint64_t tried = attempts();
    EXPECT_GE(tried, 3u) << "a try every two seconds at most";
    // A try in progress ends by its bound; with the clock at 20 s none asks
    // for the restart.
    EXPECT_FALSE(waitUntil([&] { return rec.count("error:3,0") > 0; }, 2s)) << callsText();

    const auto moved = advanceUntil([&] { return rec.count("error:3,0") > 0; }, 30s);
    ASSERT_EQ(rec.count("error:3,0"), 1u) << callsText() << log();
    // Asked once the engine stayed away for 30 s, at a try soon after (the
    // clock moves on while the try and the report run).
    EXPECT_GE((20s + moved).count(), 30000);
    EXPECT_LE((20s + moved).count(), 45000);
    advanceUntil([] { return false; }, 60s);
    EXPECT_GT(attempts(), tried + 3) << "the tries go on, more seldom";
    EXPECT_EQ(rec.count("error:3,0"), 1u) << callsText();

    // The engine comes back just after a try failed, with the next one
    // ten seconds away on the SDK's clock: the SDK sees the engine accept
    // and connects within a second, not at its next try.
    const uint64_t beforeReturn = attempts();
    const size_t failed = loggedCount("Failed to register to XPC service");
    advanceUntil([&] { return attempts() > beforeReturn; }, 15s);
    ASSERT_GT(attempts(), beforeReturn);
    ASSERT_TRUE(eventually("the failed try",
                           [&] { return loggedCount("Failed to register to XPC service") > failed; }, 30s))
        << log();
    ASSERT_NO_FATAL_FAILURE(restartEngine());
    const uint64_t afterReturn = attempts();
    const auto untilTried = advanceUntil([&] { return attempts() > afterReturn; }, 15s);
    EXPECT_LE(untilTried.count(), 2000) << "ms on the SDK's clock before it tried the engine that came back";
    ASSERT_TRUE(reportedOnItsClock("status:1", 60s)) << callsText() << log() << engineLog();
    EXPECT_EQ(rec.count("error:3,0"), 1u) << callsText();
}

// A setter as a row: what it returns and what the mirror then holds.
TEST_F(SdkApiEngineTest, SettersStoreInTheMirrorOnSuccess)
{
    ASSERT_NO_FATAL_FAILURE(initializeAgainstEngine());
    struct Row {
        const char* name;
        std::function<bool()> set;
        std::function<bool()> mirror;
    };
    const Row rows[] = {
        {"tracking", [&] { return sdk->setTrackingProtectionEnabled(true); }, [&] { return sdk->isTrackingProtectionEnabled(); }},
        {"browsing", [&] { return sdk->setBrowsingProtectionEnabled(true); }, [&] { return sdk->isBrowsingProtectionEnabled(); }},
        {"killswitch", [&] { return sdk->setKillswitchEnabled(true); }, [&] { return sdk->isKillswitchEnabled(); }},
        {"lowered", [&] { return sdk->setTemporarilyLoweredProtection(true); },
         [&] { return sdk->isTemporarilyLoweredProtectionEnabled(); }},
        {"startup", [&] { return sdk->setConnectAtStartup(true); }, [&] { return sdk->isConnectAtStartupEnabled(); }},
        {"automatic", [&] { return sdk->setAutomaticSiteSelectionEnabled(true); },
         [&] { return sdk->isAutomaticSiteSelectionEnabled(); }},
        {"tracking https", [&] { return sdk->setTrackingProtectionHttpsMode(OmVpnSDK::HttpsBlockingMode2); },
         [&] { return sdk->getTrackingProtectionHttpsMode() == 2; }},
        {"browsing https", [&] { return sdk->setBrowsingProtectionHttpsMode(OmVpnSDK::HttpsBlockingMode1); },
         [&] { return sdk->getBrowsingProtectionHttpsMode() == 1; }},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(row.set()) << row.name << "\n" << log();
        // A status the engine sent before it took the change may still
        // arrive; the mirror then follows the engine's next one.
        EXPECT_TRUE(eventually(row.name, row.mirror, 10s)) << row.name;
    }
    EXPECT_TRUE(sdk->setCurrentLanguage("de"));
    EXPECT_TRUE(sdk->setCurrentLanguage("de"));
    EXPECT_EQ(loggedCount("setCurrentLanguage, lang:de"), 2u);
    // An unknown site and a protocol the engine does not offer send nothing.
    EXPECT_FALSE(sdk->setCurrentSite("no-such-site"));
    EXPECT_TRUE(logged("no such site"));
    EXPECT_FALSE(sdk->setVpnProtocol(OmVpnSDK::VpnProtocolIkev2) && sdk->getNumberOfSupportedVpnProtocols() == 0);
}

// Against a peer that takes every request: status requests and their
// completion, and a failed connect that calls back true then false.
TEST_F(SdkApiEngineTest, StatusRequestsAndAFailedConnect)
{
    Child* engine = startPeerEngine();
    sdk->registerStatusCallback(rec);
    ASSERT_TRUE(sdk->initialize(nullptr, nullptr, nullptr, nullptr)) << log();
    Recorder requests[6];
    for (auto& r : requests)
        ASSERT_TRUE(sdk->requestStatusFromServer(&r)) << log();
    // The sixth pending request fails the oldest with 5.
    EXPECT_EQ(requests[0].calls(), Calls{"requestFailed:5,0"});
    EXPECT_EQ(requests[1].calls(), Calls{});
    const auto ids = log();
    const std::string marker = "queueing status request (with callback):";
    std::vector<std::string> queued;
    for (size_t at = ids.find(marker); at != std::string::npos; at = ids.find(marker, at + 1))
        queued.push_back(ids.substr(at + marker.size(), 36));
    ASSERT_EQ(queued.size(), 6u);
    event(R"({"server_request_completed":{"request_id":")" + queued[1] + R"(","error":0,"http_code":200}})");
    event(R"({"server_request_completed":{"request_id":")" + queued[2] + R"(","error":108,"http_code":403}})");
    event(R"({"server_request_completed":{"request_id":"unknown","error":0,"http_code":200}})");
    EXPECT_EQ(requests[1].calls(), Calls{"requestSucceeded"});
    EXPECT_EQ(requests[2].calls(), Calls{"requestFailed:4,403"});

    // The engine goes away: a connect fails and the mirror goes back.
    rec.take();
    engine->kill(SIGKILL);
    ASSERT_TRUE(eventually("the channel down", [&] { return !impl().isIpcInitialized(); }, 10s)) << log();
    EXPECT_FALSE(sdk->setVpnEnabled(true));
    EXPECT_EQ(rec.take(), (Calls{"enabled:1", "enabled:0"}));
}

// An engine that stops answering holds no API call beyond the channel's
// bound; the API lock is free again afterwards.
TEST_F(SdkApiEngineTest, AnEngineThatStopsAnsweringDoesNotHoldTheApi)
{
    Child* engine = startPeerEngine();
    ASSERT_TRUE(sdk->initialize(nullptr, nullptr, nullptr, nullptr)) << log();
    OmVpnIpcManager::Timing timing;
    timing.request = 700ms;
    manager().setTiming(timing);
    ASSERT_TRUE(engine->stopAll());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(sdk->setKillswitchEnabled(true));
    OmVpnSDK::NetworkInfoList* networks = sdk->getNetworkInfoList();
    EXPECT_EQ(networks->numNetworks(), 0u);
    OmVpnSDK::OmVpn::freeNetworkInfoList(networks);
    // Bounded by the short request limit, far below the default one (30 s),
    // with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_FALSE(sdk->isKillswitchEnabled());
    engine->signal(SIGCONT);
}

// The poller on the test's clock against a peer that counts requests.
TEST_F(SdkApiEngineTest, PollerQueriesOnItsClock)
{
    Child* engine = startPeerEngine();
    ASSERT_TRUE(sdk->initialize(nullptr, nullptr, nullptr, nullptr)) << log();
    const size_t afterInit = requestsSeen(*engine);
    auto* poller = [&] {
        OmVpnApiGuard api(sdkApiMutex());
        sdk->setAppForegroundState(true);
        return impl().pollerForTesting();
    }();
    ASSERT_NE(poller, nullptr);
    EXPECT_EQ(poller->intervalMsForTesting(), 5000);
    ASSERT_TRUE(eventually("the first wait", [&] { return poller->waitingForTesting(); }, 20s));
    // Nothing before 5 s on the clock.
    clock->advance(4900ms);
    EXPECT_FALSE(waitUntil([&] { return requestsSeen(*engine) > afterInit; }, 300ms));
    clock->advance(200ms);
    ASSERT_TRUE(eventually("the forced query", [&] { return requestsSeen(*engine) == afterInit + 1; }, 10s))
        << engine->output() << log();
    EXPECT_TRUE(logged("handleForcedClientStatus, get_status")) << log();
    EXPECT_EQ(poller->intervalMsForTesting(), 120000);

    // Periodic wake-ups while off send nothing.
    ASSERT_TRUE(eventually("waiting", [&] { return poller->waitingForTesting(); }, 20s));
    const uint64_t waits = poller->completedWaitsForTesting();
    clock->advance(120001ms);
    ASSERT_TRUE(eventually("a periodic wake-up", [&] { return poller->completedWaitsForTesting() > waits; }, 20s));
    EXPECT_EQ(requestsSeen(*engine), afterInit + 1);

    // Connected: one periodic query, then none within 60 s.
    event(R"({"vpn_status_changed":{"state":4005}})");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(eventually("waiting", [&] { return poller->waitingForTesting(); }, 20s));
        const uint64_t before = poller->completedWaitsForTesting();
        clock->advance(round == 0 ? 120001ms : 120001ms);
        ASSERT_TRUE(eventually("a wake-up", [&] { return poller->completedWaitsForTesting() > before; }, 20s));
    }
    EXPECT_EQ(requestsSeen(*engine), afterInit + 3) << log();

    // Inactive: nothing, however long.
    {
        OmVpnApiGuard api(sdkApiMutex());
        sdk->setAppForegroundState(false);
    }
    EXPECT_EQ(poller->intervalMsForTesting(), 3600000);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(eventually("waiting", [&] { return poller->waitingForTesting(); }, 20s));
        const uint64_t before = poller->completedWaitsForTesting();
        clock->advance(3600001ms);
        ASSERT_TRUE(eventually("a wake-up", [&] { return poller->completedWaitsForTesting() > before; }, 20s));
    }
    EXPECT_EQ(requestsSeen(*engine), afterInit + 3) << log();

    // Test mode: two early wake-ups one second apart both query.
    OmVpnSDK::OmVpnPrivate::instance()->enableTestMode();
    {
        OmVpnApiGuard api(sdkApiMutex());
        sdk->setAppForegroundState(true);
    }
    ASSERT_TRUE(eventually("first early query", [&] { return requestsSeen(*engine) == afterInit + 4; }, 10s)) << log();
    clock->advance(1000ms);
    {
        OmVpnApiGuard api(sdkApiMutex());
        sdk->setAppForegroundState(false);
        sdk->setAppForegroundState(true);
    }
    ASSERT_TRUE(eventually("second early query", [&] { return requestsSeen(*engine) == afterInit + 5; }, 10s)) << log();

    // A forced refresh while connecting sends nothing.
    event(R"({"vpn_status_changed":{"state":4003}})");
    OmVpnSDK::OmVpnPrivate::instance()->refreshClientStatus();
    ASSERT_TRUE(eventually("ignored", [&] { return logged("handleForcedClientStatus, ignored due wrong state"); }, 10s));
    EXPECT_EQ(requestsSeen(*engine), afterInit + 5);
}

} // namespace

namespace {

using namespace sdktest;
using Calls = std::vector<std::string>;

class SdkApiPeerTest : public SdkApiFixture {
protected:
    void TearDown() override
    {
        if (sdk) {
            sdk->unregisterStatusCallback(rec);
            for (auto& r : many)
                sdk->unregisterBackendMessageCallback(r);
        }
        SdkApiFixture::TearDown();
    }
    Recorder rec;
    Recorder many[21];
};

// Before the channel is open, "client_ready_for_event" waits in a queue of
// at most 20; the first successful init request sends what waits.
TEST_F(SdkApiPeerTest, RequestsQueuedBeforeInitializeAreSentAfterIt)
{
    for (auto& r : many)
        sdk->registerBackendMessageCallback(r);
    sdk->registerBackendMessageCallback(many[0]);
    EXPECT_EQ(impl().queuedRequestCountForTesting(), OmVpnImpl::kMaxQueuedRequests);
    EXPECT_EQ(loggedCount("IPC queue is full, message dropped"), 1u) << log();
    Child* engine = startPeerEngine();
    ASSERT_TRUE(sdk->initialize(nullptr, nullptr, nullptr, nullptr)) << log();
    // The init request and the 20 queued ones.
    ASSERT_TRUE(eventually("queued requests sent", [&] { return requestsSeen(*engine) == 21; }, 10s))
        << engine->output() << log();
    EXPECT_EQ(impl().queuedRequestCountForTesting(), 0u);
    EXPECT_TRUE(eventually("thread ends", [&] { return logged("asyncSendThreadFunc, exit"); }, 5s));
}

// A downloaded flag is written to the file asked for; a write that fails
// is reported as a failed download.
TEST_F(SdkApiPeerTest, SiteFlagsAreWrittenToTheirFile)
{
    ASSERT_NE(startPeerEngine(), nullptr);
    sdk->registerStatusCallback(rec);
    ASSERT_TRUE(sdk->initialize(nullptr, nullptr, nullptr, nullptr)) << log();
    const std::string good = m_root.file("flag-de.png");
    const std::string bad = m_root.file("missing-folder/flag-us.png");
    ASSERT_TRUE(sdk->getSiteFlag("de", good.c_str()));
    ASSERT_TRUE(sdk->getSiteFlag("us", bad.c_str()));
    EXPECT_TRUE(logged("getSiteFlag, force download as file:" + good + " does not exist")) << log();
    EXPECT_FALSE(sdk->getSiteFlag(nullptr, good.c_str()));
    auto flag = [](const std::string& id, const std::string& path, bool ok, bool retry) {
        return R"({"site_flag_updated":{"succeeded":)" + std::string(ok ? "true" : "false") + R"(,"flag_id":")" + id
               + R"(","flag_file_path":")" + path + R"(","retry_scheduled":)" + (retry ? "true" : "false")
               + (ok ? R"(,"flag_data":[137,80,78,71]})" : "}") + "}";
    };
    event(flag("us", bad, false, true)); // retried by the engine: still pending
    event(flag("de", good, true, false));
    event(flag("us", bad, true, false));
    event(flag("de", good, true, false)); // no longer pending
    EXPECT_EQ(rec.take(), (Calls{"flag:de," + good, "flagFailed:us," + bad})) << log();
    EXPECT_EQ(testsupport::readFile(good), std::string("\x89PNG"));
    EXPECT_TRUE(logged("Site flag update, writing to file failed")) << log();
}

} // namespace
