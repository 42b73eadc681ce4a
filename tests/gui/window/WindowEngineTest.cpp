// The shipped window with the real controller, SDK, engine and helper in the
// end-to-end harness's client namespace, on an X server of the test's own,
// driven as a user drives it: gui-window-probe clicks items found by
// objectName (QTest) and grabs the window; the pictures are read region by
// region at the items' geometry. Then the shipped Tavelo, whose screen is
// read from outside (xwd, python3) and whose switch is clicked by xdotool.
#include "tests/gui/support/BypassAppsPeer.h"
#include "tests/gui/support/GuiEngineFixture.h"
#include "tests/update-fixture/UpdateFixture.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSet>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::Child;
using testsupport::waitUntil;

// Where main.qml puts the window on a screen without a window manager, and
// the colours its regions take.
constexpr int kWindowX = 120;
constexpr int kWindowY = 90;
const char kOffColour[] = "b03a2e";
const char kConnectedColour[] = "1e8c4e";
const char kSwitchOnColour[] = "35c46a";
const char kSwitchOffColour[] = "8a8f98";
const char kWindowColour[] = "1e6b52";
// The status band and the connect switch in the window (checked against the
// items' geometry by the probe's test, used from outside by Tavelo's).
const QRect kStatusRegion(0, 48, 420, 64);
const QRect kSwitchRegion(332, 62, 72, 36);
// The selected location's button of the main screen and the first row of the
// location list (without recent locations).
const QRect kSiteButton(16, 416, 388, 52);
const QRect kFirstSiteRow(0, 73, 420, 44);

using guiprobe::eventsOf;

QRect rectOf(const json& item)
{
    return QRect(static_cast<int>(item.value("x", 0.0)), static_cast<int>(item.value("y", 0.0)),
                 static_cast<int>(item.value("w", 0.0)), static_cast<int>(item.value("h", 0.0)));
}

// The share of the region's pixels within a small distance of `colour`.
double share(const QImage& image, const QRect& region, const char* colour)
{
    const QColor want(QStringLiteral("#") + QLatin1String(colour));
    int close = 0;
    int all = 0;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            close += std::abs(c.red() - want.red()) <= 10 && std::abs(c.green() - want.green()) <= 10
                && std::abs(c.blue() - want.blue()) <= 10;
        }
    return all ? static_cast<double>(close) / all : 0;
}

int distinctColours(const QImage& image, const QRect& region)
{
    QSet<QRgb> colours;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            colours.insert(image.pixel(x, y) & 0xf0f0f0);
    return colours.size();
}

class WindowEngineTest : public guiprobe::GuiEngineFixture {
protected:
    void TearDown() override
    {
        m_tavelo.reset();
        GuiEngineFixture::TearDown();
    }

    json item(const std::string& name, const std::string& properties = "")
    {
        return ask("item " + name + (properties.empty() ? "" : " " + properties), "item");
    }
    bool click(const std::string& name) { return ask("click " + name, "clicked").value("ok", false); }
    bool waitItem(const std::string& name, const std::string& property, const json& value,
                  std::chrono::milliseconds limit = 30s)
    {
        // A closed popup's items leave the window: not found is not visible.
        const json missing = property == "visible" ? json(false) : json();
        return waitUntil([&] { return item(name, property).value(property, missing) == value; }, limit, 100ms);
    }
    QImage grab(const std::string& name)
    {
        const std::string path = m_root.file(name + ".png");
        EXPECT_TRUE(ask("grab " + path, "grabbed").value("ok", false));
        QImage image(QString::fromStdString(path));
        // Kept beside the test for a person to look at.
        image.save(QString::fromStdString(std::filesystem::current_path().string() + "/window-" + name + ".png"));
        return image;
    }
    // Opens a page through the side menu.
    void openFromMenu(int row)
    {
        ASSERT_TRUE(click("menuButton"));
        ASSERT_TRUE(waitItem("sideMenu", "visible", true));
        ASSERT_TRUE(click("sideMenuRow" + std::to_string(row)));
    }

