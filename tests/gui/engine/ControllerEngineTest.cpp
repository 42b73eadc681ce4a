// The GUI controller (gui-controller-probe: the controller bound to a window
// made from the window contract) through the real SDK against the real
// engine and helper, all in the end-to-end harness's client namespace, with
// the desktop stand-in (panel and notifications) on a private bus and an X
// server of the test's own: a connection through the real tunnel, each
// switch stored by the engine, the engine's pushes, and an engine that
// stops answering.
#include "gui/app/tests/TaveloProcessFixture.h"
#include "tests/e2e/E2eEngineNetwork.h"
#include "tests/support/EngineProcessFixture.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::Child;
using testsupport::waitUntil;

std::vector<json> eventsOf(const std::string& output, const std::string& kind)
{
    std::vector<json> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const json event = json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == kind)
            found.push_back(event);
    }
    return found;
}

// The first argument of each call of `name` the probe printed.
std::vector<json> callArguments(const std::string& output, const std::string& name)
{
    std::vector<json> found;
    for (const json& call : eventsOf(output, "call"))
        if (call.value("name", "") == name)
            found.push_back(call["args"].empty() ? json() : call["args"][0]);
    return found;
}

class ControllerEngineTest : public e2e::InE2eNetwork<testsupport::EngineProcessFixture> {
protected:
    ControllerEngineTest()
    {
        // The backend serves from the CA the build pins, so the window's own
        // downloads (flags) reach it too. A build given a CA bundle has no
        // key for it: the backend then has a CA of its own.
        if (std::filesystem::exists(OMTEST_BUILD_CA_KEY)) {
            m_backendCaCert = OMTEST_BUILD_CA_PEM;
            m_backendCaKey = OMTEST_BUILD_CA_KEY;
        }
    }
    void SetUp() override
    {
        InE2eNetwork::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_display.running()) << m_display.output();
        ASSERT_TRUE(m_bus.running());
        // The probe is the bundle's program from the start: the helper checks
        // the bundle's executable. The helper is where installation leaves it
        // (the engine fixture's set-up), so the SDK connects to it.
        ASSERT_NO_FATAL_FAILURE(tavelotest::TaveloBundle::make(m_root.path()));
        ASSERT_NO_FATAL_FAILURE(startHelper());
        ASSERT_NO_FATAL_FAILURE(seedBeforeEngine());
        ASSERT_NO_FATAL_FAILURE(startEngine());
        ASSERT_TRUE(testsupport::writeFile(m_bus.file("desktop.py"), testsupport::readFile(OMTEST_DESKTOP_STANDIN)));
        m_desktop = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", m_bus.file("desktop.py"), m_bus.address()},
            std::map<std::string, std::string>{}, m_bus.file("desktop.out"));
        ASSERT_TRUE(m_desktop->waitForOutput("ready")) << m_desktop->output();
    }
    void TearDown() override
    {
        if (m_pipe >= 0)
            ::close(m_pipe);
        m_probe.reset();
        m_agent.reset();
        InE2eNetwork::TearDown();
    }

    // Settings the engine finds when it starts.
    virtual void seedBeforeEngine() {}

    // Starts the probe in the client namespace and waits until it is bound.
    void startProbe()
    {
        const std::string fifo = m_root.file("probe.commands");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        m_pipe = ::open(fifo.c_str(), O_RDWR);
        ASSERT_GE(m_pipe, 0);
        ASSERT_TRUE(testsupport::writeFile(m_root.file("backend-ca.pem"), gatewayCaPem()));
        std::map<std::string, std::string> env = m_env;
        for (const auto& [name, value] : m_display.env())
            env[name] = value;
        env["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
        env["DBUS_SYSTEM_BUS_ADDRESS"] = m_bus.address();
        env["QT_QPA_PLATFORM"] = "xcb";
        // Qt's QML compiler maps its code from a memfd, which the engine's
        // check of a client's loaded code refuses; a busy window reaches
        // that compiler within a test.
        env["QV4_FORCE_INTERPRETER"] = "1";
        env["XDG_DATA_HOME"] = m_root.file("data");
        env["XDG_RUNTIME_DIR"] = m_root.file("runtime");
        env["OMTEST_BACKEND_URL"] = gatewayBackendUrl();
        env["OMTEST_BACKEND_CA_FILE"] = m_root.file("backend-ca.pem");
        ::mkdir(m_root.file("runtime").c_str(), 0700);
        std::vector<std::string> argv = m_wrapper;
        argv.insert(argv.end(), {tavelotest::TaveloBundle::programIn(m_root.path()), fifo});
        m_probe = std::make_unique<Child>(argv, env, m_root.file("probe.out"));
        ASSERT_TRUE(m_probe->waitForOutput("{\"event\":\"ready\"}", 120s)) << m_probe->output() << engineLog();
    }
    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_pipe, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string output() const { return m_probe ? m_probe->output() : std::string(); }
    // The value of a root property, read through the probe.
    json property(const std::string& name)
    {
        const size_t before = eventsOf(output(), "property").size();
        command("get " + name);
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), "property").size() > before; }, 20s));
        const auto all = eventsOf(output(), "property");
        return all.size() > before ? all.back()["value"] : json();
    }
    json desktop(const std::string& method)
    {
        const auto result = testsupport::run({"/usr/bin/gdbus", "call", "--address", m_bus.address(), "--dest",
                                              "org.test.Desktop", "--object-path", "/Control", "--method",
                                              "org.test.Desktop." + method});
        // ('<json>',), with the GVariant text's escapes of backslash and quote.
        const size_t open = result.out.find('\'');
        const size_t close = result.out.rfind('\'');
        if (open == std::string::npos || close <= open)
            return json();
        std::string text;
        const std::string quoted = result.out.substr(open + 1, close - open - 1);
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 1 < quoted.size())
                ++i;
            text += quoted[i];
        }
        return json::parse(text, nullptr, false);
    }

    testsupport::PrivateDisplay m_display;
    testsupport::PrivateSystemBus m_bus;
    std::unique_ptr<Child> m_desktop;
    std::unique_ptr<Child> m_probe;
    std::unique_ptr<Child> m_agent;
    int m_pipe = -1;
};

