// The shipped window with the real controller, SDK, engine and helper in the
// end-to-end harness's client namespace, on an X server of the test's own,
// driven as a user drives it: gui-window-probe clicks items found by
// objectName (QTest) and grabs the window; the pictures are read region by
// region at the items' geometry. Then the shipped Tavelo, whose screen is
// read from outside (xwd, python3) and whose switch is clicked by xdotool.
#include "tests/gui/window/WindowEngineFixture.h"
#include "platform/launchd/PropertyList.h"
#include "tests/e2e/NamespaceProcesses.h"
#include "tests/support/LaunchdSupervisor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <tuple>

namespace {

using namespace windowtest;

TEST_F(WindowEngineTest, TheSwitchConnectsThroughTheChosenLocationAndEachStateShows)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    // The items sit where the screen-level test looks for them.
    EXPECT_EQ(rectOf(item("statusRegion")), kStatusRegion);
    EXPECT_EQ(rectOf(item("connectSwitch")), kSwitchRegion);

    // The location list shows the backend's site as the site model holds it,
    // each row drawn.
    const std::string site = e2e::E2eGateway::kSiteId;
    EXPECT_EQ(rectOf(item("selectedSiteButton")), kSiteButton);
    ASSERT_NO_FATAL_FAILURE(openLocationsListing(site));
    const json ids = ask("rows locationsList id", "rows")["values"];
    const json automatic = ask("rows locationsList automatic", "rows")["values"];
    ASSERT_EQ(ids.size(), automatic.size());
    ASSERT_TRUE(waitItem("locationsList", "count", json(ids.size()))) << output();
    for (size_t row = 0; row < ids.size(); ++row) {
        const std::string name = "siteRow_" + ids[row].get<std::string>() + (automatic[row].get<bool>() ? "_auto" : "");
        EXPECT_TRUE(item(name).value("visible", false)) << name;
    }
    const QImage list = grab("locations");
    const QRect row = rectOf(item("siteRow_" + site));
    EXPECT_EQ(ids[0], site);
    EXPECT_EQ(row, kFirstSiteRow);
    EXPECT_GT(distinctColours(list, row), 2) << "the row's flag and name are drawn";

    // Choosing it returns to the main screen with the location shown.
    ASSERT_NO_FATAL_FAILURE(pickSite(site));
    ASSERT_TRUE(waitUntil([&] { return !item("selectedSiteFlag", "source")["source"].get<std::string>().empty(); }, 60s))
        << output();

    // The first-use hints close as the user closes them.
    for (const char* hint : {"Switch on to protect your connection.",
                             "Choose where you appear to be from the location below."}) {
        ASSERT_TRUE(waitItem("tutorialText", "text", hint)) << output();
        ASSERT_TRUE(click("tutorialCloseButton"));
    }
    // The engine stores both as completed, and the window, reading them back,
    // keeps the hints closed.
    for (const char* key : {"TutorialCompletedMainScreenONButton", "TutorialCompletedMainScreenLocations"})
        ASSERT_TRUE(waitUntil([&] { return storedSetting(key) == json(true); }, 30s)) << key << engineLog();
    ASSERT_TRUE(waitUntil(
        [&] {
            ask("invoke updateStatisticsAndCustomization", "invoked");
            // A closed popup's items leave the window.
            return !item("tutorialText", "visible").value("visible", false);
        },
        30s, 500ms))
        << output() << probeLog();
    EXPECT_EQ(item("selectedSiteName", "text")["text"], "End to end");

    const QImage off = grab("off");
    EXPECT_GT(share(off, kStatusRegion.adjusted(0, 0, -120, 0), kOffColour), 0.6);
    EXPECT_GT(share(off, kSwitchRegion.adjusted(8, 4, -8, -4), kCardSwitchOffColour), 0.3);
    // The globe: a sphere drawn on the window's colour, the location's flag
    // in its row.
    const QRect globe = rectOf(item("globeView"));
    EXPECT_GT(distinctColours(grab("globe"), globe), 2) << "the globe's outline is drawn";
    EXPECT_GT(distinctColours(off, rectOf(item("selectedSiteFlag"))), 2);

    // The switch: connecting, then connected; each state has its colour.
    ASSERT_TRUE(click("connectSwitch"));
    std::string seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string status = item("statusText", "status").value("status", "");
            if (seen.empty() || seen.substr(seen.rfind(' ') + 1) != status)
                seen += " " + status;
            return status == "CONNECTED";
        },
        120s, 50ms))
        << seen << output() << engineLog();
    EXPECT_NE(seen.find("CONNECTING"), std::string::npos) << seen;
    EXPECT_EQ(item("statusText", "text")["text"], "CONNECTED");
    // The colours settle once their short animations end.
    QImage on;
    EXPECT_TRUE(waitUntil(
        [&] {
            on = grab("connected");
            return share(on, kStatusRegion.adjusted(0, 0, -120, 0), kConnectedColour) > 0.6
                && share(on, kSwitchRegion.adjusted(8, 4, -8, -4), kCardSwitchOnColour) > 0.3;
        },
        10s, 200ms));
    EXPECT_LT(share(on, kStatusRegion, kOffColour), 0.05);
    // The map pin stands on the globe over the chosen site: its white body
    // with neutral grey shading and window, never a black square (the pin's
    // image missing; the window's dark blues are not black).
    int pinGreys = 0;
    int black = 0;
    const QRect sphere = rectOf(item("globeView")).intersected(on.rect());
    for (int y = sphere.top(); y <= sphere.bottom(); ++y)
        for (int x = sphere.left(); x <= sphere.right(); ++x) {
            const QColor c = on.pixelColor(x, y);
            black += c.red() < 12 && c.green() < 12 && c.blue() < 12;
            pinGreys += std::abs(c.red() - c.green()) < 4 && std::abs(c.green() - c.blue()) < 4 && c.red() > 150
                && c.red() < 235;
        }
    EXPECT_EQ(black, 0);
    EXPECT_GT(pinGreys, 20);

    ASSERT_TRUE(click("connectSwitch"));
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    EXPECT_TRUE(waitUntil(
        [&] { return share(grab("off-again"), kStatusRegion.adjusted(0, 0, -120, 0), kOffColour) > 0.6; }, 10s, 200ms));
}