    // "Check for updates" in the about view finds the next version on the
    // update server (the customization's address, 127.0.0.1 of the client
    // namespace), downloads and verifies it; "Install" in the question hands
    // it to the engine, which stores the version and the attempt and passes
    // the package on to the helper. Returns the package's digest.
    std::string installFromTheAboutView()
    {
        const std::string running = testsupport::customizationValue("Version");
        const size_t lastDot = running.rfind('.');
        if (lastDot == std::string::npos) {
            ADD_FAILURE() << running;
            return std::string();
        }
        const std::string newer = running.substr(0, lastDot + 1) + std::to_string(std::stoi(running.substr(lastDot + 1)) + 1);
        std::string attemptsKey = "UpdateAttempts_lumo2_" + newer;
        std::replace(attemptsKey.begin(), attemptsKey.end(), '.', '_');

        // The update, its package signed for the helper's identifier by a test
        // update authority, which the prefix's update anchor names.
        const updatetest::MadeUpdate update = updatetest::makeUpdate(
            m_root.file("update"), OMTEST_UPDATE_ROOT_KEY, "valid", 1, newer,
            {testsupport::customizationValue("Lumo2UpdateChannelName"), testsupport::customizationValue("UpdatePkgAppleId")});
        EXPECT_FALSE(update.digests.empty());
        std::filesystem::create_directories(m_root.file("etc/ombrix"));
        std::filesystem::copy_file(update.packageCa(), m_root.file("etc/ombrix/update-anchor.pem"),
                                   std::filesystem::copy_options::overwrite_existing);
        const auto packageDigest = testsupport::run(
            {"/bin/sh", "-c", "/usr/bin/unzip -p '" + update.folder() + "/TaveloUpdate.zip' TaveloUpdate.pkg | sha256sum"});
        EXPECT_EQ(packageDigest.exitCode, 0) << packageDigest.err;
        if (HasFailure())
            return std::string();

        // The update server answers at the customization's address inside the
        // client namespace: it listens on a port of its own there, and a rule of
        // a table of the test's own sends the customization's port to it.
        const std::string url = testsupport::customizationValue("Lumo2UpdateDownloadUrl");
        const std::string host = "https://127.0.0.1:";
        EXPECT_EQ(url.rfind(host, 0), 0u) << url;
        const size_t pathStart = url.find('/', host.size());
        EXPECT_NE(pathStart, std::string::npos) << url;
        if (HasFailure())
            return std::string();
        const std::string port = url.substr(host.size(), pathStart - host.size());
        const std::string base = url.substr(pathStart) + (url.back() == '/' ? "" : "/");
        lumotest::Scenario scenario;
        for (auto& [target, answer] : updatetest::offer(update, testsupport::customizationValue("Lumo2UpdateChannelName")))
            scenario[base + target.substr(std::string("/upd/").size())] = answer;
        EXPECT_NO_FATAL_FAILURE(enterClientNamespace());
        updatetest::UpdateService service(scenario);
        EXPECT_TRUE(service.running());
        const auto redirected = testsupport::run(
            {"/usr/sbin/nft", "add table ip omvpn_test_update; add chain ip omvpn_test_update out { type nat hook output "
                              "priority -100; }; add rule ip omvpn_test_update out ip daddr 127.0.0.1 tcp dport "
                 + port + " redirect to :" + std::to_string(service.server().port())});
        EXPECT_EQ(redirected.exitCode, 0) << redirected.err;
        m_guiEnv["SSL_CERT_FILE"] = service.caFile();
        if (HasFailure())
            return std::string();

        EXPECT_NO_FATAL_FAILURE(startProbe());
        if (HasFailure())
            return std::string();
        EXPECT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
        EXPECT_NO_FATAL_FAILURE(openFromTrayMenu("About", 10));
        EXPECT_TRUE(click("checkUpdatesButton"));

        // The question names the version; the window's dialog hook answers it
        // with its default button, "Install".
        json question;
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const json& dialog : eventsOf(output(), "dialog"))
                    if (dialog.value("text", "") == "New update available")
                        question = dialog;
                return !question.is_null();
            },
            120s, 200ms))
            << output() << probeLog();
        EXPECT_NE(question.value("informative", "").find("(" + newer + ")"), std::string::npos) << question.dump();

        // The engine stores the downloaded version and the hand-over's attempt.
        EXPECT_TRUE(waitUntil([&] { return storedSetting("CurrentlyDownloadedUpdateVersion") == json(newer); }, 60s))
            << engineLog();
        EXPECT_TRUE(waitUntil([&] { return storedSetting(attemptsKey) == json(1); }, 60s)) << attemptsKey << engineLog();
        EXPECT_TRUE(waitUntil([&] { return tavelotest::contains(m_helper->log(), "updateWithPkg:"); }, 30s))
            << m_helper->log();
        return packageDigest.out.substr(0, 64);
    }
    // Opens a page through an entry of the status item's menu.
    void openFromTrayMenu(const std::string& label, int page)
    {
        const json entries = desktop("OpenMenu");
        ASSERT_TRUE(entries.is_array()) << entries.dump();
        int id = -1;
        for (const json& entry : entries)
            if (entry.value("label", "") == label)
                id = entry["id"];
        ASSERT_GE(id, 0) << entries.dump();
        desktop("ClickMenu", std::to_string(id));
        ASSERT_TRUE(waitUntil([&] { return ask("get pCurrentPage", "property")["value"] == page; }, 20s)) << output();
    }
    // The desktop's notifications whose title is `summary`.
    size_t notificationsTitled(const std::string& summary)
    {
        const json all = desktop("Notifications");
        return all.is_array() ? static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const json& shown) {
            return shown.value("summary", "") == summary;
        }))
                              : 0;
    }
    // The share of a screen region in `colour`, from a dump of the whole
    // screen (xwd) read by python3; `png` keeps the screen.
    bool screen(const QRect& region, const char* colour, double& inside, const std::string& png = std::string())
    {
        const std::string dump = m_root.file("screen.xwd");
        const auto taken =
            testsupport::run({"/usr/bin/xwd", "-root", "-silent", "-display", m_display.display(), "-out", dump});
        if (taken.exitCode != 0) {
            m_screenError = "xwd: " + taken.out + taken.err;
            return false;
        }
        std::vector<std::string> command{"/usr/bin/python3",
                                         OMTEST_XWD_REGION,
                                         dump,
                                         std::to_string(region.x()),
                                         std::to_string(region.y()),
                                         std::to_string(region.width()),
                                         std::to_string(region.height()),
                                         colour};
        if (!png.empty())
            command.push_back(png);
        const auto read = testsupport::run(command);
        m_screenError = read.err;
        std::istringstream lines(read.out);
        std::string label;
        return read.exitCode == 0 && static_cast<bool>(lines >> label >> inside);
    }

    std::string m_screenError;
    std::unique_ptr<Child> m_tavelo;
};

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
    ASSERT_TRUE(click("selectedSiteButton"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const json ids = ask("rows locationsList id", "rows")["values"];
            return std::find(ids.begin(), ids.end(), json(site)) != ids.end();
        },
        90s, 1s))
        << output() << engineLog();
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
    ASSERT_TRUE(click("siteRow_" + site));
    ASSERT_TRUE(waitItem("statusRegion", "visible", true));
    ASSERT_TRUE(waitUntil([&] { return ask("get pSelectedSiteId", "property")["value"] == site; }, 30s)) << output();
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
    EXPECT_GT(share(off, kSwitchRegion.adjusted(8, 4, -8, -4), kSwitchOffColour), 0.3);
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
                && share(on, kSwitchRegion.adjusted(8, 4, -8, -4), kSwitchOnColour) > 0.3;
        },
        10s, 200ms));
    EXPECT_LT(share(on, kStatusRegion, kOffColour), 0.05);
    // The map pin stands on the globe over the chosen site: its white body
    // with neutral grey shading and window, never a black square (the pin's
    // image missing).
    int pinGreys = 0;
    int black = 0;
    const QRect sphere = rectOf(item("globeView")).intersected(on.rect());
    for (int y = sphere.top(); y <= sphere.bottom(); ++y)
        for (int x = sphere.left(); x <= sphere.right(); ++x) {
            const QColor c = on.pixelColor(x, y);
            black += c.red() < 40 && c.green() < 40 && c.blue() < 40;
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

TEST_F(WindowEngineTest, EachSettingsSwitchShowsWhatTheEngineStored)
{
    struct Row {
        const char* switchName;
        const char* storedKey;
    };
    // The kill switch comes last: it closes the namespace's network outside a tunnel.
    const Row rows[] = {
        {"browsingProtectionSwitch", "BrowsingProtection"},
        {"trackingProtectionSwitch", "TrackingProtection"},
        {"connectWhenStartedSwitch", "LaunchAtStartup"},
        {"launchAtStartupSwitch", "LaunchTaveloWhenSystemStarts"},
        {"notificationsSwitch", "NotificationsEnabled"},
        {"improveServiceSwitch", "ImproveServiceEnabled"},
        {"killswitchSwitch", "KillSwitchEnabled"},
    };
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_NO_FATAL_FAILURE(openFromMenu(5));
    ASSERT_TRUE(waitItem("killswitchSwitch", "visible", true)) << output();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.switchName);
        const bool shown = item(row.switchName, "on")["on"].get<bool>();
        ASSERT_TRUE(click(row.switchName));
        ASSERT_TRUE(waitUntil([&] { return storedSetting(row.storedKey) == json(!shown); }, 60s))
            << output() << engineLog();
        // The window shows the stored value once the controller reads the settings.
        ASSERT_TRUE(waitUntil(
            [&] {
                ask("invoke updateSettings", "invoked");
                return item(row.switchName, "on")["on"] == json(!shown);
            },
            30s, 500ms))
            << output();
        // The switch's colour follows.
        const QRect track = rectOf(item(std::string(row.switchName) + "Track"));
        EXPECT_TRUE(waitUntil(
            [&] {
                return share(grab(row.switchName), track.adjusted(4, 4, -4, -4),
                             !shown ? kSwitchOnColour : kSwitchOffColour)
                    > 0.3;
            },
            10s, 200ms));
    }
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

