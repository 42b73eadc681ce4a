// The shipped window with the real controller, SDK, engine and helper in the
// end-to-end harness's client namespace, on an X server of the test's own,
// driven as a user drives it: gui-window-probe clicks items found by
// objectName (QTest) and grabs the window; the pictures are read region by
// region at the items' geometry. Then the shipped Tavelo, whose screen is
// read from outside (xwd, python3) and whose switch is clicked by xdotool.
#include "gui/app/tests/TaveloProcessFixture.h"
#include "tests/e2e/E2eEngineNetwork.h"
#include "tests/support/EngineProcessFixture.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/Subprocess.h"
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

class WindowEngineTest : public e2e::InE2eNetwork<testsupport::EngineProcessFixture> {
protected:
    void SetUp() override
    {
        InE2eNetwork::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_display.running()) << m_display.output();
        ASSERT_TRUE(m_bus.running());
        ASSERT_NO_FATAL_FAILURE(tavelotest::TaveloBundle::make(m_root.path()));
        ASSERT_NO_FATAL_FAILURE(startHelper());
        ASSERT_NO_FATAL_FAILURE(startEngine());
        ASSERT_TRUE(testsupport::writeFile(m_bus.file("desktop.py"), testsupport::readFile(OMTEST_DESKTOP_STANDIN)));
        m_desktop = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", m_bus.file("desktop.py"), m_bus.address()},
            std::map<std::string, std::string>{}, m_bus.file("desktop.out"));
        ASSERT_TRUE(m_desktop->waitForOutput("ready")) << m_desktop->output();
        ASSERT_TRUE(testsupport::writeFile(m_root.file("backend-ca.pem"), gatewayCaPem()));
        ::mkdir(m_root.file("runtime").c_str(), 0700);
        m_guiEnv = m_env;
        for (const auto& [name, value] : m_display.env())
            m_guiEnv[name] = value;
        m_guiEnv["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
        m_guiEnv["DBUS_SYSTEM_BUS_ADDRESS"] = m_bus.address();
        m_guiEnv["QT_QPA_PLATFORM"] = "xcb";
        m_guiEnv["XDG_DATA_HOME"] = m_root.file("data");
        m_guiEnv["XDG_RUNTIME_DIR"] = m_root.file("runtime");
    }
    void TearDown() override
    {
        if (m_pipe >= 0)
            ::close(m_pipe);
        m_probe.reset();
        m_tavelo.reset();
        InE2eNetwork::TearDown();
    }

    void startProbe()
    {
        // A later start of the window gets a pipe of its own.
        const std::string fifo = m_root.file("probe.commands");
        if (m_pipe >= 0)
            ::close(m_pipe);
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        m_pipe = ::open(fifo.c_str(), O_RDWR);
        ASSERT_GE(m_pipe, 0);
        std::map<std::string, std::string> env = m_guiEnv;
        env["OMTEST_BACKEND_URL"] = gatewayBackendUrl();
        env["OMTEST_BACKEND_CA_FILE"] = m_root.file("backend-ca.pem");
        std::vector<std::string> argv = m_wrapper;
        argv.insert(argv.end(), {tavelotest::TaveloBundle::programIn(m_root.path()), fifo});
        m_probe = std::make_unique<Child>(argv, env, m_root.file("probe" + std::to_string(++m_probeStarts) + ".out"));
        ASSERT_TRUE(m_probe->waitForOutput("{\"event\":\"ready\"}", 120s)) << m_probe->output() << engineLog();
    }
    std::string output() const { return m_probe ? m_probe->output() : std::string(); }
    // Sends a command and returns the first event of `kind` it printed.
    json ask(const std::string& line, const std::string& kind)
    {
        const size_t before = eventsOf(output(), kind).size();
        const std::string text = line + "\n";
        EXPECT_EQ(::write(m_pipe, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), kind).size() > before; }, 20s))
            << line << "\n" << output() << (m_probe && !m_probe->running() ? "(the probe ended)\n" + logText() : "");
        const auto all = eventsOf(output(), kind);
        return all.size() > before ? all[before] : json();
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
    json desktop(const std::string& method, const std::string& argument = "")
    {
        std::vector<std::string> command{"/usr/bin/gdbus", "call", "--address", m_bus.address(), "--dest",
                                         "org.test.Desktop", "--object-path", "/Control", "--method",
                                         "org.test.Desktop." + method};
        if (!argument.empty())
            command.push_back(argument);
        const auto result = testsupport::run(command);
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
            << output() << logText();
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
    std::string logText() const { return tavelotest::TaveloBundle::logTextUnder(m_root.path()); }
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

    testsupport::PrivateDisplay m_display{"1024x768x24"};
    std::string m_screenError;
    testsupport::PrivateSystemBus m_bus;
    std::unique_ptr<Child> m_desktop;
    std::unique_ptr<Child> m_probe;
    std::unique_ptr<Child> m_tavelo;
    std::map<std::string, std::string> m_guiEnv;
    int m_pipe = -1;
    int m_probeStarts = 0;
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
        << output() << logText();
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
// protection-log row then opens its page; the trusted-networks dialog opens
// from the settings with the engine's networks and closes on save.
TEST_F(WindowEngineTest, ProtectionLogAndTrustedNetworksPages)
{
    const std::string scriptPath = gateway().backendStateDir() + "/script.json";
    json script = json::parse(testsupport::readFile(scriptPath), nullptr, false);
    ASSERT_TRUE(script.is_object());
    json& config = script["routes"]["/vel-prov/0/a/config"]["json"];
    config["config"] = {{"prot-log", 1}, {"prot-log-duration", 86400}};
    ASSERT_TRUE(testsupport::writeFile(scriptPath + ".new", script.dump()));
    ASSERT_EQ(std::rename((scriptPath + ".new").c_str(), scriptPath.c_str()), 0);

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

    ASSERT_NO_FATAL_FAILURE(openFromMenu(5));
    ASSERT_TRUE(click("trustedNetworksButton"));
    ASSERT_TRUE(waitItem("trustedNetworksSaveButton", "visible", true, 30s)) << output();
    const json names = ask("rows trustedNetworksList networkName", "rows");
    EXPECT_TRUE(names.value("found", false)) << names.dump();
    EXPECT_EQ(item("trustedNetworksList", "count")["count"], json(names["values"].size()));
    ASSERT_TRUE(click("trustedNetworksSaveButton"));
    EXPECT_TRUE(waitItem("trustedNetworksSaveButton", "visible", false));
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
                                                                                 << logText();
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


// The shipped Tavelo, seen from outside: its screen dumped by xwd and read
// by python3 shows the status band and the switch in their off colours and
// the globe's sphere; a click by xdotool on the switch reaches its
// controller as the window's connect request.
TEST_F(WindowEngineTest, ShippedTaveloIsReadFromOutsideAndItsSwitchTakesAClick)
{
    namespace fs = std::filesystem;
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
    ASSERT_TRUE(waitUntil([&] { return tavelotest::contains(logText(), "***** starting app.exec() *****"); }, 120s))
        << m_tavelo->output() << logText();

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
    const std::string before = logText();
    EXPECT_FALSE(tavelotest::contains(before, "no longer passes its check")) << before;
    const QPoint middle = kSwitchRegion.translated(kWindowX, kWindowY).center();
    testsupport::RunOptions display;
    display.env = m_display.env();
    const auto clicked = testsupport::run(
        {"/usr/bin/xdotool", "mousemove", std::to_string(middle.x()), std::to_string(middle.y()), "click", "1"}, display);
    ASSERT_EQ(clicked.exitCode, 0) << clicked.err;
    EXPECT_TRUE(waitUntil([&] { return tavelotest::contains(logText(), "[pvpngui] startVpn:"); }, 30s)) << logText();
    EXPECT_TRUE(m_tavelo->running()) << m_tavelo->output();
}

} // namespace
