// The GUI controller (gui-controller-probe: the controller bound to a window
// made from the window contract) through the real SDK against the real
// engine and helper, all in the end-to-end harness's client namespace, with
// the desktop stand-in (panel and notifications) on a private bus and an X
// server of the test's own: a connection through the real tunnel, each
// switch stored by the engine, the engine's pushes, and an engine that
// stops answering.
#include "tests/gui/support/BypassAppsPeer.h"
#include "tests/gui/support/GuiEngineFixture.h"
#include "tests/gui/support/IkeAgentPeer.h"
#include "tests/support/PreferencesSeed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::Child;
using testsupport::waitUntil;

using guiprobe::eventsOf;

// The first argument of each call of `name` the probe printed.
std::vector<json> callArguments(const std::string& output, const std::string& name)
{
    std::vector<json> found;
    for (const json& call : eventsOf(output, "call"))
        if (call.value("name", "") == name)
            found.push_back(call["args"].empty() ? json() : call["args"][0]);
    return found;
}

class ControllerEngineTest : public guiprobe::GuiEngineFixture {
protected:
    // The rows of the list model in a root property, read through the probe
    // (null when the property holds no model).
    json modelRows(const std::string& property)
    {
        const json event = ask("model " + property, "model");
        return event.value("found", false) ? event["rows"] : json();
    }
    // Waits until the backend's site has reached the SDK.
    void waitForBackendSite()
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                command("sites");
                const auto lists = eventsOf(output(), "sites");
                return !lists.empty() && lists.back()["ids"] == json::array({e2e::E2eGateway::kSiteId});
            },
            90s, 1s))
            << output() << engineLog();
    }
    // The user chooses the backend's site; once it is the engine's current
    // site, a rebuild of the list selects it.
    void chooseBackendSite()
    {
        command(std::string("raise siteChanged(QString,bool,bool) [\"") + e2e::E2eGateway::kSiteId + "\",false,false]");
        ASSERT_TRUE(waitUntil(
            [&] {
                command("invoke handleSdkSiteConfigChange");
                return property("pCurrentSiteIndex") == 0;
            },
            60s, 1s))
            << output() << engineLog();
    }
    size_t callCount(const std::string& name) const { return callArguments(output(), name).size(); }

    // A mock backend at the build's provisioning host (on loopback, in the
    // client namespace), over TLS from the CA the build pins, answering the
    // scripted routes: where the window's own downloads go. Sets `skip` to
    // the reason when this build cannot have one.
    std::unique_ptr<testsupport::Child> startProvisioningHostBackend(const std::string& folder, const json& routes,
                                                                    std::string& skip)
    {
        if (!std::filesystem::exists(OMTEST_BUILD_CA_KEY)) {
            skip = "the build's CA came from a bundle; its key is not here";
            return nullptr;
        }
        const std::string host = testsupport::customizationValue("ProvisionHost");
        const size_t colon = host.rfind(':');
        if (host.rfind("127.0.0.1:", 0) != 0 || colon == std::string::npos) {
            skip = "the build's provisioning host " + host + " is not on loopback";
            return nullptr;
        }
        testsupport::RunOptions options;
        options.env = {{"CA_CERT", OMTEST_BUILD_CA_PEM}, {"CA_KEY", OMTEST_BUILD_CA_KEY}};
        const auto pki = testsupport::run({"/bin/sh", OMTEST_BACKEND_SCRIPTS "/make_pki.sh", folder + "/pki"}, options);
        EXPECT_EQ(pki.exitCode, 0) << pki.err;
        EXPECT_TRUE(testsupport::writeFile(folder + "/script.json", json{{"routes", routes}}.dump()));
        auto backend = m_net->clientStart({"/usr/bin/python3", OMTEST_BACKEND_SCRIPTS "/mock_backend.py", "--bind",
                                           "127.0.0.1", "--port", host.substr(colon + 1), "--state-dir", folder,
                                           "--pki", folder + "/pki", "--no-client-cert"},
                                          folder + "/backend.out");
        EXPECT_TRUE(backend->waitForOutput("PORT ")) << backend->output();
        return backend;
    }
    // The paths a backend of startProvisioningHostBackend was asked for, in
    // order.
    static std::vector<std::string> requestedPaths(const std::string& folder)
    {
        std::vector<std::string> paths;
        std::istringstream requests(testsupport::readFile(folder + "/requests.jsonl"));
        for (std::string line; std::getline(requests, line);)
            paths.push_back(json::parse(line, nullptr, false).value("path", ""));
        return paths;
    }
};

// The engine offers IKEv2 too, through our IKE agent.
class ControllerEngineIpSecTest : public guiprobe::WithIkeAgent<ControllerEngineTest> {};

TEST_F(ControllerEngineTest, ConnectsAndDisconnectsThroughTheTunnelWithItsNotifications)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitUntil([&] { return callArguments(output(), "vpnStatusChanged") == std::vector<json>{"OFF"}; }, 60s))
        << output();
    ASSERT_NO_FATAL_FAILURE(waitForBackendSite());
    // The user picks the site (no automatic selection), then connects.
    const std::string site = e2e::E2eGateway::kSiteId;
    command("raise siteChanged(QString,bool,bool) [\"" + site + "\",false,false]");
    command("raise startVpn(QString) [\"" + site + "\"]");
    ASSERT_TRUE(waitUntil(
        [&] { return callArguments(output(), "vpnStatusChanged") == std::vector<json>{"OFF", "CONNECTING", "CONNECTED"}; },
        120s))
        << output() << engineLog();
    command("raise stopVpn() []");
    ASSERT_TRUE(waitUntil([&] { return callArguments(output(), "vpnStatusChanged").size() == 4; }, 60s)) << output();
    EXPECT_EQ(callArguments(output(), "vpnStatusChanged").back(), "OFF");
    for (const json& call : eventsOf(output(), "call"))
        EXPECT_TRUE(call["guiThread"].get<bool>()) << call.dump();

    // The first status (off, from unknown) notified nothing; each later one once.
    const json delivered = desktop("Notifications");
    ASSERT_TRUE(delivered.is_array()) << delivered.dump();
    std::vector<std::string> titles;
    for (const json& n : delivered)
        titles.push_back(n.value("summary", ""));
    EXPECT_EQ(titles, (std::vector<std::string>{"Connecting\u2026", "Connected", "Disconnected"})) << delivered.dump();

    // While connecting the panel saw the status item's frames change.
    const json icons = desktop("IconHistory");
    EXPECT_GE(icons.size(), 3u) << icons.dump();
}

TEST_F(ControllerEngineTest, TheEngineStoresEachSwitchAndTheWindowShowsWhatWasStored)
{
    struct Row {
        const char* signal;
        bool value;
        const char* storedKey;
        const char* property;
    };
    // One probe and engine for every row: each switch is stored on its own
    // key. The kill switch comes last, as it closes the client namespace's
    // network outside a tunnel.
    const Row rows[] = {
        {"browsingProtectionClicked(bool)", false, "BrowsingProtection", "pBrowsingProtectionEnabled"},
        {"trackingProtectionClicked(bool)", false, "TrackingProtection", "pTrackingProtectionEnabled"},
        {"launchTaveloAtStartupClicked(bool)", false, "LaunchTaveloWhenSystemStarts", "pLaunchTaveloAtStartupEnabled"},
        {"notificationsEnabledClicked(bool)", false, "NotificationsEnabled", "pNotificationsEnabled"},
        {"improveServiceEnabledClicked(bool)", true, "ImproveServiceEnabled", "pImproveServiceEnabled"},
        {"killswitchEnabledClicked(bool)", true, "KillSwitchEnabled", "pKillswitchEnabled"},
    };
    ASSERT_NO_FATAL_FAILURE(startProbe());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.signal);
        // The window shows the other value first, so the row shows a change.
        command("invoke updateSettings");
        ASSERT_TRUE(waitUntil([&] { return property(row.property) == json(!row.value); }, 30s)) << output();
        command(std::string("raise ") + row.signal + " [" + (row.value ? "true" : "false") + "]");
        ASSERT_TRUE(waitUntil([&] { return storedSetting(row.storedKey) == json(row.value); }, 60s))
            << output() << engineLog();
        // The window shows the stored value once the settings are read again.
        command("invoke updateSettings");
        ASSERT_TRUE(waitUntil([&] { return property(row.property) == json(row.value); }, 30s)) << output();
    }
}