// Each switch of the settings page, clicked twice as a user clicks it: the
// window shows the other value and then the first again, each time as the
// engine stored it, without being told to look; for the kill switch (which
// blocks while the VPN is on) the helper's table comes and goes in the
// client's namespace. (Changes other clients make: below.)
TEST_F(WindowEngineTest, EachSettingsSwitchShowsWhatTheEngineStored)
{
    struct Row {
        const char* switchName;
        const char* storedKey;
    };
    const Row rows[] = {
        {"browsingProtectionSwitch", "BrowsingProtection"},
        {"trackingProtectionSwitch", "TrackingProtection"},
        {"connectWhenStartedSwitch", "LaunchAtStartup"},
        {"launchAtStartupSwitch", "LaunchTaveloWhenSystemStarts"},
        {"notificationsSwitch", "NotificationsEnabled"},
        {"improveServiceSwitch", "ImproveServiceEnabled"},
        {"killswitchSwitch", "KillSwitchEnabled"},
    };
    auto killSwitchTable = [&] {
        return m_net->clientRun({"/usr/sbin/nft", "list", "table", "inet", "omvpn_killswitch"}).exitCode == 0;
    };
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(connectThroughBackendSite());
    ASSERT_NO_FATAL_FAILURE(openFromMenu(5));
    ASSERT_TRUE(waitItem("killswitchSwitch", "visible", true)) << output();
    ASSERT_FALSE(killSwitchTable());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.switchName);
        const bool first = item(row.switchName, "on")["on"].get<bool>();
        for (const bool wanted : {!first, first}) {
            SCOPED_TRACE(wanted ? "on" : "off");
            ASSERT_TRUE(click(row.switchName));
            // Shown once the engine answered: a moment, with room for a
            // loaded machine.
            ASSERT_TRUE(waitItem(row.switchName, "on", wanted, 10s)) << output() << engineLog();
            EXPECT_TRUE(waitUntil([&] { return storedSetting(row.storedKey) == json(wanted); }, 30s)) << engineLog();
            // The switch's colour follows.
            const QRect track = rectOf(item(std::string(row.switchName) + "Track"));
            EXPECT_TRUE(waitUntil(
                [&] {
                    return share(grab(std::string(row.switchName) + (wanted ? "-on" : "-off")),
                                 track.adjusted(4, 4, -4, -4), wanted ? kSwitchOnColour : kSwitchOffColour)
                        > 0.3;
                },
                10s, 200ms));
            if (std::string(row.switchName) == "killswitchSwitch") {
                EXPECT_TRUE(waitUntil([&] { return killSwitchTable() == wanted; }, 30s)) << engineLog();
            }
        }
    }
}

// While connected the engine reaches its backend through the tunnel's
// gateway address: here the gateway's backend, whose outer address the
// tunnel leaves outside.
class WindowProtectionLogTest : public WindowEngineTest {
protected:
    void seedBeforeEngine() override
    {
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(m_root.file("var/lib/ombrix/preferences"),
                                                        testsupport::customizationValue("BundleId"),
                                                        "GatewayBackendUrl", "string", gatewayBackendUrl()));
    }
};

// The protection log's switch shows what the backend answered for it: the
// first click connects (the log runs only through the tunnel) and switches
// the log on, the second switches it off; the window hears each answer from
// the engine.
TEST_F(WindowProtectionLogTest, ProtectionLogSwitchShowsTheBackendsAnswer)
{
    json config = gatewayConfig();
    config["config"] = {{"prot-log", 1}, {"prot-log-duration", 86400}};
    scriptGatewayBackend({{"/vel-prov/0/a/config", {{"json", config}}}});
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    // The backend's site is the one connected to.
    ASSERT_NO_FATAL_FAILURE(chooseBackendSite());
    ASSERT_TRUE(waitUntil(
        [&] {
            ask("invoke updateStatisticsAndCustomization", "invoked");
            return ask("get pProtectionLogMode", "property")["value"] != 0;
        },
        60s, 1s))
        << output();
    ASSERT_NO_FATAL_FAILURE(openFromMenu(4));
    ASSERT_TRUE(waitUntil([&] { return ask("get pCurrentPage", "property")["value"] == 5; }, 10s)) << output();
    ASSERT_TRUE(waitItem("protectionLogSwitch", "visible", true)) << output();
    ASSERT_FALSE(item("protectionLogSwitch", "on")["on"].get<bool>());

    auto asked = [&](const char* enabled) {
        size_t n = 0;
        for (const json& request : gatewayBackendRequests("/vel-prov/0/a/protection-log-config"))
            n += json::parse(request.value("body", ""), nullptr, false).value("enabled", "") == enabled;
        return n;
    };
    ASSERT_TRUE(click("protectionLogSwitch"));
    // The switch shows on from the click; the backend's answer is the
    // engine's word that the log runs.
    ASSERT_TRUE(waitItem("protectionLogSwitch", "on", true, 10s)) << output();
    ASSERT_TRUE(waitUntil([&] { return ask("get pProtectionLogEnabled", "property")["value"] == true; }, 180s))
        << output() << engineLog();
    EXPECT_EQ(item("statusText", "status")["status"], "CONNECTED");
    EXPECT_EQ(asked("on"), 1u);
    const QRect track = rectOf(item("protectionLogSwitchTrack"));
    EXPECT_TRUE(waitUntil(
        [&] { return share(grab("protectionLogSwitch-on"), track.adjusted(4, 4, -4, -4), kSwitchOnColour) > 0.3; },
        10s, 200ms));

    ASSERT_TRUE(click("protectionLogSwitch"));
    ASSERT_TRUE(waitItem("protectionLogSwitch", "on", false, 60s)) << output() << engineLog();
    EXPECT_EQ(asked("off"), 1u);
    EXPECT_TRUE(waitUntil(
        [&] { return share(grab("protectionLogSwitch-off"), track.adjusted(4, 4, -4, -4), kSwitchOffColour) > 0.3; },
        10s, 200ms));
}