// The client's link is a Wi-Fi network the engine has not seen; its record
// of trusted networks holds another, trusted.
class WindowNetworksTest : public WindowEngineTest {
protected:
    static constexpr const char* kWifiName = "Home Wi-Fi";
    static constexpr const char* kStoredId = "sig-awaywlan9";

    void seedBeforeEngine() override
    {
        ASSERT_NO_FATAL_FAILURE(seedWifiAndTrustedNetwork(kWifiName, {"sig-away", "wlan9", "Cafe", "5 GHz", 0}));
    }
    // Opens the dialog from the settings page and returns its rows' ids
    // once it lists `count` networks.
    json openTrustedNetworks(size_t count)
    {
        json ids;
        EXPECT_TRUE(waitUntil(
            [&] {
                if (!item("trustedNetworksSaveButton").value("visible", false)) {
                    openFromMenu(5);
                    click("trustedNetworksButton");
                }
                if (!waitItem("trustedNetworksSaveButton", "visible", true, 10s))
                    return false;
                ids = ask("rows trustedNetworksList uniqueId", "rows")["values"];
                if (ids.size() == count)
                    return true;
                // The dialog shows what the engine reported when it opened.
                click("trustedNetworksSaveButton");
                return false;
            },
            90s, 1s))
            << ids.dump() << output() << engineLog();
        return ids;
    }
};