TEST_F(ControllerEngineTest, TheEnginesPushesReachTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    // Another client of the same user hears the same protection-log answer.
    auto watcher = std::make_unique<Child>(
        [&] {
            std::vector<std::string> argv = m_wrapper;
            argv.insert(argv.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--until",
                                     "protection_log_response", "--time-limit", "90"});
            return argv;
        }(),
        m_env, m_root.file("watcher.out"));
    ASSERT_TRUE(watcher->waitForOutput("\"init\"", 30s)) << watcher->output();
    // A second init of the controller: still one delivery per push.
    command("init");
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(output(), "init").empty(); }, 20s));
    EXPECT_TRUE(eventsOf(output(), "init").front()["ok"].get<bool>());
    command("requests 1");
    ASSERT_EQ(watcher->waitExit(100s), 0) << watcher->output() << engineLog();
    ASSERT_TRUE(waitUntil([&] { return !callArguments(output(), "setProtectionLogData").empty(); }, 30s)) << output();
    // python3 reads the answer as the other client printed it.
    std::string pushed;
    std::istringstream lines(watcher->output());
    for (std::string line; std::getline(lines, line);)
        if (line.find("protection_log_response") != std::string::npos)
            pushed = line;
    ASSERT_TRUE(testsupport::writeFile(m_root.file("pushed.json"), pushed));
    const auto python = testsupport::run(
        {"/usr/bin/python3", "-c",
         "import json, sys\n"
         "event = json.load(open(sys.argv[1]))['event']\n"
         "print(json.dumps(event['protection_log_response'], sort_keys=True))\n",
         m_root.file("pushed.json")});
    ASSERT_EQ(python.exitCode, 0) << python.err << pushed;
    EXPECT_EQ(json::parse(python.out), callArguments(output(), "setProtectionLogData").front());

    // "foreground" carrying this user's own id leaves the window; one from
    // another instance brings it forward.
    auto foreground = [&](const char* userId) {
        std::vector<std::string> argv = m_wrapper;
        argv.insert(argv.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--request",
                                 json{{"foreground", {{"userId", userId}}}, {"sentFromUserId", "0"}}.dump()});
        Child sender(argv, m_env, m_root.file(std::string("foreground-") + userId + ".out"));
        EXPECT_EQ(sender.waitExit(30s), 0) << sender.output();
    };
    auto activation = [&] {
        const size_t before = eventsOf(output(), "activation").size();
        command("activation");
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), "activation").size() > before; }, 20s));
        return eventsOf(output(), "activation").back()["broughtForward"].get<bool>();
    };
    activation();
    foreground("0");
    // The engine's events reach the GUI in order: once the next answer is
    // in, the relayed request was handled.
    command("requests 1");
    ASSERT_TRUE(waitUntil([&] { return callArguments(output(), "setProtectionLogData").size() == 2; }, 60s))
        << output();
    EXPECT_FALSE(activation());
    foreground("4711");
    EXPECT_TRUE(waitUntil([&] { return activation(); }, 30s, 1s)) << output();

    // SIGUSR1 asks the engine to end; it tells its clients to terminate.
    m_engine->signal(SIGUSR1);
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(output(), "exit").empty(); }, 60s)) << output() << engineLog();
    EXPECT_EQ(eventsOf(output(), "exit").front()["code"], 0);
    // The terminate push came last: every answer was handled, each once.
    EXPECT_EQ(callArguments(output(), "setProtectionLogData").size(), 2u) << output();
}

TEST_F(ControllerEngineTest, TheEnginesSitesAndProtocolsFillTheWindowsLists)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    const std::string site = e2e::E2eGateway::kSiteId;
    ASSERT_NO_FATAL_FAILURE(waitForBackendSite());
    // A site-configuration change rebuilds the list from the SDK's sites.
    command("invoke handleSdkSiteConfigChange");
    json rows;
    ASSERT_TRUE(waitUntil(
        [&] {
            command("sitelist");
            const auto lists = eventsOf(output(), "sitelist");
            if (lists.empty())
                return false;
            rows = lists.back()["rows"];
            return !rows.empty();
        },
        60s, 500ms))
        << output();
    // The backend's one site in its backend-named group; an automatic row
    // only when the engine names a default site, and then once.
    size_t automaticRows = 0;
    size_t groupRows = 0;
    for (const json& row : rows) {
        EXPECT_EQ(row[0], site) << rows.dump();
        automaticRows += row[2].get<bool>() ? 1 : 0;
        groupRows += row[1] == "Group One" ? 1 : 0;
    }
    EXPECT_LE(automaticRows, 1u) << rows.dump();
    EXPECT_EQ(groupRows, 1u) << rows.dump();
    // No site chosen and none by default: nothing is selected. Once the
    // user's choice is the engine's current site, a rebuild selects it.
    EXPECT_EQ(property("pCurrentSiteIndex"), -1);
    ASSERT_NO_FATAL_FAILURE(chooseBackendSite());
    EXPECT_EQ(property("pSelectedSiteId"), site);

    // Every supported protocol has a row, in the engine's order, and the
    // window was handed the list.
    command("protocols");
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(output(), "protocols").empty(); }, 20s)) << output();
    const json protocols = eventsOf(output(), "protocols").back()["rows"];
    ASSERT_FALSE(protocols.empty()) << output();
    for (const json& row : protocols) {
        const int id = row["protocolId"];
        EXPECT_TRUE(id == 1 || id == 3 || id == 4) << row.dump();
        EXPECT_EQ(row["protocolIsIpsec"].get<bool>(), id == 3) << row.dump();
    }
    EXPECT_FALSE(callArguments(output(), "setSupportedVpnProtocolsList").empty()) << output();
}