// A switch-on the backend refuses: the switch goes off, the wait ends and
// the page says that the log could not be switched on, in the window's own
// sentence for a reason the window knows; the backend's code goes only to
// the log. The empty graph speaks of a log that is off. The first switch-on
// connects, the next ones go out at once while connected.
TEST_F(WindowProtectionLogTest, ARefusedSwitchOnSaysSoAndWhy)
{
    json config = gatewayConfig();
    config["config"] = {{"prot-log", 1}, {"prot-log-duration", 86400}};
    scriptGatewayBackend({{"/vel-prov/0/a/config", {{"json", config}}}});
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(chooseBackendSite());
    ASSERT_TRUE(waitUntil(
        [&] {
            ask("invoke updateStatisticsAndCustomization", "invoked");
            return ask("get pProtectionLogMode", "property")["value"] != 0;
        },
        60s, 1s))
        << output();
    ASSERT_NO_FATAL_FAILURE(openFromMenu(4));
    ASSERT_TRUE(waitItem("protectionLogSwitch", "visible", true)) << output();
    const json offGraph = "The protection log is off. Switch it on to see the trackers blocked on each site you visit.";
    ASSERT_EQ(item("protectionLogEmptyText", "text")["text"], offGraph);

    struct Row {
        const char* name;
        json answer;  // the backend's, as the mock backend's script has it
        json said;
    };
    const Row rows[] = {
        {"the backend refuses for a reason the window knows",
         {{"json", {{"result", "fail"}, {"reason", "not-available-for-this-account"}}}},
         "The protection log is not available for your account."},
        {"the backend refuses for a reason the window does not know",
         {{"json", {{"result", "fail"}, {"reason", "not-now"}}}},
         "The protection log could not be switched on. Please try again later."},
        // The engine's transfer failure (error 103), which no dialog shows.
        {"the backend drops the request", {{"drop", true}},
         "The protection log could not be switched on. Please try again later."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string reason = row.answer.contains("json") ? row.answer["json"].value("reason", "") : "";
        scriptGatewayBackend({{"/vel-prov/0/a/protection-log-config", row.answer}});
        // (A dropped request is sent again once on a fresh connection.)
        const size_t asked = gatewayBackendRequests("/vel-prov/0/a/protection-log-config").size();
        ASSERT_TRUE(click("protectionLogSwitch"));
        ASSERT_TRUE(waitItem("protectionLogStateText", "text", row.said, 180s)) << output() << engineLog();
        EXPECT_EQ(item("statusText", "status")["status"], "CONNECTED");
        EXPECT_GT(gatewayBackendRequests("/vel-prov/0/a/protection-log-config").size(), asked);
        EXPECT_FALSE(item("protectionLogSwitch", "on")["on"].get<bool>());
        EXPECT_EQ(item("protectionLogEmptyText", "text")["text"], offGraph);
        if (!reason.empty()) {
            EXPECT_EQ(row.said.get<std::string>().find(reason), std::string::npos);
            EXPECT_TRUE(waitUntil(
                [&] { return probeLog().find("Protection log switch-on refused, reason:" + reason) != std::string::npos; },
                10s, 200ms))
                << probeLog();
        }
        const QRect track = rectOf(item("protectionLogSwitchTrack"));
        EXPECT_TRUE(waitUntil(
            [&] {
                return share(grab("protection-log-refused"), track.adjusted(4, 4, -4, -4), kSwitchOffColour) > 0.3;
            },
            10s, 200ms));
    }
}

// Every setting a client can change, changed by another client of the
// engine, the SDK's command-line client (the public API's calls, and the
// window's own requests through the SDK's private request call for the
// settings the public API has no call for): the open window shows each new
// value and then the old one again, without being told to look. The VPN
// stays off, so no status the connection itself pushes brings a value
// along, and the kill switch goes first, before any other change pushes the
// service's status.
TEST_F(WindowProtectionLogTest, EverySettingAnotherClientChangesShowsInTheWindow)
{
    json config = gatewayConfig();
    config["config"] = {{"prot-log", 1}, {"prot-log-duration", 86400}};
    scriptGatewayBackend({{"/vel-prov/0/a/config", {{"json", config}}}});
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    // The engine takes protection-log requests once the backend offers the log.
    ASSERT_TRUE(waitUntil(
        [&] {
            ask("invoke updateStatisticsAndCustomization", "invoked");
            return ask("get pProtectionLogMode", "property")["value"] != 0;
        },
        60s, 1s))
        << output();
    ASSERT_NO_FATAL_FAILURE(openFromMenu(5));
    ASSERT_TRUE(waitItem("killswitchSwitch", "visible", true)) << output();

    // The window's requests, as its request channel sends them, from the
    // same user account.
    const std::string uid = std::to_string(::getuid());
    auto request = [&](const char* key, const json& value) {
        return std::vector<std::string>{"request", json{{key, value}, {"sentFromUserId", uid}}.dump()};
    };
    auto protectionLog = [&](bool on) {
        return request("update_protection_log_config", {{"enabled", on}, {"userAccountId", uid}});
    };
    struct Change {
        std::vector<std::string> command;
        json shown;
    };
    struct Row {
        const char* name;
        const char* item;
        const char* property;
        Change there;  // from the value the window shows at first...
        Change back;   // ...and back to it
    };
    const Row rows[] = {
        {"kill switch", "killswitchSwitch", "on", {{"killswitch", "on"}, true}, {{"killswitch", "off"}, false}},
        {"tracking protection", "trackingProtectionSwitch", "on", {{"tracking", "off"}, false},
         {{"tracking", "on"}, true}},
        {"browsing protection", "browsingProtectionSwitch", "on", {{"browsing", "off"}, false},
         {{"browsing", "on"}, true}},
        {"connect at start", "connectWhenStartedSwitch", "on", {{"startup", "on"}, true}, {{"startup", "off"}, false}},
        {"launch at log-in", "launchAtStartupSwitch", "on",
         {request("launch_at_startup", {{"startup", false}}), false},
         {request("launch_at_startup", {{"startup", true}}), true}},
        {"notifications", "notificationsSwitch", "on", {request("notifications_enabled", {{"enabled", false}}), false},
         {request("notifications_enabled", {{"enabled", true}}), true}},
        {"improve the service", "improveServiceSwitch", "on", {request("improve_service", {{"improve", true}}), true},
         {request("improve_service", {{"improve", false}}), false}},
        {"protocol", "protocolButton", "value", {{"protocol", "4"}, "OpenVPN (TCP)"}, {{"protocol", "1"}, "OpenVPN"}},
        {"protection log", "protectionLogSwitch", "on", {protectionLog(true), true}, {protectionLog(false), false}},
    };
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(item(row.item, row.property)[row.property], row.back.shown) << "the row's first value";
        for (const Change* change : {&row.there, &row.back}) {
            SCOPED_TRACE(change->shown.dump());
            std::vector<std::string> argv = m_wrapper;
            argv.insert(argv.end(), {OMTEST_SDKCLIENT, "--time-limit", "60"});
            argv.insert(argv.end(), change->command.begin(), change->command.end());
            Child client(argv, m_env, m_root.file("sdkclient" + std::to_string(++runs) + ".out"));
            ASSERT_EQ(client.waitExit(90s), 0) << client.output() << engineLog();
            // Pushed at once: the bound only leaves room for a loaded
            // machine (the window used to wait for an unrelated change).
            const auto told = std::chrono::steady_clock::now();
            EXPECT_TRUE(waitItem(row.item, row.property, change->shown, 10s)) << output() << engineLog();
            std::cout << row.name << " -> " << change->shown.dump() << " shown after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - told)
                             .count()
                      << " ms" << std::endl;
        }
    }
}

// A tunnel that drops while connected (the client's openvpn killed; the
// engine starts it again): the desktop is told the connection was lost and
// is being restored, not that the user's connection is starting, and the
// window follows back to connected. The connection the user asked for was
// announced as connecting.
TEST_F(WindowEngineTest, ADroppedTunnelIsAnnouncedAsLostAndBeingRestored)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(connectThroughBackendSite());
    const std::string connecting = "Connecting\xE2\x80\xA6";
    const std::string lost = "Connection lost";
    ASSERT_TRUE(waitUntil([&] { return notificationsTitled("Connected") == 1; }, 30s)) << desktop("Notifications").dump();
    EXPECT_EQ(notificationsTitled(connecting), 1u) << desktop("Notifications").dump();
    EXPECT_EQ(notificationsTitled(lost), 0u);

    const std::vector<std::string> tunnel = e2e::openVpnProcessesIn(m_net->clientNamespace().name());
    ASSERT_EQ(tunnel.size(), 1u) << testing::PrintToString(tunnel);
    ASSERT_EQ(::kill(std::stoi(tunnel[0]), SIGKILL), 0);
    // The card says what the notification says while the tunnel is restored.
    const std::string restoring = "Tavelo is restoring your connection.";
    EXPECT_TRUE(waitUntil([&] { return item("statusDetailText", "text").value("text", "") == restoring; }, 60s, 50ms))
        << output() << engineLog();
    ASSERT_TRUE(waitUntil([&] { return notificationsTitled(lost) == 1; }, 60s))
        << desktop("Notifications").dump() << engineLog();
    const json all = desktop("Notifications");
    const auto said = std::find_if(all.begin(), all.end(), [&](const json& n) { return n.value("summary", "") == lost; });
    ASSERT_NE(said, all.end());
    EXPECT_EQ(said->value("body", ""), "Tavelo is restoring your connection.");
    ASSERT_TRUE(waitItem("statusText", "status", "CONNECTED", 120s)) << output() << engineLog();
    ASSERT_TRUE(waitUntil([&] { return notificationsTitled("Connected") == 2; }, 30s)) << desktop("Notifications").dump();
    EXPECT_EQ(notificationsTitled(connecting), 1u) << desktop("Notifications").dump();
    EXPECT_EQ(notificationsTitled(lost), 1u);
}