// The trusted-networks dialog, driven from its check boxes: the networks the
// engine reports are listed with their flags; a toggled flag reaches the
// engine when the dialog is saved, and the reopened dialog shows it.
TEST_F(WindowNetworksTest, TrustedNetworkTogglesFromTheDialogReachTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    const json ids = openTrustedNetworks(2);
    ASSERT_EQ(ids.size(), 2u);
    const json connected = ask("rows trustedNetworksList isConnected", "rows")["values"];
    const size_t live = connected[0] == true ? 0 : 1;
    const std::string liveId = ids[live].get<std::string>();
    ASSERT_EQ(ids[1 - live], kStoredId) << ids.dump();
    // The live network's id holds its name, blanks and all.
    const std::string liveBox = "\"trustedNetwork_" + liveId + "\"";
    const std::string storedBox = std::string("trustedNetwork_") + kStoredId;
    ASSERT_TRUE(item(liveBox).value("found", false)) << liveBox << output();
    EXPECT_EQ(item(liveBox, "checked")["checked"], false);
    EXPECT_EQ(item(storedBox, "checked")["checked"], true);
    EXPECT_NE(item(liveBox, "text")["text"].get<std::string>().find(kWifiName), std::string::npos);

    // Trust the live network, stop trusting the stored one, save.
    ASSERT_TRUE(click(liveBox));
    ASSERT_TRUE(click(storedBox));
    ASSERT_TRUE(click("trustedNetworksSaveButton"));
    ASSERT_TRUE(waitUntil([&] { return trustedFlagsTaken().size() >= 2; }, 30s)) << engineLog();
    EXPECT_EQ(trustedFlagsTaken(),
              (std::vector<std::string>{liveId + ", is trusted:yes", std::string(kStoredId) + ", is trusted:no"}));

    // Reopened, the dialog lists the live network alone, trusted.
    const json after = openTrustedNetworks(1);
    ASSERT_EQ(after, json::array({liveId}));
    EXPECT_EQ(item(liveBox, "checked")["checked"], true);
    ASSERT_TRUE(click("trustedNetworksSaveButton"));
}