TEST_F(ControllerEngineTest, TheBackendsSitesAndTheRecentSitesAreListedInTheirOrder)
{
    // Three groups whose names sort by code unit ("Zulu" before "alpha"),
    // eight sites, the default site listed twice, and a flag without a
    // picture of its own.
    const json groups = json::array({{{"group", "g-n"}, {"display-name", "Zulu"}},
                                     {{"group", "g-c"}, {"display-name", "alpha"}},
                                     {{"group", "g-w"}, {"display-name", "Mid"}}});
    json sites = json::array();
    const char* const rows[][3] = {{"s1", "g-n", "Oslo"},   {"s2", "g-c", "Bern"},   {"s3", "g-w", "Lisbon"},
                                   {"s4", "g-n", "Bergen"}, {"s5", "g-c", "Vienna"}, {"s6", "g-w", "Dublin"},
                                   {"s7", "g-n", "turku"},  {"s8", "g-c", "Graz"},   {"s5", "g-w", "Vienna West"}};
    for (const auto& row : rows)
        sites.push_back({{"id", row[0]}, {"group", row[1]}, {"long", row[2]},
                         {"flag-id", std::string(row[0]) == "s2" ? "zq" : "fi"}});
    ASSERT_NO_FATAL_FAILURE(scriptGatewaySiteList(
        groups, sites,
        {{"auto-selection", {{"nearest-site", "s5"}}}, {"config", {{"prot-log", 1}, {"prot-log-duration", 7200}}}}));
    // Flags come from the build's backend (its default answer is a
    // picture), never from the backend a client named to the engine.
    const std::string flagsFolder = m_root.file("flags-backend");
    std::string noFlags;
    auto flagsBackend = startProvisioningHostBackend(flagsFolder, json::object(), noFlags);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(startProbe());
    json sdkSites;
    ASSERT_TRUE(waitUntil(
        [&] {
            command("sites");
            const auto lists = eventsOf(output(), "sites");
            if (lists.empty())
                return false;
            sdkSites = lists.back()["sites"];
            return sdkSites.size() >= 8;
        },
        90s, 1s))
        << output() << engineLog();
    // The stored list's "config" reached the window.
    ASSERT_TRUE(waitUntil([&] { return property("pProtectionLogDuration") == 7200; }, 30s, 1s)) << output();
    EXPECT_EQ(property("pProtectionLogMode"), 1);

    // The user picks three sites and connects to each: the engine keeps
    // them as the recently used ones.
    for (const char* site : {"s2", "s7", "s4"}) {
        SCOPED_TRACE(site);
        command(std::string("raise siteChanged(QString,bool,bool) [\"") + site + "\",false,false]");
        command(std::string("raise startVpn(QString) [\"") + site + "\"]");
        ASSERT_TRUE(waitUntil(
            [&] {
                const json recent = storedSetting("RecentlyUsedSites");
                return recent.is_array() && !recent.empty() && recent[0] == site;
            },
            60s, 200ms))
            << output() << engineLog();
    }
    command("raise stopVpn() []");
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto states = callArguments(output(), "vpnStatusChanged");
            return states.size() > 1 && states.back() == "OFF";
        },
        90s))
        << output() << engineLog();
    const json recent = storedSetting("RecentlyUsedSites");
    ASSERT_EQ(recent, json::array({"s4", "s7", "s2"})) << engineLog();

    // The flag without a picture was fetched once; the rebuild after the
    // download shows the file.
    json list;
    auto sitelist = [&] {
        const size_t before = eventsOf(output(), "sitelist").size();
        command("sitelist");
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), "sitelist").size() > before; }, 20s));
        list = eventsOf(output(), "sitelist").back();
    };
    const std::string flagPath = "/vel-data/0/flags/globe/0/128x128/zq.png";
    const bool flagsReachable = noFlags.empty();
    ASSERT_TRUE(waitUntil(
        [&] {
            sitelist();
            for (const json& row : list["rows"])
                if (flagsReachable && row[0] == "s2" && row[4].get<std::string>().rfind("file:///", 0) != 0)
                    return false;
            return list["recent"].size() == 3;
        },
        60s, 500ms))
        << list.dump() << output();
    EXPECT_TRUE(gatewayBackendRequests(flagPath).empty());
    if (flagsReachable) {
        const std::vector<std::string> asked = requestedPaths(flagsFolder);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), flagPath), 1) << flagsBackend->output();
        for (const json& row : list["rows"])
            if (row[0] == "s2") {
                const std::string file = row[4].get<std::string>().substr(std::strlen("file://"));
                EXPECT_TRUE(std::filesystem::exists(file)) << row.dump();
            }
    }

    // A forced rebuild writes -1, then the row, and gives the rows, their
    // order and the selection an independent sort gives over the same input.
    const json previous = {{"rows", list["rows"]},
                           {"index", property("pCurrentSiteIndex")},
                           {"selectedId", property("pSelectedSiteId")}};
    const size_t indexWrites = eventsOf(output(), "index").size();
    command("invoke handleSdkSiteConfigChange");
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "index").size() >= indexWrites + 2; }, 30s)) << output();
    sitelist();
    const auto writes = eventsOf(output(), "index");
    EXPECT_EQ(writes[indexWrites]["value"], -1);
    const json index = writes.back()["value"];
    EXPECT_EQ(property("pCurrentSiteIndex"), index);

    json groupNames = json::object();
    for (const json& group : groups)
        groupNames[group["group"].get<std::string>()] = group["display-name"];
    // The engine's current site: the last choice, whatever rebuilds ran
    // before the engine took it.
    const json current = storedSetting("DefaultSite");
    EXPECT_EQ(current, "s4");
    const json job = {{"sites", sdkSites},
                      {"groups", groupNames},
                      {"defaultId", "s5"},
                      {"currentId", current},
                      {"currentAutomatic", false},
                      {"siteId", current},
                      {"preferAutomatic", false},
                      {"previous", previous},
                      {"recent", recent},
                      {"stringsFile", OMTEST_STRINGS_FILE}};
    const auto python = testsupport::run({"/usr/bin/python3", OMTEST_SITE_ORDER}, job.dump());
    ASSERT_EQ(python.exitCode, 0) << python.err;
    const json expected = json::parse(python.out);
    json order = json::array();
    for (const json& row : list["rows"])
        order.push_back({row[0], row[1]});
    EXPECT_EQ(order, expected["order"]) << list.dump();
    EXPECT_EQ(index, expected["index"]) << list.dump();
    EXPECT_NE(index, -1);
    // The default site listed twice has one row in the automatic group,
    // which leads the list.
    ASSERT_FALSE(list["rows"].empty());
    const json automaticGroup = list["rows"][0][1];
    EXPECT_TRUE(list["rows"][0][2].get<bool>());
    EXPECT_EQ(list["rows"][0][0], "s5");
    size_t automaticGroupRows = 0;
    for (const json& row : list["rows"])
        automaticGroupRows += row[1] == automaticGroup ? 1 : 0;
    EXPECT_EQ(automaticGroupRows, 1u) << list.dump();
    // The recent list in the order the engine keeps it.
    EXPECT_EQ(list["recent"], recent);
}

// The window's analytics go through the user's real analytics agent
// (omvpn-upstream, with the build's own customization, which admits this
// program) to the gateway backend's receiver, with consent given. The probe
// holds the product's group, as the installed application does by running
// set-group-ID: the agent admits no other client.
class ControllerAnalyticsTest : public ControllerEngineTest {
protected:
    void seedBeforeEngine() override
    {
        const std::string folder = m_root.file("var/lib/ombrix/preferences");
        const std::string domain = testsupport::customizationValue("BundleId");
        std::string address = gatewayBackendUrl();
        address.erase(0, address.find("://") + 3);
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(folder, domain, "DPUrl", "string", address));
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(folder, domain, "ImproveServiceEnabled", "boolean", true));
    }
    // The agent in the client namespace, in the run folder the probe uses.
    // The probe runs as root, which reaches the console user's agent: root
    // is that user here.
    void startAgent()
    {
        // Real and effective, taken by this process for the programs it
        // starts from now on: they start as ordinary programs.
        m_savedGid = ::getgid();
        ASSERT_EQ(::setresgid(testsupport::kTestClientGid, testsupport::kTestClientGid, testsupport::kTestClientGid), 0);
        std::error_code error;
        std::filesystem::create_directories(m_root.file("run/systemd/seats"), error);
        ASSERT_TRUE(testsupport::writeFile(m_root.file("run/systemd/seats/seat0"), "IS_SEAT0=1\nACTIVE_UID=0\n"));
        const std::string framework =
            m_root.file("opt/ombrix/Tavelo.app/Contents/Frameworks/OMDataUpstream.framework/Resources");
        std::filesystem::create_directories(framework, error);
        ASSERT_TRUE(testsupport::writeFile(framework + "/OMDataUpstream.json",
                                           json{{"CABundle", gatewayCaPemFile()}, {"RetryDelaySeconds", 1},
                                                {"MaxRetryDelaySeconds", 2}}
                                               .dump()));
        // The agent shares the window's session runtime folder, where the
        // window finds the agent's socket.
        std::map<std::string, std::string> env = m_env;
        env["XDG_RUNTIME_DIR"] = m_runtime.path();
        env["XDG_DATA_HOME"] = m_root.file("data");
        env["LANG"] = "C";
        std::vector<std::string> argv = m_wrapper;
        argv.push_back(OMTEST_UPSTREAM);
        m_upstream = std::make_unique<Child>(argv, env, m_root.file("upstream.out"));
        const std::string socket = m_root.path() + m_runtime.path() + "/ombrix/omvpn-upstream."
                                   + testsupport::customizationValue("config") + ".sock";
        ASSERT_TRUE(waitUntil([&] { struct stat s; return ::stat(socket.c_str(), &s) == 0; }, 20s))
            << socket << "\n" << m_upstream->output();
    }
    void TearDown() override
    {
        // The window's client goes first, then its agent, then the network.
        m_probe.reset();
        m_upstream.reset();
        ControllerEngineTest::TearDown();
        if (m_savedGid != static_cast<gid_t>(-1) && ::setresgid(m_savedGid, m_savedGid, m_savedGid) != 0)
            ADD_FAILURE() << "cannot give the product's group back";
    }
    // The events of `id` the receiver got, in arrival order, each as
    // python3's json reads the uploaded batches.
    std::vector<json> received(const std::string& id) const
    {
        json bodies = json::array();
        for (const json& request : gatewayBackendRequests("/upstream/v2"))
            bodies.push_back(request.value("body", ""));
        const auto python = testsupport::run({"/usr/bin/python3", "-c",
                                              "import json, sys\n"
                                              "for body in json.load(sys.stdin):\n"
                                              "    for e in json.loads(body)['batch']:\n"
                                              "        if e['event'].get('actionId') == sys.argv[1]:\n"
                                              "            print(json.dumps(e))\n",
                                              id},
                                             bodies.dump());
        std::vector<json> found;
        std::istringstream lines(python.out);
        for (std::string line; std::getline(lines, line);)
            found.push_back(json::parse(line, nullptr, false));
        return found;
    }

    std::unique_ptr<Child> m_upstream;
    gid_t m_savedGid = static_cast<gid_t>(-1);
};