// Off pressed with the pointer while the engine moves the tunnel to another
// location, as soon as the new location's openvpn runs: from the moment the
// window takes the Off, neither the card nor the window's own record of what
// it showed nor the desktop's notifications say connected, until the window
// settles at OFF with every openvpn of the move ended.
TEST_F(WindowEngineTest, OffDuringTheReconnectAfterASiteChangeNeverShowsConnected)
{
    const std::string first = e2e::E2eGateway::kSiteId;
    const std::string second = "e2e-2";
    json config = gatewayConfig();
    config["sites"].push_back(gatewaySite(second, "End to end two"));
    ASSERT_NO_FATAL_FAILURE(scriptGatewayBackend({{"/vel-prov/0/a/config", {{"json", config}}}}));
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(chooseSite(first));
    ASSERT_NO_FATAL_FAILURE(switchAndWaitFor("CONNECTED"));
    const std::string ns = m_net->clientNamespace().name();
    const std::vector<std::string> before = e2e::openVpnProcessesIn(ns);
    ASSERT_EQ(before.size(), 1u) << testing::PrintToString(before);
    ASSERT_TRUE(waitUntil([&] { return notificationsTitled("Connected") == 1; }, 30s)) << desktop("Notifications").dump();

    // The other location, picked with the pointer: the engine ends the
    // tunnel and launches the new location's openvpn.
    ASSERT_NO_FATAL_FAILURE(openLocationsListing(second));
    const size_t engineLogged = engineLog().size();
    // The openvpn processes the engine launched since the pick, as its log
    // says (an openvpn's short-lived forks for its scripts are not ones).
    auto launched = [&] {
        std::vector<std::string> pids;
        static const std::string marker = "openvpn started, pid:";
        std::istringstream lines(engineLog().substr(engineLogged));
        for (std::string line; std::getline(lines, line);)
            if (const size_t at = line.find(marker); at != std::string::npos)
                pids.push_back(line.substr(at + marker.size()));
        return pids;
    };
    ASSERT_TRUE(pointerClick("siteRow_" + second));
    ASSERT_TRUE(waitUntil([&] { return !launched().empty(); }, 60s, 10ms)) << output() << engineLog();
    // Off at once, while the new tunnel is being set up.
    const std::string atOff = item("statusText", "status").value("status", "");
    // The statuses the window showed, as its log records them in turn.
    auto statusesLogged = [&] {
        std::vector<std::string> lines;
        std::istringstream log(probeLog());
        for (std::string line; std::getline(log, line);)
            if (line.find("[pvpngui] updateStatus") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    const size_t windowLogged = statusesLogged().size();
    ASSERT_TRUE(waitItem("statusRegion", "visible", true)) << output();
    ASSERT_TRUE(pointerClick("connectSwitch"));

    // What the window shows, sampled until it settles: OFF, no openvpn in
    // the client's namespace, and the end of each openvpn launched for the
    // move reported to the engine (a tunnel that came up was reported
    // before its openvpn's end).
    std::string seen = atOff;
    bool taken = false;  // the engine took the Off: the window shows OFF
    bool connectedAfterOff = false;
    const bool settled = waitUntil(
        [&] {
            const std::string status = item("statusText", "status").value("status", "");
            if (seen.substr(seen.rfind(' ') + 1) != status)
                seen += " " + status;
            taken = taken || status == "OFF";
            connectedAfterOff = connectedAfterOff || (taken && status == "CONNECTED");
            if (status != "OFF" || !e2e::openVpnProcessesIn(ns).empty())
                return false;
            const std::string ended = engineLog().substr(engineLogged);
            const std::vector<std::string> pids = launched();
            return std::all_of(pids.begin(), pids.end(), [&](const std::string& pid) {
                return ended.find("pid:" + pid + " current pid:") != std::string::npos;
            });
        },
        120s, 50ms);
    ASSERT_TRUE(settled) << seen << "\n" << output() << engineLog();
    EXPECT_NE(atOff, "CONNECTED") << "the Off came during the reconnect";
    EXPECT_FALSE(connectedAfterOff) << "shown in turn: " << seen;
    EXPECT_TRUE(e2e::openVpnProcessesIn(ns).empty());
    // Every status the window showed from its first OFF on.
    const std::vector<std::string> shown = statusesLogged();
    bool off = false;
    for (size_t at = windowLogged; at < shown.size(); ++at) {
        EXPECT_FALSE(off && shown[at].find("CONNECTED") != std::string::npos) << shown[at];
        off = off || shown[at].find("OFF") != std::string::npos;
    }
    EXPECT_TRUE(off) << testing::PrintToString(shown);
    EXPECT_EQ(notificationsTitled("Connected"), 1u) << desktop("Notifications").dump();
    EXPECT_EQ(item("statusText", "text")["text"], "OFF");
    EXPECT_EQ(property("pSelectedSiteId"), second);
    std::cout << "shown from the Off: " << seen << std::endl;
}

// The side menu's "Quit Tavelo" while connected asks first, as the status
// item's quit does; declined, the window stays and so does the tunnel.
TEST_F(WindowEngineTest, QuitFromTheSideMenuAsksWhileConnected)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(connectThroughBackendSite());

    const size_t dialogs = eventsOf(output(), "dialog").size();
    ASSERT_TRUE(click("menuButton"));
    ASSERT_TRUE(waitItem("sideMenu", "visible", true));
    ASSERT_TRUE(click("sideMenuQuit"));
    // The probe answers with the box's default button: cancel.
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "dialog").size() > dialogs; }, 20s)) << output();
    const json asked = eventsOf(output(), "dialog")[dialogs];
    EXPECT_EQ(asked.value("text", ""), "Quit Tavelo") << asked.dump();
    EXPECT_TRUE(eventsOf(output(), "exit").empty()) << output();
    EXPECT_TRUE(m_probe->running());
    EXPECT_EQ(item("statusText", "status")["status"], "CONNECTED");

    ASSERT_TRUE(click("connectSwitch"));
    EXPECT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
}