// The whole update as a user meets it, up to the package reaching the
// helper.
TEST_F(WindowEngineTest, CheckForUpdatesHandsTheVerifiedPackageToTheHelper)
{
    EXPECT_EQ(installFromTheAboutView().size(), 64u);
}

// And on: the helper verifies its own copy and installs the payload into the
// prefix, the engine closes down on the helper's announcement and the window
// ends on the engine's "terminate"; the window's next start reports the
// installation once, and the start after it does not.
TEST_F(WindowEngineTest, CheckForUpdatesInstallsTheNextVersionThroughTheHelper)
{
    const std::string digest = installFromTheAboutView();
    ASSERT_FALSE(HasFailure());
    // The helper installs the payload into the prefix and records success
    // under the package's digest.
    const std::string installed = m_root.file("Tavelo.app/Contents/MacOS/Tavelo");
    ASSERT_TRUE(waitUntil([&] { return storedSetting("inst_res_" + digest) == json(0); }, 120s))
        << m_helper->log() << engineLog();
    EXPECT_EQ(testsupport::readFile(installed).rfind("#!/bin/sh\necho updated\n", 0), 0u) << installed;
    EXPECT_TRUE(tavelotest::contains(m_helper->log(), "Running installer")) << m_helper->log();

    // The engine closes down, and the window ends with it.
    EXPECT_TRUE(waitUntil([&] { return !m_engine->running(); }, 60s)) << engineLog();
    EXPECT_TRUE(waitUntil([&] { return !m_probe->running(); }, 60s)) << output();
    EXPECT_EQ(eventsOf(output(), "exit").size(), 1u) << output();

    // The next start (the engine started again, as its supervisor would)
    // reports the installation once: its updater finds the result and the
    // desktop shows "Tavelo updated".
    const std::string title = "Tavelo updated";
    ::unlink(m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock").c_str());
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startProbe());
    ASSERT_TRUE(waitUntil([&] { return eventsOf(output(), "installation").size() == 1; }, 60s)) << output();
    EXPECT_EQ(eventsOf(output(), "installation")[0]["code"], 0) << output();
    ASSERT_TRUE(waitUntil([&] { return notificationsTitled(title) == 1; }, 30s)) << desktop("Notifications").dump()
                                                                                 << probeLog();
    // The result is reported once: a check run again finds nothing, in this
    // start and in the next.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        if (start == 1) {
            m_probe.reset();
            ASSERT_NO_FATAL_FAILURE(startProbe());
        }
        ASSERT_FALSE(ask("results", "results checked").is_null()) << output();
        EXPECT_EQ(eventsOf(output(), "installation").size(), start == 0 ? 1u : 0u) << output();
    }
    EXPECT_EQ(notificationsTitled(title), 1u) << desktop("Notifications").dump();
}