TEST_F(ControllerAnalyticsTest, AProtocolChosenInTheWindowReachesTheEngineAndTheReceiver)
{
    if (std::string(OMTEST_UPSTREAM).empty())
        GTEST_SKIP() << "this build has no analytics agent";
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_NO_FATAL_FAILURE(startProbe());
    json rows;
    auto rowOf = [&](int id) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]["protocolId"] == id)
                return static_cast<int>(i);
        return -1;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const size_t before = eventsOf(output(), "protocols").size();
            command("protocols");
            if (!waitUntil([&] { return eventsOf(output(), "protocols").size() > before; }, 20s))
                return false;
            rows = eventsOf(output(), "protocols").back()["rows"];
            return rowOf(1) >= 0 && rowOf(4) >= 0;
        },
        60s, 500ms))
        << rows.dump() << output() << engineLog();
    // Each choice is stored by the engine before the next.
    const struct {
        int id;
        const char* name;
    } choices[] = {{4, "OpenVPN_TCP"}, {1, "OpenVPN"}};
    std::vector<json> expected;
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.name);
        command("raise vpnProtocolSelected(int,int) [" + std::to_string(rowOf(choice.id)) + ","
                + std::to_string(choice.id) + "]");
        ASSERT_TRUE(waitUntil([&] { return storedSetting("VpnProtocol") == choice.id; }, 60s))
            << output() << engineLog();
        expected.push_back({{"protocol", choice.name}});
    }
    // An opt-in is sent at once with everything the agent holds. Each event
    // travels on its own connection, so the opt-in may reach the agent before
    // an earlier event: it is raised again until both choices have arrived.
    ASSERT_TRUE(waitUntil(
        [&] {
            command("raise onApplicationActionInUI(QString) [\"optin\"]");
            return waitUntil(
                [&] { return received("settings_protocolswitch").size() >= 2 && !received("optin").empty(); }, 5s,
                500ms);
        },
        60s))
        << testsupport::readFile(gateway().backendStateDir() + "/requests.jsonl") << m_upstream->output() << output();
    std::vector<json> contexts;
    for (const json& event : received("settings_protocolswitch")) {
        contexts.push_back(event["event"]["context"]);
        EXPECT_EQ(event["consent"], true) << event.dump();
    }
    // Two events handed over at once may reach the receiver in either order.
    const auto byText = [](const json& a, const json& b) { return a.dump() < b.dump(); };
    std::sort(contexts.begin(), contexts.end(), byText);
    std::sort(expected.begin(), expected.end(), byText);
    EXPECT_EQ(contexts, expected);
}

// A rebuild of the list that runs after the user's choice went to the engine
// but before the SDK heard the engine take it finds the SDK's older site:
// the window keeps the choice, and the engine ends on it.
TEST_F(ControllerEngineTest, ASiteChosenJustBeforeARebuildStaysTheChoice)
{
    ASSERT_NO_FATAL_FAILURE(scriptGatewaySiteList(json::array({{{"group", "g-n"}, {"display-name", "North"}}}),
                                                  json::array({{{"id", "s4"}, {"group", "g-n"}, {"long", "Bergen"}},
                                                               {{"id", "s7"}, {"group", "g-n"}, {"long", "Turku"}}})));
    ASSERT_NO_FATAL_FAILURE(startProbe());
    // The SDK's sites and its current site, as the probe prints them.
    json known;
    auto sdkSites = [&] {
        const size_t before = eventsOf(output(), "sites").size();
        command("sites");
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), "sites").size() > before; }, 20s));
        known = eventsOf(output(), "sites").back();
        return known;
    };
    ASSERT_TRUE(waitUntil([&] { return sdkSites()["ids"].size() == 2; }, 90s, 1s)) << output() << engineLog();
    auto selectedRow = [&] {
        const size_t before = eventsOf(output(), "sitelist").size();
        command("sitelist");
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), "sitelist").size() > before; }, 20s));
        const json rows = eventsOf(output(), "sitelist").back()["rows"];
        const json index = property("pCurrentSiteIndex");
        return index.is_number_integer() && index.get<int>() >= 0 && index.get<size_t>() < rows.size()
                   ? rows[index.get<size_t>()][0]
                   : json();
    };
    // Each choice is followed at once by a forced rebuild, in one write of
    // the command pipe: the probe runs both before the SDK's threads hand it
    // anything. Each round starts once the SDK shows the choice before.
    const char* const choices[] = {"s7", "s4", "s7", "s4", "s7", "s4"};
    for (const char* site : choices) {
        SCOPED_TRACE(site);
        command(std::string("raise siteChanged(QString,bool,bool) [\"") + site
                + "\",false,false]\ninvoke handleSdkSiteConfigChange");
        EXPECT_EQ(property("pSelectedSiteId"), json(site)) << output();
        EXPECT_EQ(selectedRow(), json(site)) << output();
        ASSERT_TRUE(waitUntil([&] { return storedSetting("DefaultSite") == site && sdkSites()["current"] == site; },
                              30s, 200ms))
            << known.dump() << engineLog();
        // Once the SDK shows it, a rebuild keeps it.
        command("invoke handleSdkSiteConfigChange");
        EXPECT_EQ(selectedRow(), json(site)) << output();
        EXPECT_EQ(storedSetting("DefaultSite"), json(site));
    }
}