// The quit question while connected, answered from the keyboard as a
// person answers it, the box having the keyboard as it opens: Escape (its
// cancelling answer) and Return (its filled button, "Cancel") keep Tavelo
// and the tunnel; Tab to "Yes" and Return quit.
TEST_F(WindowEngineTest, TheQuitQuestionIsAnsweredFromTheKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(connectThroughBackendSite());
    struct Row {
        std::vector<std::string> keys;
        bool quits;
    };
    const Row rows[] = {{{"Escape"}, false}, {{"Return"}, false}, {{"Tab", "Return"}, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys.front() + (row.keys.size() > 1 ? ", " + row.keys.back() : std::string()));
        const size_t before = dialogs().size();
        const size_t closed = eventsOf(output(), "dialog closed").size();
        ask("answer <leave open>", "queued");
        ASSERT_TRUE(click("menuButton"));
        ASSERT_TRUE(waitItem("sideMenu", "visible", true));
        // The click is answered once the question is (the box waits in it).
        command("click sideMenuQuit");
        ASSERT_TRUE(waitUntil([&] { return dialogs().size() > before; }, 20s)) << output();
        const json asked = dialogs()[before];
        EXPECT_EQ(asked.value("text", ""), "Quit Tavelo") << asked.dump();
        EXPECT_EQ(asked.value("buttons", json()), json::array({"Yes", "Cancel"})) << asked.dump();
        ASSERT_TRUE(focusBox(asked));
        ASSERT_TRUE(pressKeys(row.keys));
        if (row.quits) {
            EXPECT_TRUE(waitUntil([&] { return !eventsOf(output(), "exit").empty(); }, 30s)) << output();
            EXPECT_TRUE(tavelotest::contains(probeLog(), "confirmQuit: stopVpn")) << probeLog();
        } else {
            ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "dialog closed").size() > closed; }, 20s))
                << output();
            EXPECT_TRUE(eventsOf(output(), "exit").empty()) << output();
            EXPECT_EQ(item("statusText", "status")["status"], "CONNECTED");
        }
    }
}

// The system's language reaches the translator through the shipped window:
// locale1 announces Finnish (which the probe carries, beside English), the
// window hands it on as the user's pick would be, and the texts, the engine's
// stored language and the window's language follow; the system's next change
// back to English is followed too. The settings page offers only the
// languages the window has texts for.
TEST_F(WindowEngineTest, TheSystemsLanguageReachesTheTranslatorThroughTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(openFromMenu(5));
    ASSERT_TRUE(waitItem("languageBox", "visible", true)) << output();
    EXPECT_EQ(item("languageBox", "count")["count"], 2) << "English and the test's Finnish";
    ASSERT_NO_FATAL_FAILURE(openFromMenu(0));

    auto menuNames = [&] { return ask("rows sideMenuList name", "rows")["values"]; };
    auto shows = [&](const std::string& language, const char* status, const char* settings) {
        return waitUntil(
            [&] {
                const json names = menuNames();
                return ask("get pCurrentLanguage", "property")["value"] == language
                    && item("statusText", "text")["text"] == status
                    && std::find(names.begin(), names.end(), json(settings)) != names.end()
                    && storedSetting("Language") == json(language);
            },
            30s, 500ms);
    };
    desktop("SetLocale", std::vector<std::string>{"['LANG=fi_FI.UTF-8']", "false"});
    EXPECT_TRUE(shows("fi", "POIS", "Asetukset")) << menuNames().dump() << output() << probeLog();
    // Read back from the settings, the language stays the one the engine
    // stored.
    ask("invoke updateSettings", "invoked");
    EXPECT_EQ(ask("get pCurrentLanguage", "property")["value"], "fi");

    desktop("SetLocale", std::vector<std::string>{"['LANG=en_US.UTF-8']", "false"});
    EXPECT_TRUE(shows("en", "OFF", "Settings")) << menuNames().dump() << output() << probeLog();
}

TEST_F(WindowEngineTest, SideMenuRowsAndTrayEntriesOpenTheirPages)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    struct Row {
        int menuRow;
        int page;
        const char* shownItem;
    };
    const Row rows[] = {
        {1, 1, "protectionTitle"}, {2, 2, "protectionTitle"}, {3, 3, "protectionTitle"},
        {5, 6, "killswitchSwitch"}, {6, 8, "sendLogsButton"},   {0, 0, "connectSwitch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.menuRow);
        ASSERT_NO_FATAL_FAILURE(openFromMenu(row.menuRow));
        ASSERT_TRUE(waitUntil([&] { return ask("get pCurrentPage", "property")["value"] == row.page; }, 10s));
        EXPECT_TRUE(item(row.shownItem).value("visible", false));
        EXPECT_FALSE(item("sideMenu").value("visible", true));
    }
    // The protection log's row stays disabled while the log's mode is off.
    ASSERT_TRUE(click("menuButton"));
    ASSERT_TRUE(click("sideMenuRow4"));
    EXPECT_EQ(ask("get pCurrentPage", "property")["value"], 0);
    ASSERT_TRUE(click("menuButton"));

    // The status item's menu: help and about.
    for (const auto& [label, page, shownItem] :
         {std::tuple<std::string, int, std::string>{"Help", 8, "sendLogsButton"}, {"About", 10, "versionText"}}) {
        SCOPED_TRACE(label);
        ASSERT_NO_FATAL_FAILURE(openFromTrayMenu(label, page));
        EXPECT_TRUE(item(shownItem).value("visible", false));
    }
}

// The backend's configuration turns the protection log on: the side menu's
// protection-log row then opens its page, which asks the engine for the log;
// the backend's log reaches the graph through the engine's
// "setProtectionLogData", and the visited site's node is drawn in its
// palette colour; a click on it picks it and the page shows its details.
// The trusted-networks dialog opens from the settings with
// the engine's networks and closes on save.
TEST_F(WindowEngineTest, ProtectionLogAndTrustedNetworksPages)
{
    json config = gatewayConfig();
    config["config"] = {{"prot-log", 1}, {"prot-log-duration", 86400}};
    const json log = {{"referers", {"news.example"}},
                      {"trackingBlocks", {{"ads.example", {{"0", {40}}}}, {"pixel.example", {{"0", {25}}}}}},
                      {"trackingCookies", json::object()},
                      {"unsafeBlocks", json::object()},
                      {"next", 1800000000},
                      {"now", 1800000000}};
    scriptGatewayBackend(
        {{"/vel-prov/0/a/config", {{"json", config}}}, {"/vel-prov/0/a/protection-log", {{"json", log}}}});

    ASSERT_NO_FATAL_FAILURE(startProbe());
    // The protection log's row is enabled by the configuration.
    ASSERT_TRUE(waitUntil(
        [&] {
            ask("invoke updateStatisticsAndCustomization", "invoked");
            return ask("get pProtectionLogMode", "property")["value"] != 0;
        },
        60s, 1s))
        << output();
    ASSERT_NO_FATAL_FAILURE(openFromMenu(4));
    ASSERT_TRUE(waitUntil([&] { return ask("get pCurrentPage", "property")["value"] == 5; }, 10s)) << output();
    EXPECT_TRUE(item("protectionLogSwitch").value("visible", false));
    EXPECT_TRUE(item("trackersView").value("visible", false));
    // The site node's colour, "news.example"'s of the site palette.
    const QColor site(QStringLiteral("#ffab00"));
    const QRect graph = rectOf(item("trackersView"));
    int nodePixels = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage picture = grab("protection-log");
            nodePixels = 0;
            const QRect inside = graph.intersected(picture.rect());
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    nodePixels += std::abs(c.red() - site.red()) < 16 && std::abs(c.green() - site.green()) < 16
                        && std::abs(c.blue() - site.blue()) < 16;
                }
            return nodePixels > 30;
        },
        90s, 1s))
        << nodePixels << output() << engineLog();

    // A click on the site's node through the window picks it: the page shows
    // the site with its trackers. The node may still drift as the layout
    // settles, so each try clicks where the last picture shows it.
    std::string details;
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage picture = grab("protection-log-node");
            long sumX = 0, sumY = 0, count = 0;
            const QRect inside = graph.intersected(picture.rect());
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    if (std::abs(c.red() - site.red()) < 16 && std::abs(c.green() - site.green()) < 16
                        && std::abs(c.blue() - site.blue()) < 16) {
                        sumX += x;
                        sumY += y;
                        ++count;
                    }
                }
            if (count == 0)
                return false;
            click("trackersView " + std::to_string(sumX / count - graph.x()) + ","
                  + std::to_string(sumY / count - graph.y()));
            return waitUntil(
                [&] {
                    details = item("nodeDetailsText", "text").value("text", "");
                    return !details.empty();
                },
                3s, 100ms);
        },
        60s, 200ms))
        << output();
    EXPECT_EQ(details.rfind("news.example\n", 0), 0u) << details;
    for (const char* tracker : {"ads.example", "pixel.example"})
        EXPECT_NE(details.find(tracker), std::string::npos) << tracker << " in " << details;

    ASSERT_NO_FATAL_FAILURE(openFromMenu(5));
    ASSERT_TRUE(click("trustedNetworksButton"));
    ASSERT_TRUE(waitItem("trustedNetworksSaveButton", "visible", true, 30s)) << output();
    const json names = ask("rows trustedNetworksList networkName", "rows");
    EXPECT_TRUE(names.value("found", false)) << names.dump();
    EXPECT_EQ(item("trustedNetworksList", "count")["count"], json(names["values"].size()));
    ASSERT_TRUE(click("trustedNetworksSaveButton"));
    EXPECT_TRUE(waitItem("trustedNetworksSaveButton", "visible", false));
}