// The SDK test peer in place of the engine, offering bypass of the tunnel.
class WindowBypassAppsTest : public guiprobe::WithBypassAppsPeer<WindowEngineTest> {
protected:
    // A row's check box of a list (0 bypassed, 1 from the file browser, 2
    // known), its name quoted: the id is a path.
    static std::string box(int list, const std::string& id)
    {
        return "\"bypassApp_" + std::to_string(list) + "_" + id + "\"";
    }
    json rows(const std::string& list, const std::string& role) { return ask("rows " + list + " " + role, "rows")["values"]; }
};

// The bypass-apps dialog, opened from the settings page: its lists show the
// applications the engine reports, by name, each switched on and drawn over
// the window; switching one off in the dialog and saving sends the engine
// the list without it.
TEST_F(WindowBypassAppsTest, TheDialogListsTheEnginesAppsAndSavesTheEditedList)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    // The peer's status has reached the window; the settings page, opened,
    // then shows that the engine offers bypass.
    ASSERT_TRUE(waitItem("statusText", "status", "OFF", 60s)) << output();
    ASSERT_NO_FATAL_FAILURE(openFromMenu(5));
    ASSERT_TRUE(waitUntil([&] { return property("pVpnBypassFeatureSupported") == true; }, 30s)) << output();
    ASSERT_TRUE(waitItem("bypassAppsButton", "visible", true)) << output();
    // The side menu, closing, takes clicks until it is gone.
    ASSERT_TRUE(waitUntil(
        [&] {
            click("bypassAppsButton");
            return waitItem("bypassAppsSaveButton", "visible", true, 3s);
        },
        30s))
        << output();
    // The known list is filled once the controller has resolved the
    // packaged application's name.
    ASSERT_TRUE(waitUntil([&] { return rows("knownAppsList", "appName") == json::array({"Player"}); }, 30s))
        << output();
    EXPECT_EQ(rows("bypassAppsList", "appName"), json::array({"Old", "Player"}));
    EXPECT_EQ(rows("bypassAppsList", "uniqueId"), json::array({oldTool(), kPlayer}));
    EXPECT_EQ(rows("fileBrowserAppsList", "uniqueId"), json::array({oldTool()}));
    struct Row {
        int list;
        std::string id;
        const char* name;
    };
    for (const Row& row : {Row{0, oldTool(), "Old"}, Row{0, kPlayer, "Player"}, Row{1, oldTool(), "Old"},
                           Row{2, kPlayer, "Player"}}) {
        const json shown = item(box(row.list, row.id), "text,checked");
        EXPECT_TRUE(shown.value("visible", false)) << shown.dump();
        EXPECT_EQ(shown["text"], row.name) << shown.dump();
        EXPECT_EQ(shown["checked"], true) << shown.dump();
    }

    // The rows are drawn on the dialog, over the window.
    const QRect list = rectOf(item("bypassAppsList"));
    const QRect oldRow = rectOf(item(box(0, oldTool())));
    // Every row is whole within its list (which clips what lies outside).
    for (const std::string& id : {oldTool(), std::string(kPlayer)}) {
        const QRect row = rectOf(item(box(0, id)));
        EXPECT_TRUE(list.contains(row)) << id << " at " << row.y() << "+" << row.height() << " in " << list.y() << "+"
                                        << list.height();
    }
    QImage before;
    EXPECT_TRUE(waitUntil(
        [&] {
            before = grab("bypass-apps");
            return distinctColours(before, oldRow) > 2 && share(before, list, kWindowColour) < 0.1;
        },
        10s, 200ms));

    // Switched off, the row's box is drawn empty and its model row follows.
    ASSERT_TRUE(click(box(0, oldTool())));
    ASSERT_TRUE(waitUntil([&] { return rows("bypassAppsList", "isVpnBypassEnabled") == json::array({false, true}); },
                          10s))
        << output();
    EXPECT_EQ(item(box(0, oldTool()), "checked")["checked"], false);
    int changed = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage after = grab("bypass-apps-off");
            changed = 0;
            const QRect inside = oldRow.intersected(after.rect()).intersected(before.rect());
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    changed += after.pixel(x, y) != before.pixel(x, y);
            return changed > 20;
        },
        10s, 200ms))
        << changed;
    EXPECT_TRUE(sentLists().empty()) << "nothing is sent before the dialog is saved\n" << m_engine->output();

    // Saved: the dialog closes and the engine is sent the list without it.
    ASSERT_TRUE(click("bypassAppsSaveButton"));
    EXPECT_TRUE(waitItem("bypassAppsSaveButton", "visible", false));
    ASSERT_TRUE(waitUntil([&] { return !sentLists().empty(); }, 30s)) << m_engine->output() << output();
    EXPECT_EQ(sentLists(), std::vector<json>{json::array({std::string("t2_") + kPlayer})}) << m_engine->output();
}