TEST_F(ControllerEngineIpSecTest, ProtocolsFollowTheEngineAndTheIkeAgent)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    auto protocols = [&] {
        const size_t before = eventsOf(output(), "protocols").size();
        command("protocols");
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), "protocols").size() > before; }, 20s));
        return eventsOf(output(), "protocols").back()["rows"];
    };
    auto ids = [](const json& rows) {
        std::vector<int> found;
        for (const json& row : rows)
            found.push_back(row["protocolId"]);
        return found;
    };
    json rows;
    ASSERT_TRUE(waitUntil(
        [&] {
            rows = protocols();
            std::vector<int> found = ids(rows);
            std::sort(found.begin(), found.end());
            return found == std::vector<int>{1, 3, 4};
        },
        60s, 500ms))
        << rows.dump() << output() << engineLog();

    // The IKE agent registers; nothing is saved yet, so the engine says a
    // save needs the user. A language change rebuilds the list: the engine's
    // order (a status of one protocol moves its row last), and the IKEv2 row
    // asks for the permission.
    ASSERT_NO_FATAL_FAILURE(startIkeAgent());
    auto row = [](const json& all, int id) {
        for (const json& r : all)
            if (r["protocolId"] == id)
                return r;
        return json();
    };
    // The engine's order, as the SDK mirrors it.
    std::vector<int> engineOrder;
    const json supported = eventsOf(output(), "protocols").back()["supported"];
    for (const json& id : supported)
        engineOrder.push_back(id.get<int>());
    std::vector<int> sorted = engineOrder;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (std::vector<int>{1, 3, 4})) << output();
    ASSERT_TRUE(waitUntil(
        [&] {
            command("raise newLanguageSelected(QString) [\"en\"]");
            rows = protocols();
            return ids(rows) == engineOrder && row(rows, 3).value("protocolNeedsPermission", false);
        },
        60s, 2s))
        << rows.dump() << output();
    EXPECT_TRUE(row(rows, 3)["protocolIsIpsec"].get<bool>());
    for (int id : {1, 4}) {
        EXPECT_FALSE(row(rows, id)["protocolNeedsPermission"].get<bool>()) << rows.dump();
        EXPECT_FALSE(row(rows, id)["protocolIsIpsec"].get<bool>()) << rows.dump();
    }

    // With a site chosen and the IPsec identity the backend issued in the
    // keychain, saving IKEv2 reaches the agent, and its answer the window.
    // The user chooses from the sites the window lists: before the backend's
    // site has reached it, the SDK refuses a site it does not know.
    ASSERT_NO_FATAL_FAILURE(waitForBackendSite());
    const std::string site = e2e::E2eGateway::kSiteId;
    command("raise siteChanged(QString,bool,bool) [\"" + site + "\",false,false]");
    ASSERT_TRUE(waitUntil([&] { return storedSetting("DefaultSite") == site; }, 60s)) << output() << engineLog();
    ASSERT_TRUE(waitUntil([&] { return engineLog().find("identity succesfully imported") != std::string::npos; },
                          60s))
        << engineLog();
    command("raise saveProtocolConfiguration(int) [3]");
    ASSERT_TRUE(waitUntil([&] { return !callArguments(output(), "saveProtocolConfigurationSucceeded").empty(); }, 60s))
        << output() << m_agent->output() << engineLog();
    EXPECT_TRUE(callArguments(output(), "saveProtocolConfigurationFailed").empty());

    // A choice reaches the engine, which stores it, and comes back as the
    // current protocol.
    command("raise vpnProtocolSelected(int,int) [2,4]");
    ASSERT_TRUE(waitUntil([&] { return storedSetting("VpnProtocol") == 4; }, 60s)) << output() << engineLog();
    // A status already on its way may show the old protocol for a moment;
    // the engine's next one shows the choice.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto shown = callArguments(output(), "setCurrentVpnProtocol");
            return !shown.empty() && shown.back() == 4;
        },
        30s))
        << output();
}

TEST_F(ControllerEngineTest, AStoppedEngineNeverHoldsTheGuiThread)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    // A facade call answered while the engine runs: the requests the binding
    // made are through, so none of them holds the SDK when the engine stops.
    command("setconnectatstartup 0");
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "facade").size() == 1; }, 90s)) << output();
    ASSERT_TRUE(eventsOf(output(), "facade").front()["result"].get<bool>()) << output();
    ASSERT_TRUE(m_engine->stopAll());
    // A facade call waits for the engine, within the SDK's own bound.
    command("setconnectatstartup 1");
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "facade").size() == 2; }, 90s)) << output();
    const json facade = eventsOf(output(), "facade").back();
    EXPECT_FALSE(facade["result"].get<bool>());
    EXPECT_LT(facade["ms"].get<int>(), 45000);

    // JSON requests are only queued: the event loop keeps turning while
    // they wait for the engine.
    command("requests 3");
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(output(), "requests").empty(); }, 20s)) << output();
    EXPECT_LT(eventsOf(output(), "requests").front()["ms"].get<int>(), 2000);
    command("ticks");
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "ticks").size() == 1; }, 20s));
    const int first = eventsOf(output(), "ticks").front()["count"];
    EXPECT_TRUE(waitUntil(
        [&] {
            command("ticks");
            const auto ticks = eventsOf(output(), "ticks");
            return ticks.back()["count"].get<int>() >= first + 20;
        },
        30s, 500ms))
        << output();
    m_engine->signal(SIGCONT);
}

// The support action gathers diagnostics through the real helper, over the
// GUI's own connection to it: the result names the archive the helper left
// in the console user's Documents. Asked again, it gives a new archive in
// place of the first.
TEST_F(ControllerEngineTest, DiagnosticsArchiveIsNamedInTheResult)
{
    // The console user ("nobody", whom the host knows too) with a home
    // folder inside the prefix.
    const std::string home = m_root.file("home/nobody");
    ASSERT_EQ(std::system(("mkdir -p '" + home + "/Documents' '" + m_root.file("run/systemd/seats")
                           + "' && chown -R 65534:65534 '" + home + "'")
                              .c_str()),
              0);
    std::string accounts = testsupport::readFile(m_root.file("etc/passwd"));
    const std::string nobody = "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin";
    const size_t at = accounts.find(nobody);
    ASSERT_NE(at, std::string::npos) << accounts;
    accounts.replace(at, nobody.size(), "nobody:x:65534:65534:nobody:" + home + ":/bin/sh");
    ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/passwd"), accounts));
    ASSERT_TRUE(testsupport::writeFile(m_root.file("run/systemd/seats/seat0"), "IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=65534\n"));

    ASSERT_NO_FATAL_FAILURE(startProbe());
    command("answer <leave open>");
    command("raise sendLogs() []");
    const std::string archive = home + "/Documents/TaveloSupportInfo.zip";
    // The progress sheet shows while the helper works; the result replaces it.
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "dialog").size() >= 2; }, 150s)) << output() << engineLog();
    const json progress = eventsOf(output(), "dialog")[0];
    EXPECT_TRUE(progress.value("sheet", false)) << progress.dump();
    ASSERT_EQ(eventsOf(output(), "dialog closed").size(), 1u) << output();
    const json result = eventsOf(output(), "dialog")[1];
    EXPECT_EQ(result.value("text", ""), "Support");
    EXPECT_EQ(result.value("informative", ""), "The diagnostics archive was saved as " + archive + ".")
        << tavelotest::TaveloBundle::logTextUnder(m_root.path());
    struct stat info {};
    ASSERT_EQ(::lstat(archive.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 65534u);

    // The second request, as "Send logs to support" pressed again.
    ASSERT_TRUE(testsupport::writeFile(archive, "the first archive"));
    command("answer <leave open>");
    command("raise sendLogs() []");
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "dialog").size() >= 4; }, 150s)) << output() << engineLog();
    const json again = eventsOf(output(), "dialog")[3];
    EXPECT_EQ(again.value("text", ""), "Support");
    EXPECT_EQ(again.value("informative", ""), "The diagnostics archive was saved as " + archive + ".")
        << tavelotest::TaveloBundle::logTextUnder(m_root.path());
    EXPECT_NE(testsupport::readFile(archive), "the first archive");
    EXPECT_EQ(testsupport::run({"/usr/bin/unzip", "-l", archive}).exitCode, 0);
}