// A message of the day in the backend's configuration reaches the window
// through the engine and the SDK: its dialog shows the message's title and
// text, drawn over the window; closing it acknowledges the message at the
// engine, which keeps it as seen.
TEST_F(WindowEngineTest, BackendMessageOpensItsDialogAndClosingItAcknowledges)
{
    const std::string title = "Planned maintenance";
    const std::string text = "The service pauses tonight from 22 to 23.";
    json config = gatewayConfig();
    config["motd"] = {{"motd-id", "window-1"}, {"title", title}, {"message", text}};
    scriptGatewayBackend({{"/vel-prov/0/a/config", {{"json", config}}}});

    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("motdDialogText", "text", text, 120s)) << output() << engineLog() << probeLog();
    ASSERT_TRUE(waitItem("motdDialogText", "visible", true)) << output();
    EXPECT_EQ(item("motdDialogTitle", "text")["text"], title);
    // The popup is drawn: its title and text stand on its own background
    // over the window's.
    const QRect dialog = rectOf(item("motdDialogText")).united(rectOf(item("motdDialogTitle")));
    QImage picture;
    EXPECT_TRUE(waitUntil(
        [&] {
            picture = grab("motd");
            return distinctColours(picture, dialog) > 2 && share(picture, dialog, kWindowColour) < 0.1;
        },
        10s, 200ms));
    EXPECT_EQ(storedSetting("MOTD_window-1"), json()) << "not yet seen";

    ASSERT_TRUE(click("motdCloseButton"));
    EXPECT_TRUE(waitItem("motdDialogText", "visible", false));
    ASSERT_TRUE(waitUntil([&] { return storedSetting("MOTD_window-1").is_string(); }, 30s)) << engineLog();
}

// A notification service that holds its answers (as a busy daemon does)
// never holds the window: a connect's notification goes out while the
// desktop keeps its answers, and the window answers all along, one question
// after the other (a window that waited for the desktop would keep one
// waiting for as long as it waits); the connect goes on, and the
// notifications are taken once the answers come.
TEST_F(WindowEngineTest, ASlowNotificationServiceNeverHoldsTheWindow)
{
    desktop("HoldNotifications", "true");
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(chooseSite(e2e::E2eGateway::kSiteId));
    auto held = [&] {
        const json all = desktop("Notifications");
        return all.is_array()
            && std::any_of(all.begin(), all.end(), [&](const json& n) { return !n.value("answered", true); });
    };
    std::chrono::steady_clock::duration slowest{};
    auto timedAsk = [&] {
        const auto asked = std::chrono::steady_clock::now();
        ask("get pCurrentPage", "property");
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    };
    ASSERT_TRUE(click("connectSwitch"));
    ASSERT_TRUE(waitUntil(
        [&] {
            timedAsk();
            return held();
        },
        120s, 100ms))
        << desktop("Notifications").dump() << output() << probeLog();
    for (int i = 0; i < 10; ++i)
        timedAsk();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(), 5000)
        << "ms: the window waited for the notification service";
    EXPECT_TRUE(held());

    desktop("HoldNotifications", "false");
    EXPECT_TRUE(waitUntil([&] { return !held(); }, 20s)) << desktop("Notifications").dump();
    EXPECT_TRUE(waitItem("statusText", "status", "CONNECTED", 120s)) << output() << engineLog();
}

// The engine killed while the tunnel is up: the window stops saying
// CONNECTED within seconds; the engine started again (as its supervisor
// does), the window, without a restart of its own, is the engine's client
// again, and the engine brings back the tunnel the user left on: the window
// says CONNECTED without a click. No restart is offered for an engine that
// came back.
TEST_F(WindowEngineTest, ALostEngineIsShownAndTheWindowFollowsItsReturn)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(chooseSite(e2e::E2eGateway::kSiteId));
    ASSERT_NO_FATAL_FAILURE(switchAndWaitFor("CONNECTED"));

    m_engine->kill(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return item("statusText", "status").value("status", "") != "CONNECTED"; }, 30s, 100ms))
        << output() << probeLog();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count(),
              10000);
    EXPECT_EQ(item("statusText", "status")["status"], "OFF");
    // Out of reach, the engine cannot tell whether the connection is
    // protected (its helper holds the kill switch): the card says at once
    // what is known.
    const std::string unreachable = "Tavelo cannot reach its VPN service";
    EXPECT_TRUE(waitItem("statusDetailText", "text", unreachable, 10s)) << output() << probeLog();

    ASSERT_NO_FATAL_FAILURE(restartEngine());
    ASSERT_TRUE(waitUntil([&] { return tavelotest::contains(probeLog(), "Connected to the engine again"); }, 60s))
        << probeLog();
    // Back in reach: the window stops taking the engine for out of reach as
    // it is its client again, not once some later state comes, and the
    // card no longer says so.
    EXPECT_TRUE(waitUntil([&] { return property("pServiceUnreachable") == json(false); }, 10s, 100ms))
        << output() << probeLog();
    EXPECT_NE(item("statusDetailText", "text").value("text", ""), unreachable) << output();
    // The engine is back and brings the tunnel back: the card follows what
    // it tells, without a click.
    EXPECT_TRUE(waitItem("statusText", "status", "CONNECTED", 120s)) << output() << engineLog();
    EXPECT_TRUE(dialogs().empty()) << output();
    EXPECT_TRUE(m_probe->running());
}