// The shipped Tavelo, seen from outside: its screen dumped by xwd and read
// by python3 shows the status band and the switch in their off colours and
// the globe's sphere; clicks by xdotool choose the backend's site and then
// connect: the engine reaches CONNECTED. Tavelo names no backend: as on an
// installation, the engine serves the backend an administrator named through
// the SDK's command-line client before. A client that connects after the
// engine loaded its sites hears of them only when the engine pushes its list
// again: a "get_site_list" (the request the window itself sends when its
// connection is restored) pushes it to every client.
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
    std::map<std::string, std::string> env = m_guiEnv;
    // The product takes its runtime folder below the root prefix.
    env["XDG_RUNTIME_DIR"] = "/runtime";
    m_tavelo = std::make_unique<Child>(argv, env, m_root.file("tavelo.out"));
    ASSERT_TRUE(waitUntil([&] { return tavelotest::contains(probeLog(), "***** starting app.exec() *****"); }, 120s))
        << m_tavelo->output() << probeLog();

    const QRect band = kStatusRegion.translated(kWindowX, kWindowY).adjusted(0, 0, -120, 0);
    const std::string png = fs::current_path().string() + "/tavelo-window.png";
    double inside = 0;
    ASSERT_TRUE(waitUntil([&] { return screen(band, kOffColour, inside, png) && inside > 0.6; }, 60s, 250ms))
        << inside << " " << m_screenError << m_tavelo->output();
    double onTrack = 0;
    const QRect track = kSwitchRegion.translated(kWindowX, kWindowY).adjusted(8, 4, -8, -4);
    ASSERT_TRUE(screen(track, kSwitchOffColour, onTrack)) << m_screenError;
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

    std::vector<std::string> push = m_wrapper;
    push.insert(push.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--request",
                             json{{"get_site_list", "get_site_list"}, {"sentFromUserId", "0"}}.dump()});
    Child pushed(push, m_env, m_root.file("get-site-list.out"));
    ASSERT_EQ(pushed.waitExit(30s), 0) << pushed.output();
    // The engine's new site list reaches the running window's SDK.
    ASSERT_TRUE(waitUntil([&] { return tavelotest::contains(probeLog(), "Updating sitelist, num of sites:1"); }, 60s))
        << probeLog();
    // A client of the engine that hears its states until it is connected.
    std::vector<std::string> watch = m_wrapper;
    watch.insert(watch.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--until", "\"state\":4005",
                               "--time-limit", "300"});
    Child watcher(watch, m_env, m_root.file("watcher.out"));
    ASSERT_TRUE(watcher.waitForOutput("\"init\"", 30s)) << watcher.output();

    testsupport::RunOptions display;
    display.env = m_display.env();
    auto clickAt = [&](const QRect& region) {
        const QPoint middle = region.translated(kWindowX, kWindowY).center();
        const auto clicked = testsupport::run(
            {"/usr/bin/xdotool", "mousemove", std::to_string(middle.x()), std::to_string(middle.y()), "click", "1"},
            display);
        return clicked.exitCode == 0;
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