// A gateway that cannot be reached, as behind a captive portal: the engine
// retries the connection and runs its own captive-portal check, which finds
// the probe hosts (named in the client namespace's hosts file) answering as a
// portal does, on the namespace's loopback. The controller's alert opens on
// the window; the connection coming up closes it; "retry" reaches the engine
// as lowered protection and opens the login page half a second later.
class ControllerEngineCaptivePortalTest : public ControllerEngineTest {
protected:
    void seedBeforeEngine() override
    {
        const std::string preferences = m_root.file("var/lib/ombrix/preferences");
        const std::string domain = testsupport::customizationValue("BundleId");
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(preferences, domain, "CaptivePortalChecksEnabled", "boolean", true));
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(preferences, domain, "CaptivePortalLoginUrl", "string",
                                                        std::string(kLoginUrl)));
        // Only this test's mount namespace sees the hosts file.
        ASSERT_TRUE(testsupport::writeFile(m_root.file("hosts"), "127.0.0.1 localhost\n127.0.0.41 " OMTEST_CAPTIVE_HOST_1
                                                                 "\n127.0.0.42 " OMTEST_CAPTIVE_HOST_2 "\n"));
        const auto bound = m_net->clientRun({"/bin/mount", "--bind", m_root.file("hosts"), "/etc/hosts"});
        ASSERT_EQ(bound.exitCode, 0) << bound.err;
        const std::string scripts = OMTEST_NETSERVICES_SCRIPTS;
        m_page = m_net->clientStart({"/usr/bin/python3", scripts + "/captive_probe_server.py", "--bind", "127.0.0.41",
                                     "--status", "200", "--body", "<html>Welcome, please log in</html>"},
                                    m_root.file("page.out"));
        m_redirect = m_net->clientStart(
            {"/usr/bin/python3", scripts + "/captive_probe_server.py", "--bind", "127.0.0.42", "--status", "302"},
            m_root.file("redirect.out"));
        ASSERT_TRUE(m_page->waitForLine("ready")) << m_page->output();
        ASSERT_TRUE(m_redirect->waitForLine("ready")) << m_redirect->output();
    }
    void TearDown() override
    {
        ControllerEngineTest::TearDown();
        m_page.reset();
        m_redirect.reset();
    }
    // With the gateway's openvpn stopped, connects to the gateway's site and
    // waits until the alert is on the window (the dialogs reported so far,
    // plus one).
    void connectUntilAlert(size_t dialogsBefore)
    {
        m_net->gateway().stopOpenVpn();
        const std::string site = e2e::E2eGateway::kSiteId;
        command("raise siteChanged(QString,bool,bool) [\"" + site + "\",false,false]");
        command("raise startVpn(QString) [\"" + site + "\"]");
        ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "dialog").size() > dialogsBefore; }, 150s))
            << output() << engineLog();
        const json alert = eventsOf(output(), "dialog").back();
        EXPECT_EQ(alert.value("text", ""), "Log in to this network");
        EXPECT_TRUE(alert.value("sheet", false)) << alert.dump();
        EXPECT_EQ(alert.value("buttons", json()), json::array({"Retry", "Cancel"})) << alert.dump();
    }
    void startGateway()
    {
        std::string error;
        ASSERT_TRUE(m_net->gateway().restartOpenVpn(e2e::ServerIdentity::Trusted, error)) << error;
    }
    std::string lastStatus() const
    {
        const auto all = callArguments(output(), "vpnStatusChanged");
        return all.empty() ? std::string() : all.back().get<std::string>();
    }

    static constexpr const char* kLoginUrl = "http://login.portal.e2e.test/";
    std::unique_ptr<Child> m_page;
    std::unique_ptr<Child> m_redirect;
};

TEST_F(ControllerEngineCaptivePortalTest, AlertClosesOnConnectionAndRetryLowersProtectionAndOpensTheLoginPage)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitUntil(
        [&] {
            command("sites");
            const auto lists = eventsOf(output(), "sites");
            return !lists.empty() && lists.back()["ids"] == json::array({e2e::E2eGateway::kSiteId});
        },
        90s, 1s))
        << output() << engineLog();

    // Left open, the alert closes once the gateway answers and the
    // engine's next retry connects.
    command("answer <leave open>");
    ASSERT_NO_FATAL_FAILURE(connectUntilAlert(0));
    EXPECT_TRUE(m_page->waitForLine("request /hotspot-detect.html host=" OMTEST_CAPTIVE_HOST_1)) << m_page->output();
    EXPECT_NE(lastStatus(), "CONNECTED");
    EXPECT_TRUE(eventsOf(output(), "dialog closed").empty()) << output();
    ASSERT_NO_FATAL_FAILURE(startGateway());
    ASSERT_TRUE(waitUntil([&] { return lastStatus() == "CONNECTED"; }, 150s)) << output() << engineLog();
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "dialog closed").size() == 1; }, 20s)) << output();
    command("raise stopVpn() []");
    ASSERT_TRUE(waitUntil([&] { return lastStatus() == "OFF"; }, 60s)) << output();
    EXPECT_TRUE(eventsOf(output(), "url").empty()) << output();

    // The next connection checks again: "retry".
    const std::string lowered = "lowered protection enabled temporarily:yes";
    ASSERT_EQ(engineLog().find(lowered), std::string::npos);
    command("answer Retry");
    ASSERT_NO_FATAL_FAILURE(connectUntilAlert(1));
    EXPECT_TRUE(waitUntil([&] { return engineLog().find(lowered) != std::string::npos; }, 30s)) << engineLog();
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(output(), "url").empty(); }, 30s)) << output();
    const json opened = eventsOf(output(), "url").front();
    EXPECT_EQ(opened.value("url", ""), kLoginUrl);
    EXPECT_GE(opened.value("ms", 0), 500) << opened.dump();
    command("raise stopVpn() []");
    EXPECT_TRUE(waitUntil([&] { return lastStatus() == "OFF"; }, 60s)) << output();
}

// The operator's customization files reach the window from the mock backend
// at the build's provisioning host, over TLS from the CA the build pins: the
// logo is stored and shown, the appearance names the operator and its
// support page.
class ControllerEngineCustomizationTest : public ControllerEngineTest {
protected:
    void seedBeforeEngine() override
    {
        const std::string preferences = m_root.file("var/lib/ombrix/preferences");
        const std::string domain = testsupport::customizationValue("BundleId");
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(preferences, domain, "CustomizationID", "string", "op-7"));
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(preferences, domain, "OperatorID", "string", "4711"));
    }

    static constexpr const char* kFolder = "/vel-data/0/customization/0/op-7/";
    static constexpr const char* kIcon = "\x89PNG\r\n\x1a\noperator-logo";
};

TEST_F(ControllerEngineCustomizationTest, FilesFromTheBackendBrandTheWindow)
{
    const std::string folder = m_root.file("operator-backend");
    std::filesystem::create_directories(folder);
    const json appearance = {{"urls", {{"support", "https://support.operator.example/help"}}},
                             {"strings", {{"printed-name", "Operator Seven"}}},
                             {"colors", {{"menu-background", "#123456"}}}};
    const std::string icon = kIcon;
    ASSERT_TRUE(testsupport::writeFile(folder + "/icon.png", icon));
    const auto iconBase64 = testsupport::run({"/usr/bin/base64", "-w0", folder + "/icon.png"});
    ASSERT_EQ(iconBase64.exitCode, 0) << iconBase64.err;
    json routes;
    routes[std::string(kFolder) + "appearance.json"] = {{"json", appearance}};
    routes[std::string(kFolder) + "300x180/icon.png"] = {{"body_b64", iconBase64.out},
                                                         {"headers", {{"Content-Type", "image/png"}}}};
    std::string skip;
    auto backend = startProvisioningHostBackend(folder, routes, skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_FALSE(HasFailure());

    ASSERT_NO_FATAL_FAILURE(startProbe());
    // The first pass asks for the files; a later one finds them stored.
    ASSERT_TRUE(waitUntil(
        [&] {
            command("invoke updateStatisticsAndCustomization");
            return property("pOperatorLogoExists") == json(true) && property("pOperatorName") == json("Operator Seven");
        },
        60s, 1s))
        << output() << testsupport::readFile(folder + "/requests.jsonl") << backend->output();
    EXPECT_TRUE(property("pOperatorCustomizationExists").get<bool>());
    EXPECT_EQ(property("pOperatorId"), json("4711"));
    EXPECT_EQ(property("pOperatorSupportPageURL"), json("https://support.operator.example/help"));
    const std::string logo = property("pLogoPath").get<std::string>();
    ASSERT_EQ(logo.rfind("file://", 0), 0u) << logo;
    EXPECT_EQ(testsupport::readFile(logo.substr(7)), icon);

    std::vector<std::string> paths = requestedPaths(folder);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{std::string(kFolder) + "300x180/icon.png",
                                               std::string(kFolder) + "appearance.json"}));
}