// An engine that stays away: once the SDK gave up waiting for it, the window
// offers to restart the service under a title that says what happened;
// "Close" (the box's default, which the probe presses) closes the box and
// nothing more. The window stays, and follows the engine once it is back.
TEST_F(WindowEngineTest, AnEngineThatStaysAwayIsOfferedARestartThatCloses)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    m_engine->kill(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !dialogs().empty(); }, 120s, 500ms)) << output() << probeLog();
    const json offer = dialogs().front();
    EXPECT_EQ(offer.value("text", ""), "Tavelo cannot reach its VPN service") << offer.dump();
    EXPECT_EQ(ask("get pCurrentPage", "property")["value"], 0) << "the window stays";
    EXPECT_FALSE(tavelotest::contains(probeLog(), "quitting app")) << probeLog();

    ASSERT_NO_FATAL_FAILURE(restartEngine());
    ASSERT_TRUE(waitUntil([&] { return tavelotest::contains(probeLog(), "Connected to the engine again"); }, 60s))
        << probeLog();
    // The card says the engine's state again, as soon as it is back.
    EXPECT_TRUE(waitUntil(
        [&] { return item("statusDetailText", "text").value("text", "") == "Your connection is not protected"; }, 10s,
        100ms))
        << item("statusDetailText", "text").dump() << probeLog();
    EXPECT_EQ(dialogs().size(), 1u) << output();
    EXPECT_TRUE(m_probe->running());
}

// The engine as the job its set-up makes of it (kept alive, as its service
// user, with the capabilities it reads its clients with), run by a job
// supervisor of the test's own over the test's root prefix in the client
// namespace; the helper reaches that supervisor through its tool, as it
// reaches the system's. A window the controller started again after a
// restart of the service ("-r") is ended with the test.
class WindowSupervisedEngineTest : public WindowEngineTest {
protected:
    void startEngineProcess() override
    {
        const std::string bundleId = testsupport::customizationValue("BundleId");
        ASSERT_TRUE(testsupport::seedLoopbackGateway(m_root.path(), bundleId));
        ASSERT_TRUE(testsupport::seedNoCaptivePortalChecks(m_root.path(), bundleId));
        ASSERT_NO_FATAL_FAILURE(giveRootToServiceUser());
        m_launchd = std::make_unique<testsupport::LaunchdSupervisor>(OMTEST_LAUNCHD, OMTEST_LAUNCHCTL, m_root.path());
        using Plist = OM::PlistValue;
        const std::string label = OMTEST_SERVICE_NAME;
        const std::string user = serviceUserName();
        const std::string plist = m_launchd->daemonsFolder() + "/" + label + ".plist";
        std::string error;
        // The exit time-out is the test's own: an engine that stopped
        // answering is ended with SIGKILL soon after its job is booted out.
        ASSERT_TRUE(OM::PropertyList::writeFile(
            plist,
            Plist(Plist::Dictionary{{"AmbientCapabilities", Plist::Array{"CAP_SYS_PTRACE", "CAP_DAC_READ_SEARCH"}},
                                    {"AssociatedBundleIdentifiers", bundleId},
                                    {"Label", label},
                                    {"WorkingDirectory", m_root.file("var/lib/omvpn/" + user)},
                                    {"Program", OMTEST_SERVICE},
                                    {"ProgramArguments", Plist::Array{OMTEST_SERVICE}},
                                    {"RunAtLoad", false},
                                    {"ProcessType", "Adaptive"},
                                    {"KeepAlive", true},
                                    {"ExitTimeOut", 2},
                                    {"MachServices", Plist::Dictionary{{label, true}}},
                                    {"UserName", user}}),
            error))
            << error;
        ASSERT_EQ(::chmod(plist.c_str(), 0644), 0);
        ASSERT_TRUE(m_launchd->start({{"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}}, m_wrapper)) << m_launchd->log();
        const std::string socket = m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock");
        ASSERT_TRUE(waitUntil(
            [&] {
                const pid_t engine = enginePid();
                return engine != 0 && testsupport::listeningAt(engine, socket)
                    && tavelotest::contains(engineLog(), " " + std::to_string(engine) + ":");
            },
            60s))
            << m_launchd->log() << engineLog();
    }
    void TearDown() override
    {
        // The started-again window, while its id is still the bundle's
        // program's.
        std::error_code error;
        if (m_relaunched > 0
            && std::filesystem::equivalent(tavelotest::TaveloBundle::programIn(m_root.path()),
                                           "/proc/" + std::to_string(m_relaunched) + "/exe", error))
            ::kill(m_relaunched, SIGKILL);
        if (m_launchd)
            m_launchd->stop();
        WindowEngineTest::TearDown();
    }

    pid_t enginePid() const { return m_launchd ? m_launchd->jobPid(OMTEST_SERVICE_NAME) : 0; }
    std::string supervision() const { return m_launchd ? "--- supervisor\n" + m_launchd->log() : std::string(); }

    std::unique_ptr<testsupport::LaunchdSupervisor> m_launchd;
    pid_t m_relaunched = 0;
};

// Connected through the window, the engine stops answering and its job goes
// (the supervisor ends the engine with SIGKILL: it leaves without a word, as
// a killed one does), so it stays away; the window offers the restart and
// the person presses "Restart service" from the keyboard. The real helper
// has the supervisor start the engine's job, the window starts again as it
// does after a restart, and the engine brings back the tunnel the user left
// on: the window says CONNECTED without a click, no offer is shown any more,
// and a new openvpn serves the tunnel.
TEST_F(WindowSupervisedEngineTest, RestartServiceBringsBackTheTunnelTheUserLeftOn)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(chooseSite(e2e::E2eGateway::kSiteId));
    ASSERT_NO_FATAL_FAILURE(switchAndWaitFor("CONNECTED"));
    const std::string ns = m_net->clientNamespace().name();
    const std::vector<std::string> tunnel = e2e::openVpnProcessesIn(ns);
    ASSERT_EQ(tunnel.size(), 1u) << testing::PrintToString(tunnel);
    const pid_t first = enginePid();
    ASSERT_NE(first, 0) << supervision();

    // The box is left to the person.
    const size_t offered = dialogs().size();
    ask("answer <leave open>", "queued");
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    const auto bootedOut = m_launchd->launchctl({"bootout", "system/" OMTEST_SERVICE_NAME});
    ASSERT_EQ(bootedOut.exitCode, 0) << bootedOut.out << bootedOut.err << supervision();
    ASSERT_EQ(enginePid(), 0) << supervision();

    // Once the SDK gave up waiting for the engine, the window offers the
    // restart; the box has the keyboard as it opens, and Tab and Space
    // press "Restart service".
    ASSERT_TRUE(waitUntil([&] { return dialogs().size() > offered; }, 180s, 500ms)) << output() << probeLog();
    const json offer = dialogs()[offered];
    EXPECT_EQ(offer.value("text", ""), "Tavelo cannot reach its VPN service") << offer.dump();
    EXPECT_EQ(offer.value("buttons", json()), json::array({"Restart service", "Close"})) << offer.dump();
    ASSERT_TRUE(focusBox(offer));
    ASSERT_TRUE(pressKeys({"Tab", "space"}));

    // The helper had the supervisor start the engine's job again.
    const std::string launched = "Service:" OMTEST_SERVICE_NAME " launched ok";
    ASSERT_TRUE(waitUntil([&] { return tavelotest::contains(engineLog(), launched); }, 60s))
        << engineLog() << probeLog() << supervision();
    pid_t second = 0;
    EXPECT_TRUE(waitUntil([&] { return (second = enginePid()) != 0 && second != first; }, 30s)) << supervision();

    // The window ends and starts again, and the new one is the engine's
    // client.
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(output(), "relaunched").empty(); }, 90s)) << output() << probeLog();
    m_relaunched = static_cast<pid_t>(eventsOf(output(), "relaunched").front().value("pid", 0));
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "exit").size() == 1; }, 60s)) << output();
    EXPECT_EQ(eventsOf(output(), "exit").front().value("code", -1), 0);
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "ready").size() == 2; }, 60s)) << output();

    // The tunnel the user left on is back without a click, served by a new
    // openvpn; the engine's loss is no longer offered a restart.
    EXPECT_TRUE(waitItem("statusText", "status", "CONNECTED", 120s)) << output() << engineLog();
    std::vector<std::string> now;
    EXPECT_TRUE(waitUntil(
        [&] {
            now = e2e::openVpnProcessesIn(ns);
            return now.size() == 1 && now.front() != tunnel.front();
        },
        60s))
        << testing::PrintToString(now);
    EXPECT_EQ(dialogs().size(), offered + 1) << output();
}