// The engine offers IKEv2 too, through our IKE agent.
class ControllerEngineIpSecTest : public ControllerEngineTest {
protected:
    void seedBeforeEngine() override
    {
        // IPsec needs a supported system and, in this build's
        // customization, the override.
        std::filesystem::create_directories(m_root.file("etc"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/os-release"), "ID=debian\nVERSION_ID=\"12\"\n"));
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(m_root.file("var/lib/ombrix/preferences"),
                                                        testsupport::customizationValue("BundleId"),
                                                        "OverrideIsIpSecSupported", "boolean", true));
    }
};

TEST_F(ControllerEngineTest, ConnectsAndDisconnectsThroughTheTunnelWithItsNotifications)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitUntil([&] { return callArguments(output(), "vpnStatusChanged") == std::vector<json>{"OFF"}; }, 60s))
        << output();
    // The backend's site has reached the SDK.
    ASSERT_TRUE(waitUntil(
        [&] {
            command("sites");
            const auto lists = eventsOf(output(), "sites");
            return !lists.empty() && lists.back()["ids"] == json::array({e2e::E2eGateway::kSiteId});
        },
        90s, 1s))
        << output() << engineLog();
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
    ASSERT_TRUE(waitUntil(
        [&] {
            command("sites");
            const auto lists = eventsOf(output(), "sites");
            return !lists.empty() && lists.back()["ids"] == json::array({site});
        },
        90s, 1s))
        << output() << engineLog();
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
    command("raise siteChanged(QString,bool,bool) [\"" + site + "\",false,false]");
    ASSERT_TRUE(waitUntil(
        [&] {
            command("invoke handleSdkSiteConfigChange");
            return property("pCurrentSiteIndex") == 0;
        },
        60s, 1s))
        << output() << engineLog();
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
    const bool flagsReachable = !m_backendCaKey.empty();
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
    if (flagsReachable) {
        EXPECT_EQ(gatewayBackendRequests(flagPath).size(), 1u);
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
    // The engine's current site: the last choice, unless a rebuild that ran
    // before the engine's answer chose the one before it again.
    const json current = storedSetting("DefaultSite");
    EXPECT_TRUE(current == "s4" || current == "s7") << current.dump();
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
    const std::string folder = m_root.file("agent-state");
    std::filesystem::create_directories(folder);
    std::vector<std::string> argv = m_wrapper;
    argv.insert(argv.end(), {OMTEST_IKEAGENT, "--engine-service", OMTEST_SERVICE_NAME, "--state-folder", folder});
    m_agent = std::make_unique<Child>(argv, m_env, m_root.file("agent.out"));
    ASSERT_TRUE(m_agent->waitForOutput("registered", 30s)) << m_agent->output() << engineLog();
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
    EXPECT_FALSE(callArguments(output(), "setCurrentVpnProtocol").empty());
    EXPECT_EQ(callArguments(output(), "setCurrentVpnProtocol").back(), 4) << output();
}

TEST_F(ControllerEngineTest, AStoppedEngineNeverHoldsTheGuiThread)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    // A facade call answered while the engine runs: the requests the binding
    // made are through, so none of them holds the SDK when the engine stops.
    command("setconnectatstartup 0");
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "facade").size() == 1; }, 90s)) << output();
    ASSERT_TRUE(eventsOf(output(), "facade").front()["result"].get<bool>()) << output();
    m_engine->signal(SIGSTOP);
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
// in the console user's Documents.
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
    command("raise sendLogs() []");
    const std::string archive = home + "/Documents/TaveloSupportInfo.zip";
    // The probe reports the modal result (the progress sheet shows while the
    // helper works, and is not one).
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(output(), "dialog").empty(); }, 150s)) << output() << engineLog();
    const json result = eventsOf(output(), "dialog")[0];
    EXPECT_EQ(result.value("text", ""), "Support");
    EXPECT_EQ(result.value("informative", ""), "The diagnostics archive was saved as " + archive + ".")
        << tavelotest::TaveloBundle::logTextUnder(m_root.path());
    struct stat info {};
    ASSERT_EQ(::lstat(archive.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 65534u);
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

} // namespace