// The engine's count of blocked tracking attempts, as it left it in its
// settings, reaches the window through the SDK; above 100 attempts the
// window may offer the protection log's first-use tooltip.
class ControllerEngineStatisticsTest : public ControllerEngineTest, public ::testing::WithParamInterface<int> {
protected:
    void seedBeforeEngine() override
    {
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(m_root.file("var/lib/ombrix/preferences"),
                                                        testsupport::customizationValue("BundleId"), "AntiTrackingCounter",
                                                        "integer64", GetParam()));
    }
};

TEST_P(ControllerEngineStatisticsTest, TooltipOnlyAboveOneHundredTrackingAttempts)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    const std::string count = std::to_string(GetParam());
    // The binding shows the counts the SDK has at that moment; the engine's
    // statistics may come a moment later.
    ASSERT_TRUE(waitUntil(
        [&] {
            command("invoke updateStatisticsAndCustomization");
            return property("pTrackingAttemptsCount") == json(count);
        },
        60s))
        << output() << engineLog();
    EXPECT_EQ(property("pProtectionLogFirstUseTooltipCanBeShown"), json(GetParam() > 100)) << output();
}

INSTANTIATE_TEST_SUITE_P(Counts, ControllerEngineStatisticsTest, ::testing::Values(100, 101));


// The trusted-networks dialog over the engine's network list: the client
// namespace's one network (its end of the veth pair, on the Wi-Fi network the
// NetworkManager stand-in names) and a trusted network the engine stored
// earlier under the same name.
class ControllerNetworksTest : public ControllerEngineTest {
protected:
    static constexpr const char* kWifiName = "Home Wi-Fi";
    static constexpr const char* kStoredId = "sig-awaywlan9"; // signature and adapter

    void seedBeforeEngine() override
    {
        ASSERT_NO_FATAL_FAILURE(seedWifiAndTrustedNetwork(kWifiName, {"sig-away", "wlan9", kWifiName, "5 GHz", 0}));
    }
    // Opens the dialog and returns its rows once `ready` holds for them.
    json openTrustedNetworks(const std::function<bool(const json&)>& ready)
    {
        json rows;
        EXPECT_TRUE(waitUntil(
            [&] {
                const size_t shown = callCount("showTrustedNetworksManagementDialog");
                command("raise manageTrustedNetworks() []");
                if (!waitUntil([&] { return callCount("showTrustedNetworksManagementDialog") > shown; }, 20s))
                    return false;
                rows = modelRows("pNetworkList");
                return rows.is_array() && ready(rows);
            },
            60s, 1s))
            << rows.dump() << "\n" << output() << engineLog();
        return rows;
    }
};

TEST_F(ControllerNetworksTest, TheDialogsShowWhatTheEngineKeepsAndSavedFlagsComeBack)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    auto rowOf = [](const json& rows, bool connected) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].value("isConnected", !connected) == connected)
                return static_cast<int>(i);
        return -1;
    };
    json rows = openTrustedNetworks([&](const json& r) { return r.size() == 2 && rowOf(r, true) >= 0; });
    ASSERT_EQ(rows.size(), 2u);
    const int live = rowOf(rows, true);
    const int stored = 1 - live;
    const std::string liveId = rows[live].value("uniqueId", "");
    EXPECT_EQ(rows[live].value("networkName", ""), kWifiName) << rows.dump();
    EXPECT_FALSE(rows[live].value("isWiredConnection", true));
    EXPECT_FALSE(rows[live].value("isTrusted", true));
    EXPECT_EQ(rows[stored].value("uniqueId", ""), kStoredId) << rows.dump();
    EXPECT_TRUE(rows[stored].value("isTrusted", false));
    // Two Wi-Fi networks of one name: each keeps what tells it apart.
    EXPECT_NE(rows[live].value("networkExtraInfo", "").find("198.18.0.1"), std::string::npos) << rows.dump();
    EXPECT_EQ(rows[stored].value("networkExtraInfo", ""), "5 GHz");

    // Trust the live network, stop trusting the stored one, save.
    command("raise toggleIsTrustedNetwork(int,QString,bool) [" + std::to_string(live) + "," + json(liveId).dump()
            + ",false]");
    command("raise toggleIsTrustedNetwork(int,QString,bool) [" + std::to_string(stored) + ",\"" + kStoredId
            + "\",true]");
    command("raise trustedNetworksManagementCompleted() []");
    // Reopened (once the engine has taken both), the list has the live
    // network trusted and no longer the stored one; alone under its name,
    // the live one loses its extra information.
    rows = openTrustedNetworks([](const json& r) { return r.size() == 1 && r[0].value("isTrusted", false); });
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0].value("uniqueId", ""), liveId);
    EXPECT_EQ(rows[0].value("networkExtraInfo", "x"), "");

    // Saving the reopened dialog unchanged sends nothing: the next flag the
    // engine takes is the one changed after it.
    command("raise trustedNetworksManagementCompleted() []");
    command("raise toggleIsTrustedNetwork(int,QString,bool) [0," + json(liveId).dump() + ",true]");
    command("raise trustedNetworksManagementCompleted() []");
    ASSERT_TRUE(waitUntil([&] { return trustedFlagsTaken().size() >= 3; }, 30s)) << engineLog();
    EXPECT_EQ(trustedFlagsTaken(), (std::vector<std::string>{liveId + ", is trusted:yes", std::string(kStoredId) + ", is trusted:no",
                                                      liveId + ", is trusted:no"}))
        << engineLog();

    // The engine offers no bypass of the tunnel on this system: the bypass
    // screen publishes no list, and a picked program is left alone.
    command("set pVpnBypassFeatureSupported true");
    ASSERT_EQ(property("pVpnBypassFeatureSupported"), true);
    command("raise manageVpnBypassApps() []");
    ASSERT_TRUE(waitUntil([&] { return property("pVpnBypassFeatureSupported") == false; }, 30s)) << output();
    ASSERT_TRUE(testsupport::writeFile(m_root.file("Tool.exe"), "x"));
    command("raise bypassAppAddedViaFileBrowser(QUrl) [\"file://" + m_root.file("Tool.exe") + "\"]");
    EXPECT_TRUE(modelRows("pFileBrowserBypassAppsList").is_null()) << output();
    EXPECT_TRUE(modelRows("pOnlyBypassAppsList").is_null()) << output();
}