// The shipped Tavelo, seen from outside: its screen dumped by xwd and read
// by python3 shows the status band and the switch in their off colours and
// the globe's sphere; clicks by xdotool choose the backend's site and then
// connect: the engine reaches CONNECTED. Tavelo names no backend: as on an
// installation, the engine serves the backend an administrator named through
// the SDK's command-line client before. The window connects after the
// engine loaded its sites, and hears them at its start without asking.
TEST_F(WindowEngineTest, ShippedTaveloIsReadFromOutsideAndItsSwitchConnects)
{
    namespace fs = std::filesystem;
    auto administrator = [&](const std::vector<std::string>& commands) {
        std::vector<std::string> argv = m_wrapper;
        argv.insert(argv.end(), {OMTEST_SDKCLIENT, "--backend-url", gatewayBackendUrl(), "--backend-ca",
                                 gatewayCaPemFile(), "--time-limit", "90"});
        argv.insert(argv.end(), commands.begin(), commands.end());
        Child client(argv, m_env, m_root.file("sdkclient.out"));
        ASSERT_EQ(client.waitExit(120s), 0) << client.output() << engineLog();
    };
    ASSERT_NO_FATAL_FAILURE(administrator({"sites"}));
    const fs::path program = tavelotest::TaveloBundle::programIn(m_root.path());
    std::error_code error;
    for (const char* suffix : {"", ".sig"}) {
        fs::copy_file(std::string(OMTEST_TAVELO) + suffix, program.string() + suffix, fs::copy_options::overwrite_existing,
                      error);
        ASSERT_FALSE(error) << error.message();
    }
    std::vector<std::string> argv = m_wrapper;
    argv.push_back(program.string());
    // Qt takes the session's runtime folder as it stands; the product takes
    // its own folder in it (the single-instance lock) below the root prefix,
    // where the session manager's part, the folder itself, is the test's.
    const std::string runtimeInPrefix = m_root.path() + m_runtime.path();
    fs::create_directories(runtimeInPrefix, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_EQ(::chmod(runtimeInPrefix.c_str(), 0700), 0);
    m_tavelo = std::make_unique<Child>(argv, m_guiEnv, m_root.file("tavelo.out"));
    ASSERT_TRUE(waitUntil([&] { return tavelotest::contains(probeLog(), "***** starting app.exec() *****"); }, 120s))
        << m_tavelo->output() << probeLog();

    const QRect band = kStatusRegion.translated(kWindowX, kWindowY).adjusted(0, 0, -120, 0);
    const std::string png = fs::current_path().string() + "/tavelo-window.png";
    double inside = 0;
    ASSERT_TRUE(waitUntil([&] { return screen(band, kOffColour, inside, png) && inside > 0.6; }, 60s, 250ms))
        << inside << " " << m_screenError << m_tavelo->output();
    double onTrack = 0;
    const QRect track = kSwitchRegion.translated(kWindowX, kWindowY).adjusted(8, 4, -8, -4);
    ASSERT_TRUE(screen(track, kCardSwitchOffColour, onTrack)) << m_screenError;
    EXPECT_GT(onTrack, 0.3);
    // The globe: the sphere crosses a strip of the window's colour above the hint.
    double windowColour = 1;
    EXPECT_TRUE(waitUntil(
        [&] {
            return screen(QRect(kWindowX + 200, kWindowY + 225, 20, 60), kWindowColour, windowColour)
                && windowColour < 0.9;
        },
        30s, 250ms))
        << windowColour;

    // The running window is still the engine's client: its QML runs
    // interpreted, so it maps no code the engine cannot check.
    const std::string before = probeLog();
    EXPECT_FALSE(tavelotest::contains(before, "no longer passes its check")) << before;

    // The engine's site list reaches the running window's SDK.
    ASSERT_TRUE(waitUntil([&] { return tavelotest::contains(probeLog(), "Updating sitelist, num of sites:1"); }, 60s))
        << probeLog();
    // A client of the engine that hears its states until it is connected.
    std::vector<std::string> watch = m_wrapper;
    watch.insert(watch.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--until", "\"state\":4005",
                               "--time-limit", "300"});
    Child watcher(watch, m_env, m_root.file("watcher.out"));
    ASSERT_TRUE(watcher.waitForOutput("\"init\"", 30s)) << watcher.output();

    auto clickAt = [&](const QRect& region) {
        const QPoint middle = region.translated(kWindowX, kWindowY).center();
        return onDisplay(
            {"/usr/bin/xdotool", "mousemove", std::to_string(middle.x()), std::to_string(middle.y()), "click", "1"});
    };
    // The location button opens the list (the status band leaves), its first
    // row is the backend's site; choosing it returns to the main screen.
    ASSERT_TRUE(clickAt(kSiteButton));
    ASSERT_TRUE(waitUntil([&] { return screen(band, kOffColour, inside) && inside < 0.1; }, 30s, 250ms)) << inside;
    ASSERT_TRUE(clickAt(kFirstSiteRow));
    ASSERT_TRUE(waitUntil([&] { return screen(band, kOffColour, inside) && inside > 0.6; }, 30s, 250ms)) << inside;
    ASSERT_TRUE(clickAt(kSwitchRegion));
    EXPECT_TRUE(waitUntil([&] { return tavelotest::contains(probeLog(), "[pvpngui] startVpn:"); }, 30s)) << probeLog();
    EXPECT_EQ(watcher.waitExit(240s), 0) << watcher.output() << engineLog() << probeLog();
    EXPECT_TRUE(m_tavelo->running()) << m_tavelo->output();
}

} // namespace