// Switching the protection log on while the VPN is off: the controller
// starts the VPN and, once it is connected, presses tracking and browsing
// protection (both off) before asking the engine for the log.
TEST_F(ControllerEngineTest, EnablingTheProtectionLogWhileOffConnectsThenSwitchesTheProtectionsOnFirst)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_NO_FATAL_FAILURE(waitForBackendSite());
    ASSERT_NO_FATAL_FAILURE(chooseBackendSite());
    // Both protections off, as the engine keeps them.
    command("raise trackingProtectionClicked(bool) [false]");
    command("raise browsingProtectionClicked(bool) [false]");
    ASSERT_TRUE(waitUntil(
        [&] {
            command("invoke updateSettings");
            return property("pTrackingProtectionEnabled") == false && property("pBrowsingProtectionEnabled") == false;
        },
        60s, 1s))
        << output();
    const auto enableRequests = [&] {
        size_t count = 0;
        std::istringstream lines(engineLog());
        for (std::string line; std::getline(lines, line);)
            count += line.find("update protectionLog config, enabled:yes") != std::string::npos ? 1 : 0;
        return count;
    };
    ASSERT_EQ(enableRequests(), 0u);

    command("raise changeProtectionLogState(bool) [true]");
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto statuses = callArguments(output(), "vpnStatusChanged");
            return std::find(statuses.begin(), statuses.end(), json("CONNECTED")) != statuses.end();
        },
        120s))
        << output() << engineLog();
    ASSERT_TRUE(waitUntil([&] { return callArguments(output(), "buttonClicked").size() == 2; }, 30s)) << output();
    EXPECT_EQ(callArguments(output(), "buttonClicked"), (std::vector<json>{"tracking", "browsing"}));
    EXPECT_TRUE(waitUntil([&] { return enableRequests() == 1; }, 30s)) << engineLog();

    // The window's buttons do what QML's do: each switches its protection on
    // in the engine.
    command("raise trackingProtectionClicked(bool) [true]");
    command("raise browsingProtectionClicked(bool) [true]");
    EXPECT_TRUE(waitUntil(
        [&] { return storedSetting("TrackingProtection") == true && storedSetting("BrowsingProtection") == true; },
        60s))
        << output() << engineLog();
    // Once the window shows both on, enabling again presses nothing.
    ASSERT_TRUE(waitUntil(
        [&] {
            command("invoke updateSettings");
            return property("pTrackingProtectionEnabled") == true && property("pBrowsingProtectionEnabled") == true;
        },
        60s, 1s))
        << output();
    command("raise changeProtectionLogState(bool) [true]");
    EXPECT_TRUE(waitUntil([&] { return enableRequests() == 2; }, 30s)) << engineLog();
    EXPECT_EQ(callArguments(output(), "buttonClicked").size(), 2u) << output();
}

// The SDK test peer in place of the engine, offering bypass.
class ControllerBypassAppsTest : public guiprobe::WithBypassAppsPeer<ControllerEngineTest> {
protected:
    // Name and switch of each row of a list, as "name:on" or "name:off".
    std::vector<std::string> rowsOf(const std::string& property)
    {
        std::vector<std::string> rows;
        const json model = modelRows(property);
        for (const json& row : model.is_array() ? model : json::array())
            rows.push_back(row.value("appName", "") + (row.value("isVpnBypassEnabled", false) ? ":on" : ":off"));
        return rows;
    }
    // Opens the screen; its start completes once the known list is filled.
    void openBypassApps()
    {
        command("raise manageVpnBypassApps() []");
        ASSERT_TRUE(waitUntil([&] { return rowsOf("pKnownAppsList") == std::vector<std::string>{"Player:on"}; }, 30s))
            << output();
    }
    void toggle(int list, const std::string& property, const std::string& id, bool was)
    {
        int row = -1;
        const json model = modelRows(property);
        for (size_t i = 0; model.is_array() && i < model.size(); ++i)
            if (model[i].value("uniqueId", "") == id)
                row = static_cast<int>(i);
        ASSERT_GE(row, 0) << id << " in " << model.dump();
        command("raise toggleIsVpnBypassApp(int,int,QString,bool) [" + std::to_string(list) + ","
                + std::to_string(row) + "," + json(id).dump() + "," + (was ? "true" : "false") + "]");
    }
};

TEST_F(ControllerBypassAppsTest, EditsStayInTheListsUntilCompletedAndThenReachTheEngineAndTheSettings)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    // The peer's status has reached the SDK.
    ASSERT_TRUE(waitUntil([&] { return !callArguments(output(), "vpnStatusChanged").empty(); }, 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(openBypassApps());
    EXPECT_EQ(property("pVpnBypassFeatureSupported"), true);
    const std::vector<std::string> announced{"Old:on", "Player:on"};
    EXPECT_EQ(rowsOf("pOnlyBypassAppsList"), announced);
    EXPECT_EQ(rowsOf("pFileBrowserBypassAppsList"), std::vector<std::string>{"Old:on"});
    // The remembered publisher is shown for the packaged application.
    EXPECT_EQ(modelRows("pOnlyBypassAppsList")[1].value("extraAppInfo", ""), "Example Ltd");

    // Switched off in the only-bypass list and in the known list, then
    // cancelled: the only-bypass list is the engine's again, nothing is sent.
    ASSERT_NO_FATAL_FAILURE(toggle(0, "pOnlyBypassAppsList", oldTool(), true));
    ASSERT_NO_FATAL_FAILURE(toggle(2, "pKnownAppsList", kPlayer, true));
    EXPECT_EQ(rowsOf("pOnlyBypassAppsList"), std::vector<std::string>{"Old:off"});
    command("raise vpnBypassAppsManagementCanceled() []");
    EXPECT_EQ(rowsOf("pOnlyBypassAppsList"), announced);
    EXPECT_TRUE(sentLists().empty()) << m_engine->output();

    // A new cycle: a program picked in the file browser (its URL encoded as
    // the browser gives it), both announced applications switched off in
    // the lists that show them, completed.
    ASSERT_NO_FATAL_FAILURE(openBypassApps());
    std::string url = "file://" + newTool();
    url.replace(url.find(' '), 1, "%20");
    command("raise bypassAppAddedViaFileBrowser(QUrl) [" + json(url).dump() + "]");
    EXPECT_EQ(rowsOf("pFileBrowserBypassAppsList"), (std::vector<std::string>{"My Tool:on", "Old:on"}));
    EXPECT_EQ(rowsOf("pOnlyBypassAppsList"), (std::vector<std::string>{"My Tool:on", "Old:on", "Player:on"}));
    ASSERT_NO_FATAL_FAILURE(toggle(1, "pFileBrowserBypassAppsList", oldTool(), true));
    ASSERT_NO_FATAL_FAILURE(toggle(2, "pKnownAppsList", kPlayer, true));
    EXPECT_EQ(rowsOf("pOnlyBypassAppsList"), std::vector<std::string>{"My Tool:on"});
    command("raise vpnBypassAppsManagementCompleted() []");
    ASSERT_TRUE(waitUntil([&] { return !sentLists().empty(); }, 30s)) << m_engine->output() << output();
    EXPECT_EQ(sentLists(), std::vector<json>{json::array({"t1_" + newTool()})}) << m_engine->output();

    // The switched-off packaged application's publisher is forgotten, as
    // python3's configparser reads the settings file.
    const auto read = testsupport::run(
        {"/usr/bin/python3", "-c",
         "import configparser,sys\n"
         "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\nc.read(sys.argv[1])\n"
         "print(sorted(k for s in c.sections() for k in c[s]))\n",
         settingsFile()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "[]\n") << testsupport::readFile(settingsFile());
}

// With the user's consent the analytics app data counts the applications
// that bypass the tunnel; without bypassed applications the key is left
// out.
TEST_F(ControllerBypassAppsTest, TheAppDataCountsTheBypassedApplications)
{
    ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(m_root.file("var/lib/ombrix/preferences"),
                                                    testsupport::customizationValue("BundleId"),
                                                    "ImproveServiceEnabled", "boolean", true));
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitUntil([&] { return !callArguments(output(), "vpnStatusChanged").empty(); }, 60s)) << output();
    auto appData = [&] {
        const size_t before = eventsOf(output(), "appdata").size();
        command("appdata");
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), "appdata").size() > before; }, 20s)) << output();
        return eventsOf(output(), "appdata").back()["data"];
    };
    ASSERT_NO_FATAL_FAILURE(openBypassApps());
    EXPECT_EQ(appData()["feature"]["excluded_apps"], 2) << output();
    ASSERT_NO_FATAL_FAILURE(toggle(0, "pOnlyBypassAppsList", oldTool(), true));
    EXPECT_EQ(appData()["feature"]["excluded_apps"], 1);
    ASSERT_NO_FATAL_FAILURE(toggle(0, "pOnlyBypassAppsList", kPlayer, true));
    EXPECT_FALSE(appData()["feature"].contains("excluded_apps"));
}

} // namespace
