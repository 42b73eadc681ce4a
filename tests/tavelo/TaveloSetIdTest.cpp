// Tavelo installed set-group-ID and run by a plain user. The program in the
// bundle of the test's root prefix (beside the real engine and helper) is
// the product's own, owned by root and the product's group as the prefix
// names it, mode 2755; as installed it finds its libraries by the bundle's
// place in the system, so the prefix's opt folder is mounted over /opt for
// the test's processes. The user (PrivateAccounts) has a home, runtime
// folder and session bus of their own (dbus-daemon run as them, with the
// desktop stand-in on it: a panel's watcher and a notification service), on
// the test's X server. libdbus gives such a process no session bus of its
// own finding, the kernel keeps its program closed to its user, and
// everything it starts would keep the group:
//   - its desktop parts work: the status item reaches the panel, says the
//     status in its tooltip, and its menu works; a notification is shown;
//     its window follows the engine and carries the application's icon;
//   - a link opened from the window starts the desktop's program (a
//     recording xdg-open first in PATH) without the group; a link of
//     another scheme that the operator's file in the user's data folder
//     names is refused, never opened with it;
//   - code in folders the user names (a QML plugin, a platform plugin, a
//     Quick Controls style, by variable, by configuration file and by
//     argument) is loaded by the program run plainly and not by the
//     set-group-ID one; neither loads the desktop's GTK theme;
//   - an installation the user names (OMVPN_ROOT, OMVPN_SIGNING_ANCHOR) is
//     not Tavelo's;
//   - the group is a credential only: links at what it writes (settings,
//     log folder, runtime folder) into the group's folder lead nowhere, on
//     any of its threads;
//   - of the user's files that the libraries beneath the window read by
//     themselves (compiled-code caches, fonts and their configuration,
//     pointer themes, the system's folders named to be the user's) it opens
//     none.
#include "tests/support/BindMount.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/OpenedFiles.h"
#include "tests/support/PrivateAccounts.h"
#include "tests/support/TempRoot.h"
#include "tests/support/UserInstallation.h"
#include "tests/tavelo/TaveloEngineFixture.h"

#include "platform/sharedlock/SharedLock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace tavelotest {
namespace {

namespace fs = std::filesystem;
using testsupport::asUser;

// The "Gid:" line of a process's status: real, effective, saved and
// file-system group.
std::string gidLine(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Gid:", 0) == 0)
            return line;
    return std::string();
}

// Run set-group-ID, the group is the effective and saved one, and the
// file-system one (by which every path is judged) the user's own.
std::string gids(unsigned real, unsigned effective)
{
    return "Gid:\t" + std::to_string(real) + "\t" + std::to_string(effective) + "\t" + std::to_string(effective) + "\t"
           + std::to_string(real);
}

// The "Gid:" lines of every thread of a process that differ from `expected`.
std::string threadsNotWith(pid_t pid, const std::string& expected)
{
    std::string differing;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Gid:", 0) == 0 && line != expected)
                differing += task.path().filename().string() + ": " + line + "\n";
    }
    return error ? "unreadable: " + tasks : differing;
}

// An update installation the GUI handed over to the helper.
constexpr char kInstallation[] = "omtest-installation";

// The Quick Controls types the window uses, each of which a style folder
// may hold. A style's own says so by opening a link (xdg-open records it):
// QML has no other way out.
const char* const kStyledControls[] = {"Button", "ScrollBar", "Popup", "ComboBox"};

class TaveloSetIdTest : public TaveloEngineFixture {
protected:
    std::string bundleProgram() const override { return OMTEST_TAVELO; }
    // A successful update installation, as the helper records its result
    // for the installation the GUI handed over (the GUI's own record is in
    // the user's settings, prepareUserFolders).
    void seedBeforeEngine() override
    {
        const std::string store = m_root.file("var/lib/ombrix/preferences");
        const std::string domain = testsupport::customizationValue("BundleId");
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(store, domain, "inst_res_" + std::string(kInstallation),
                                                        "integer", 0));
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(store, domain, "inst_time_" + std::string(kInstallation),
                                                        "integer", 1700000100));
    }

    void SetUp() override
    {
        TaveloEngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_accounts.ok()) << m_accounts.error();
        m_uid = m_accounts.uid();
        // The product knows its users, and its group, from the prefix's
        // account files.
        const std::string uid = std::to_string(m_uid);
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/passwd"), testsupport::readFile(m_root.file("etc/passwd"))
                                                                          + "tavelouser:x:" + uid + ":" + uid + "::"
                                                                          + m_user.file("home") + ":/bin/sh\n"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/group"), testsupport::readFile(m_root.file("etc/group"))
                                                                         + "tavelouser:x:" + uid + ":\n"));
        // The prefix is root's, its folders the service user's: the user
        // passes through it.
        ASSERT_EQ(::chmod(m_root.path().c_str(), 0711), 0);
        m_opt = std::make_unique<testsupport::BindMount>(m_root.file("opt"), "/opt");
        ASSERT_TRUE(m_opt->ok()) << m_opt->error();
        ASSERT_NO_FATAL_FAILURE(prepareUserFolders());
        ASSERT_NO_FATAL_FAILURE(setGroupId(true));
        ASSERT_NO_FATAL_FAILURE(startSessionBus());
    }

    // The user's own folders, and their twins below the prefix, where the
    // product puts what it keeps per user (its data, its runtime locks).
    void prepareUserFolders()
    {
        for (const char* folder : {"home", "config", "data", "runtime", "bin", "qml/QtQuick/Window.2",
                                   "platforms", "style/UserStyle", "conf/ConfStyle", "argument/ArgumentStyle"}) {
            m_user.makeDirs(folder);
            fs::create_directories(m_root.path() + m_user.file(folder));
        }
        // The recording desktop program: the ids it runs with, the link and
        // the desktop's browser.
        ASSERT_TRUE(testsupport::writeFile(m_user.file("bin/xdg-open"),
                                           "#!/bin/sh\n{ grep '^Gid:' /proc/$$/status; echo \"url $1\"; "
                                           "echo \"browser $BROWSER\"; } >> "
                                               + m_user.file("opened") + "\n"));
        ASSERT_EQ(::chmod(m_user.file("bin/xdg-open").c_str(), 0755), 0);
        // The real module's plugin stays listed, so the window still loads.
        const std::string window = std::string(OMTEST_QT_QML_DIR) + "/QtQuick/Window.2";
        ASSERT_TRUE(testsupport::writeFile(m_user.file("qml/QtQuick/Window.2/qmldir"),
                                           "module QtQuick.Window\nplugin omtestuserqml\nplugin windowplugin " + window
                                               + "\ntypeinfo plugins.qmltypes\n"));
        std::error_code error;
        fs::copy_file(OMTEST_USER_QML_PLUGIN, m_user.file("qml/QtQuick/Window.2/libomtestuserqml.so"), error);
        ASSERT_FALSE(error) << error.message();
        fs::copy_file(OMTEST_USER_PLATFORM_PLUGIN, m_user.file("platforms/libomtestuserplatform.so"), error);
        ASSERT_FALSE(error) << error.message();
        // Quick Controls styles: one QT_QUICK_CONTROLS_STYLE names, one the
        // configuration QT_QUICK_CONTROLS_CONF names names, one -style names.
        for (const char* style : {"style/UserStyle", "conf/ConfStyle", "argument/ArgumentStyle"})
            for (const char* control : kStyledControls)
                ASSERT_TRUE(testsupport::writeFile(
                    m_user.file(style) + "/" + control + ".qml",
                    std::string("import QtQuick 2.12\nimport QtQuick.Templates 2.12 as T\nT.") + control
                        + " {\n    Component.onCompleted: Qt.openUrlExternally(\"https://omtest.invalid/"
                        + fs::path(style).filename().string() + "\")\n}\n"));
        ASSERT_TRUE(testsupport::writeFile(m_user.file("conf/qtquickcontrols2.conf"), "[Controls]\nStyle=ConfStyle\n"));
        ASSERT_TRUE(testsupport::writeFile(m_user.file("desktop.py"), testsupport::readFile(OMTEST_DESKTOP_STANDIN)));
        m_user.makeDirs("config/Ombrix");
        ASSERT_TRUE(testsupport::writeFile(m_user.file("config/Ombrix/Tavelo.conf"),
                                           std::string("[General]\nLatestInstallId=") + kInstallation
                                               + "\nLatestInstallationStartTime=1700000000\n"));
        const std::string owner = std::to_string(m_uid) + ":" + std::to_string(m_uid);
        for (const std::string& tree : {m_user.path(), m_root.path() + m_user.path()}) {
            const auto owned = testsupport::run({"/bin/chown", "-R", owner, tree});
            ASSERT_EQ(owned.exitCode, 0) << owned.err;
        }
        ASSERT_EQ(::chmod(m_user.file("runtime").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((m_root.path() + m_user.file("runtime")).c_str(), 0700), 0);
    }

    // The program as the product installs it (set-group-ID), or as a user's
    // own copy would be (no set-id bit).
    void setGroupId(bool on)
    {
        const std::string program = TaveloBundle::programIn(m_root.path());
        ASSERT_EQ(::chown(program.c_str(), 0, testsupport::kTestClientGid), 0);
        ASSERT_EQ(::chmod(program.c_str(), on ? 02755 : 0755), 0);
    }

    void startSessionBus()
    {
        const std::string socket = m_user.file("runtime/bus");
        m_sessionBus = std::make_unique<testsupport::Child>(
            asUser(m_uid, {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket}),
            userEnv(), m_user.file("bus.out"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(socket); }, 20s)) << m_sessionBus->output();
        m_desktop = std::make_unique<testsupport::Child>(
            asUser(m_uid, {"/usr/bin/python3", m_user.file("desktop.py"), "unix:path=" + socket}), userEnv(),
            m_user.file("desktop.out"));
        ASSERT_TRUE(m_desktop->waitForOutput("ready")) << m_desktop->output();
    }

    // The user's session as a desktop gives it to their programs.
    std::map<std::string, std::string> userEnv() const
    {
        std::map<std::string, std::string> env = m_env;
        for (const auto& [name, value] : m_display.env())
            env[name] = value;
        env.insert_or_assign("HOME", m_user.file("home"));
        env.insert_or_assign("XDG_CONFIG_HOME", m_user.file("config"));
        env.insert_or_assign("XDG_DATA_HOME", m_user.file("data"));
        env.insert_or_assign("XDG_RUNTIME_DIR", m_user.file("runtime"));
        env.insert_or_assign("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_user.file("runtime/bus"));
        env.insert_or_assign("PATH", m_user.file("bin") + ":/usr/bin:/bin");
        env.insert_or_assign("QT_QPA_PLATFORM", "xcb");
        // The desktop's choice for its links, which a set-group-ID Tavelo
        // keeps out of its own environment and hands to what it starts.
        env.insert_or_assign("BROWSER", "omtest-browser");
        return env;
    }

    // Code the user names to Qt, and the desktop's GTK theme asked for.
    std::map<std::string, std::string> codeFromTheUser() const
    {
        return {{"QML2_IMPORT_PATH", m_user.file("qml")},
                {"QT_QPA_PLATFORM_PLUGIN_PATH", m_user.file("platforms")},
                {"QT_QUICK_CONTROLS_CONF", m_user.file("conf/qtquickcontrols2.conf")},
                {"XDG_CURRENT_DESKTOP", "XFCE"},
                {"QT_QPA_PLATFORMTHEME", "gtk3"}};
    }

    // What the user's plugins recorded of their loading, and which of the
    // user's styles the window used.
    std::string loaded() const
    {
        return testsupport::readFile(m_user.file("qml/QtQuick/Window.2/libomtestuserqml.so.loaded"))
               + testsupport::readFile(m_user.file("platforms/libomtestuserplatform.so.loaded"));
    }
    // The user's own log folder (the default under their home, below the
    // prefix), where Tavelo run by the user logs.
    std::string userLogFolder() const { return m_root.path() + m_user.file("home") + "/.local/state/ombrix/log"; }
    std::string userLog() const { return testsupport::readFile(userLogFolder() + "/Tavelo.log"); }
    bool styleUsed(const std::string& style) const
    {
        return contains(testsupport::readFile(m_user.file("opened")), "url https://omtest.invalid/" + style);
    }
    void forgetLoads()
    {
        for (const char* record : {"qml/QtQuick/Window.2/libomtestuserqml.so.loaded",
                                   "platforms/libomtestuserplatform.so.loaded", "opened"})
            ::unlink(m_user.file(record).c_str());
    }

    // The window shows the status the engine pushed to it (off): the
    // status band in its colour.
    bool showsOff()
    {
        double inside = 0;
        double outside = 1;
        return testsupport::waitUntil(
            [&] { return screenshot(kStatusBand, kOffColour, inside, outside) && inside > 0.8; }, 60s, 250ms);
    }

    std::unique_ptr<testsupport::Child> launchAsUser(const std::vector<std::string>& arguments,
                                                     const std::map<std::string, std::string>& extra,
                                                     const std::string& outName)
    {
        std::vector<std::string> argv{TaveloBundle::programIn(m_root.path())};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::string> env = userEnv();
        for (const auto& [name, value] : extra)
            env[name] = value;
        return std::make_unique<testsupport::Child>(asUser(m_uid, argv), env, m_user.file(outName));
    }

    // Started, with its window on the screen.
    bool shown(testsupport::Child& gui)
    {
        return testsupport::waitUntil([&] { return !shownWindow(gui).empty() || !gui.running(); }, 120s, 250ms)
               && gui.running();
    }

    // Calls a method of the desktop stand-in, as the user (the session bus
    // admits only them), and returns its JSON answer.
    nlohmann::json desktop(const std::string& method, const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> command{"/usr/bin/gdbus", "call", "--address", "unix:path=" + m_user.file("runtime/bus"),
                                         "--dest", "org.test.Desktop", "--object-path", "/Control", "--method",
                                         "org.test.Desktop." + method};
        command.insert(command.end(), arguments.begin(), arguments.end());
        testsupport::RunOptions options;
        options.env = userEnv();
        const auto result = testsupport::run(asUser(m_uid, command), options);
        // ('<json>',), with the GVariant text's escapes of backslash and quote.
        const size_t open = result.out.find('\'');
        const size_t close = result.out.rfind('\'');
        if (open == std::string::npos || close <= open)
            return nlohmann::json();
        std::string text;
        const std::string quoted = result.out.substr(open + 1, close - open - 1);
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 1 < quoted.size())
                ++i;
            text += quoted[i];
        }
        return nlohmann::json::parse(text, nullptr, false);
    }

    // Where the window shows an item of a page (the window's coordinates),
    // with the root properties given set as Tavelo's controller sets them.
    bool itemGeometry(int page, const std::string& name, const std::vector<std::string>& properties, int& x, int& y,
                      int& width, int& height)
    {
        testsupport::RunOptions options;
        options.env = m_display.env();
        options.timeout = 60s;
        std::vector<std::string> argv{OMTEST_ITEM_GEOMETRY, std::to_string(page), name};
        argv.insert(argv.end(), properties.begin(), properties.end());
        const auto found = testsupport::run(argv, options);
        // Its line of four numbers among the log lines it prints.
        std::istringstream lines(found.out);
        for (std::string line; found.exitCode == 0 && std::getline(lines, line);) {
            std::istringstream numbers(line);
            std::string rest;
            if ((numbers >> x >> y >> width >> height) && !(numbers >> rest))
                return true;
        }
        return false;
    }

    // Before any program starts.
    testsupport::PrivateAccounts m_accounts{"tavelouser", "tavelogroup"};
    testsupport::TempDir m_user{"omvpn-tavelo-user"};
    unsigned m_uid = 0;
    std::unique_ptr<testsupport::BindMount> m_opt;
    std::unique_ptr<testsupport::Child> m_sessionBus;
    std::unique_ptr<testsupport::Child> m_desktop;
};

TEST_F(TaveloSetIdTest, TheDesktopPartsWorkAndLinksOpenWithoutTheGroup)
{
    // The user's log of an earlier run, grown to just under the cap every
    // log of ours keeps (4 MiB): Tavelo's first lines rotate it.
    const std::string filler(4 * 1024 * 1024 - 16, 'f');
    ASSERT_EQ(std::system(("mkdir -p '" + userLogFolder() + "'").c_str()), 0);
    ASSERT_TRUE(testsupport::writeFile(userLogFolder() + "/Tavelo.log", filler));
    ASSERT_EQ(std::system(("chown -R " + std::to_string(m_uid) + ":" + std::to_string(m_uid) + " '" + m_root.path()
                           + m_user.file("home") + "/.local'")
                              .c_str()),
              0);

    auto gui = launchAsUser({}, {}, "tavelo.out");
    ASSERT_TRUE(shown(*gui)) << gui->output();
    // It runs with the group, as installed, and the engine, whose program is
    // closed to the user, serves it: what the engine pushes at its start (the
    // protocol it offers, the connection's status) reaches its window, by a
    // callback or, where the push came before the window registered its
    // callbacks, by the state the window reads when it starts (the SDK
    // alone, unserved, has no protocol).
    EXPECT_EQ(gidLine(gui->pid()), gids(m_uid, testsupport::kTestClientGid));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return contains(userLog(), "setCurrentProtocol: Current protocol changed to:"); }, 60s))
        << userLog() << logs() << gui->output() << m_engine->output();
    // It logs into the user's own folder, never the system's (root's), and
    // rotated the earlier log as every log of ours is: one rotated copy.
    EXPECT_FALSE(fs::exists(m_root.file("var/log/ombrix/Tavelo.log")));
    EXPECT_EQ(userLog().find(filler.substr(0, 64)), std::string::npos);
    EXPECT_EQ(testsupport::readFile(userLogFolder() + "/Tavelo.log.1"), filler);
    struct stat own {};
    ASSERT_EQ(::stat((userLogFolder() + "/Tavelo.log").c_str(), &own), 0);
    EXPECT_EQ(own.st_uid, m_uid);
    EXPECT_TRUE(showsOff()) << m_screenError << gui->output();

    // The status item reaches the panel on the user's bus; the desktop's
    // dark appearance reaches its picture; its menu works.
    ASSERT_TRUE(testsupport::waitUntil([&] { return desktop("Items").size() == 1; }, 90s, 250ms))
        << m_desktop->output();
    nlohmann::json icon;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(icon = desktop("Icon")).empty(); }, 90s, 250ms));
    desktop("SetDark", {"true"});
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const nlohmann::json now = desktop("Icon");
            return !now.empty() && now != icon;
        },
        30s, 250ms))
        << icon.dump();
    // Its tooltip says the status, and its window carries the application's
    // icon, read from the bundle the installed program belongs to, and the
    // class its desktop entry names.
    nlohmann::json tip;
    EXPECT_TRUE(testsupport::waitUntil([&] { return (tip = desktop("ToolTip")).value("text", "") == "Disconnected"; },
                                       30s, 250ms))
        << tip.dump();
    EXPECT_EQ(tip.value("title", ""), "Tavelo");
    EXPECT_EQ(windowIconSizes(shownWindow(*gui)), bundleIconSizes());
    EXPECT_EQ(windowClass(shownWindow(*gui)), "Tavelo");
    const nlohmann::json menu = desktop("OpenMenu");
    const auto help = std::find_if(menu.begin(), menu.end(), [](const nlohmann::json& entry) {
        return entry.value("label", "") == "Help";
    });
    ASSERT_NE(help, menu.end()) << menu.dump();
    desktop("ClickMenu", {std::to_string((*help)["id"].get<int>())});

    // The help page's privacy link, clicked where the window shows it (an
    // operator's support page is named only by a backend, which this
    // installation has none of).
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(itemGeometry(8, "helpPrivacyLink", {"pOperatorSupportPageURL="}, x, y, width, height));
    const std::string clickX = std::to_string(kWindowX + x + width / 2);
    const std::string clickY = std::to_string(kWindowY + y + height / 2);
    // The page comes with the next frames: clicked until the link opens
    // (the recording program's last line written).
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            onTheDisplay({"/usr/bin/xdotool", "mousemove", clickX, clickY, "click", "1"});
            return testsupport::waitUntil(
                [&] { return contains(testsupport::readFile(m_user.file("opened")), "\nbrowser "); }, 2s);
        },
        60s, 100ms))
        << gui->output();
    const std::string opened = testsupport::readFile(m_user.file("opened"));
    EXPECT_EQ(opened.substr(0, opened.find('\n')), gids(m_uid, m_uid)) << opened;
    EXPECT_TRUE(contains(opened, "url https://") && contains(opened, "/taveloprivacy/")) << opened;
    EXPECT_TRUE(contains(opened, "browser omtest-browser\n")) << opened;

    // The result of an update installation it handed over, found ten
    // seconds after the start, reaches the user as a notification, with the
    // product's icon.
    nlohmann::json notifications;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(notifications = desktop("Notifications")).empty(); }, 60s,
                                       250ms))
        << m_desktop->output();
    EXPECT_EQ(notifications[0].value("summary", ""), "Tavelo updated") << notifications.dump();
    EXPECT_EQ(notifications[0].value("icon", ""),
              "file://" + m_root.path() + "/opt/ombrix/Tavelo.app/Contents/Resources/icons/128x128/apps/tavelo.png")
        << notifications.dump();
    EXPECT_TRUE(gui->running()) << gui->output();
}

// An operator's customization: its appearance file, which the product keeps
// in the user's data folder (where the user may write it too), names the
// support page that Help > Support opens.
class TaveloSetIdOperatorTest : public TaveloSetIdTest {
protected:
    static constexpr const char* kCustomization = "omtest-operator";

    void seedBeforeEngine() override
    {
        TaveloSetIdTest::seedBeforeEngine();
        const std::string store = m_root.file("var/lib/ombrix/preferences");
        const std::string domain = testsupport::customizationValue("BundleId");
        ASSERT_TRUE(
            testsupport::seedPreferenceIfAbsent(store, domain, "CustomizationID", "string", kCustomization));
    }

    void writeAppearance(const nlohmann::json& appearance)
    {
        const std::string data = m_root.path() + m_user.file("data");
        const std::string folder =
            data + "/ombrix/" + testsupport::customizationValue("SupportFolder") + "/custom-data";
        fs::create_directories(folder);
        ASSERT_TRUE(testsupport::writeFile(folder + "/" + kCustomization + "_appearance.json", appearance.dump()));
        const std::string owner = std::to_string(m_uid) + ":" + std::to_string(m_uid);
        const auto owned = testsupport::run({"/bin/chown", "-R", owner, data});
        ASSERT_EQ(owned.exitCode, 0) << owned.err;
    }
};

// Help > Support with a link of another scheme in the operator's file: the
// product's opener refuses it, as a link a file names must be an https web
// page, and says so; Qt's opener, which runs the desktop's (here the first
// xdg-open of PATH, which records how it ran) with the group kept, never
// gets it.
TEST_F(TaveloSetIdOperatorTest, ALinkOfAnotherSchemeIsNeverOpenedWithTheGroup)
{
    const std::string link = "x-omtest:support";
    ASSERT_NO_FATAL_FAILURE(writeAppearance({{"urls", {{"support", link}}}}));
    auto gui = launchAsUser({}, {}, "tavelo.out");
    ASSERT_TRUE(shown(*gui)) << gui->output();
    EXPECT_EQ(gidLine(gui->pid()), gids(m_uid, testsupport::kTestClientGid));
    ASSERT_TRUE(testsupport::waitUntil([&] { return desktop("Items").size() == 1; }, 90s, 250ms))
        << m_desktop->output();
    const nlohmann::json menu = desktop("OpenMenu");
    const auto help = std::find_if(menu.begin(), menu.end(), [](const nlohmann::json& entry) {
        return entry.value("label", "") == "Help";
    });
    ASSERT_NE(help, menu.end()) << menu.dump();
    desktop("ClickMenu", {std::to_string((*help)["id"].get<int>())});

    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(itemGeometry(8, "supportLink", {"pOperatorSupportPageURL=" + link}, x, y, width, height));
    const std::string clickX = std::to_string(kWindowX + x + width / 2);
    const std::string clickY = std::to_string(kWindowY + y + height / 2);
    const std::string refused =
        "Not opened: a link of the operator's appearance file must be an https web page, not a \"x-omtest\" link";
    // The page and its support row come with the next frames: clicked until
    // the link is refused, or opened.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            onTheDisplay({"/usr/bin/xdotool", "mousemove", clickX, clickY, "click", "1"});
            return testsupport::waitUntil(
                [&] { return contains(userLog(), refused) || !testsupport::readFile(m_user.file("opened")).empty(); },
                2s);
        },
        60s, 100ms))
        << gui->output();
    EXPECT_EQ(testsupport::readFile(m_user.file("opened")), "");
    EXPECT_TRUE(contains(userLog(), refused)) << userLog();
    EXPECT_TRUE(gui->running()) << gui->output();
}

TEST_F(TaveloSetIdTest, CodeFromTheUsersFoldersIsLoadedOnlyWithoutTheGroup)
{
    // Run plainly (a copy of the user's own), the program loads each, in a
    // run of its own (a style named by argument wins over the variable's,
    // the variable's over the configuration's; the QML module's folder
    // stands in for one the window needs, which it then does without).
    ASSERT_NO_FATAL_FAILURE(setGroupId(false));
    struct Run {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> env;
        std::function<bool()> loads;
    };
    const Run plainRuns[] = {
        {"QML module", {}, {{"QML2_IMPORT_PATH", m_user.file("qml")}}, [&] { return contains(loaded(), "qml "); }},
        {"platform plugin and configuration",
         {},
         {{"QT_QPA_PLATFORM_PLUGIN_PATH", m_user.file("platforms")},
          {"QT_QUICK_CONTROLS_CONF", m_user.file("conf/qtquickcontrols2.conf")}},
         [&] { return contains(loaded(), "platform ") && styleUsed("ConfStyle"); }},
        {"style variable",
         {},
         {{"QT_QUICK_CONTROLS_STYLE", m_user.file("style/UserStyle")}},
         [&] { return styleUsed("UserStyle"); }},
        {"style argument", {"-style", m_user.file("argument/ArgumentStyle")}, {}, [&] {
             return styleUsed("ArgumentStyle");
         }},
    };
    for (const Run& run : plainRuns) {
        SCOPED_TRACE(run.name);
        auto plain = launchAsUser(run.arguments, run.env, "plain.out");
        EXPECT_TRUE(testsupport::waitUntil(run.loads, 120s))
            << loaded() << testsupport::readFile(m_user.file("opened")) << plain->output() << userLog();
        plain->stop(10s);
    }
    forgetLoads();

    // Installed set-group-ID, it loads none, named by variable, by
    // configuration or by argument, and runs on, its window following the
    // engine.
    ASSERT_NO_FATAL_FAILURE(setGroupId(true));
    std::map<std::string, std::string> env = codeFromTheUser();
    env["QT_QUICK_CONTROLS_STYLE"] = m_user.file("style/UserStyle");
    auto gui = launchAsUser({"-platformpluginpath", m_user.file("platforms"), "-style",
                             m_user.file("argument/ArgumentStyle")},
                            env, "tavelo.out");
    ASSERT_TRUE(shown(*gui)) << gui->output();
    EXPECT_EQ(gidLine(gui->pid()), gids(m_uid, testsupport::kTestClientGid));
    // Its controls were made with the window, long before the engine's
    // status reached it.
    EXPECT_TRUE(showsOff()) << m_screenError << gui->output();
    EXPECT_EQ(loaded(), "");
    for (const char* style : {"UserStyle", "ConfStyle", "ArgumentStyle"})
        EXPECT_FALSE(styleUsed(style)) << style << ": " << testsupport::readFile(m_user.file("opened"));
    const std::string maps = testsupport::readFile("/proc/" + std::to_string(gui->pid()) + "/maps");
    EXPECT_FALSE(contains(maps, "omtestuser")) << maps;
    EXPECT_FALSE(contains(maps, "libgtk-3")) << "the desktop's GTK theme";
    EXPECT_TRUE(gui->running()) << gui->output();
}

// The user names a tree of their own as the installation (with their own
// servers listening where the engine and the helper would, and settings
// Tavelo would start with), and an anchor of their own. Tavelo takes
// neither, says so, and writes nothing into the tree: it acts on the
// system's own installation, which has none of its files here.
TEST_F(TaveloSetIdTest, AnInstallationItsUserNamesIsNotTavelos)
{
    testsupport::UserInstallation mine(m_uid);
    const std::string domain = testsupport::customizationValue("BundleId");
    fs::copy_file(m_root.file("var/lib/ombrix/preferences/" + domain + ".json"),
                  mine.file("var/lib/ombrix/preferences/" + domain + ".json"));
    std::string error;
    ASSERT_TRUE(mine.start({OMTEST_SERVICE_NAME, OMTEST_HELPER_NAME}, error)) << error;
    const auto before = testsupport::run({"/usr/bin/find", mine.root()}).out;
    auto gui = launchAsUser({}, {{"OMVPN_ROOT", mine.root()}, {"OMVPN_SIGNING_ANCHOR", mine.anchor()}}, "tavelo.out");
    // It ends, or tells the user what failed (a window of its own), once it
    // found no engine to serve it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !gui->running() || !shownWindow(*gui).empty(); }, 120s, 250ms))
        << gui->output();
    EXPECT_TRUE(contains(gui->output(), "OMVPN_ROOT=" + mine.root() + " ignored")) << gui->output();
    EXPECT_EQ(mine.connections(), "ready\n");
    EXPECT_EQ(testsupport::run({"/usr/bin/find", mine.root()}).out, before);
}

// The user's log folder is a link of theirs to a folder only the product's
// group may write in. Tavelo, set-group-ID, makes and writes its log with its
// user's rights alone: it logs nowhere rather than into that folder.
TEST_F(TaveloSetIdTest, ALinkAtTheUsersLogFolderLeadsNoWriteWhereOnlyTheGroupMay)
{
    const std::string groupOnly = m_root.path() + m_user.file("group-only");
    const std::string state = m_root.path() + m_user.file("home") + "/.local/state/ombrix";
    const std::string owner = std::to_string(m_uid) + ":" + std::to_string(m_uid);
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"/bin/mkdir", "-p", groupOnly, state},
             {"/bin/chown", "-R", owner, m_root.path() + m_user.file("home") + "/.local"},
             {"/bin/chown", "0:" + std::to_string(testsupport::kTestClientGid), groupOnly},
             {"/bin/chmod", "0770", groupOnly},
             {"/bin/ln", "-s", groupOnly, userLogFolder()},
             {"/bin/chown", "-h", owner, userLogFolder()}}) {
        const auto done = testsupport::run(step);
        ASSERT_EQ(done.exitCode, 0) << step.front() << ": " << done.err;
    }

    auto gui = launchAsUser({}, {}, "tavelo.out");
    ASSERT_TRUE(shown(*gui)) << gui->output();
    EXPECT_EQ(gidLine(gui->pid()), gids(m_uid, testsupport::kTestClientGid));
    EXPECT_TRUE(showsOff()) << m_screenError << gui->output();
    EXPECT_TRUE(fs::is_empty(groupOnly)) << testsupport::run({"/usr/bin/find", groupOnly}).out;
    EXPECT_TRUE(gui->running()) << gui->output();
}

// The group's own folder, as the set-up makes it (the machine-wide lock's,
// 02770), with its lock held by a program of the group and a file only the
// group may read. The user puts links at what the set-group-ID Tavelo writes:
// its settings (saved at a restart's start, -r) at the live lock file and
// at the group's file, its log folder at the group's folder, and names that
// folder as the runtime folder. Tavelo, its file rights the user's alone on
// every thread, creates, replaces and reads nothing there: the lock stays
// its holder's and excludes a second one. It runs on, its window shown,
// where only its settings and its log are refused; without a runtime folder
// of the user's for its single-instance lock it says so and ends.
TEST_F(TaveloSetIdTest, LinksAtWhatItWritesLeadNowhereOnlyTheGroupMay)
{
    testsupport::ScopedEnv root("OMVPN_ROOT", m_root.path());
    const gid_t group = testsupport::kTestClientGid;
    // Above it, the system's folders as they are root's.
    for (const char* folder : {"var", "var/lib", "var/lib/ombrix"}) {
        ASSERT_EQ(::chown(m_root.file(folder).c_str(), 0, 0), 0) << folder;
        ASSERT_EQ(::chmod(m_root.file(folder).c_str(), 0755), 0) << folder;
    }
    const std::string locks = OM::ensureSharedLockFolder(group);
    ASSERT_EQ(locks, m_root.file("var/lib/ombrix/locks"));
    OM::SharedLock holder(group);
    ASSERT_EQ(holder.tryLock(), OM::SharedLock::Result::Taken);
    const std::string lockFile = locks + "/update.lock";
    const std::string groupFile = locks + "/group-file";
    ASSERT_TRUE(testsupport::writeFile(groupFile, "the group's"));
    ASSERT_EQ(::chown(groupFile.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(groupFile.c_str(), 0640), 0);
    const auto listing = [&] {
        return testsupport::run({"/usr/bin/find", locks, "-printf", "%p %i %m %U %G %s %T@\n"}).out;
    };
    const std::string before = listing();

    const std::string owner = std::to_string(m_uid) + ":" + std::to_string(m_uid);
    const std::string settings = m_user.file("config/Ombrix/Tavelo.conf");
    const auto linkAs = [&](const std::string& target, const std::string& link) {
        fs::remove_all(link);
        fs::create_directories(fs::path(link).parent_path());
        const auto owned = testsupport::run({"/bin/chown", "-R", owner, m_root.path() + m_user.file("home")});
        ASSERT_EQ(owned.exitCode, 0) << owned.err;
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
        ASSERT_EQ(::lchown(link.c_str(), m_uid, m_uid), 0);
    };
    const struct {
        const char* name;
        std::string settingsTarget;
        std::map<std::string, std::string> env;
        bool shows;
    } rows[] = {
        {"settings at the lock file, log folder at the group's folder", lockFile, {}, true},
        {"settings at the group's file", groupFile, {}, true},
        {"runtime folder named the group's folder", lockFile, {{"XDG_RUNTIME_DIR", "/var/lib/ombrix/locks"}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(linkAs(row.settingsTarget, settings));
        ASSERT_NO_FATAL_FAILURE(linkAs(locks, userLogFolder()));
        auto gui = launchAsUser({"-r"}, row.env, "tavelo.out");
        if (row.shows) {
            // The settings are saved before the window is made.
            ASSERT_TRUE(shown(*gui)) << gui->output();
            EXPECT_EQ(gidLine(gui->pid()), gids(m_uid, group));
            EXPECT_EQ(threadsNotWith(gui->pid(), gids(m_uid, group)), "");
            EXPECT_TRUE(gui->running()) << gui->output();
            gui->stop(10s);
        } else {
            EXPECT_NE(gui->waitExit(120s), 0) << gui->output();
            EXPECT_TRUE(contains(gui->output(), "no private runtime folder for its single-instance lock"))
                << gui->output();
        }
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(testsupport::readFile(groupFile), "the group's");
        EXPECT_TRUE(holder.stillHeld());
        OM::SharedLock second(group);
        EXPECT_EQ(second.tryLock(), OM::SharedLock::Result::Held);
    }
}

// The user's own desktop, as they may arrange it, for each library beneath
// the window that reads one: compiled-code caches (empty), fontconfig's
// configuration (naming a font folder of the user's) and the font folders
// fontconfig looks in, Qt's own configuration files, icon and pointer
// themes, X resources naming a pointer theme of the user's, and the system's
// data and configuration folders named to be the user's. Installed
// set-group-ID, Tavelo opens no file its user may change but the product's
// own data and the X resources, also once the pointer is over its window,
// and the cache folders stay empty once the window shows. (What it opens is
// watched by the kernel, from the moment it runs its program.)
TEST_F(TaveloSetIdTest, OpensNoFileItsUserMayChangeButData)
{
    const std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string pointers = "/usr/share/icons/Adwaita/cursors";
    for (const char* folder : {"cache", "home/.cache", "state", "home/.fonts", "data/fonts", "fonts-named",
                               "config/fontconfig", "xdg-config/QtProject", "home/.icons/default/cursors",
                               "data/icons/default/cursors", "data/icons/hicolor", "xdg-data/icons/hicolor",
                               "xdg-data/mime"})
        m_user.makeDirs(folder);
    std::error_code error;
    for (const char* copy : {"home/.fonts/UserFace.ttf", "data/fonts/UserFace.ttf", "fonts-named/UserFace.ttf"}) {
        fs::copy_file(face, m_user.file(copy), error);
        ASSERT_FALSE(error) << error.message();
    }
    // The pointer's shapes a window asks for, each a picture of its own.
    for (const char* theme : {"home/.icons/default/cursors/", "data/icons/default/cursors/"})
        for (const char* shape : {"left_ptr", "default", "hand2", "pointer", "xterm", "text"}) {
            fs::copy_file(pointers + "/" + shape, m_user.file(theme + std::string(shape)), error);
            ASSERT_FALSE(error) << shape << ": " << error.message();
        }
    fs::copy_file("/usr/share/mime/mime.cache", m_user.file("xdg-data/mime/mime.cache"), error);
    ASSERT_FALSE(error) << error.message();
    const std::string fontsConf = "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + m_user.file("fonts-named")
                                  + "</dir></fontconfig>\n";
    const std::string theme = "[Icon Theme]\nName=default\nInherits=Adwaita\n";
    const std::string hicolor = "[Icon Theme]\nName=hicolor\nDirectories=\n";
    for (const auto& [name, text] : std::map<std::string, std::string>{
             {"config/fontconfig/fonts.conf", fontsConf},
             {"home/.fonts.conf", fontsConf},
             {"xdg-config/QtProject/qtlogging.ini", "[Rules]\nqt.*=true\n"},
             {"config/QtProject.conf", "[General]\n"},
             {"home/.icons/default/index.theme", theme},
             {"data/icons/default/index.theme", theme},
             {"data/icons/hicolor/index.theme", hicolor},
             {"xdg-data/icons/hicolor/index.theme", hicolor},
             // A pointer theme named to climb out of the system's folders.
             {"home/.Xdefaults",
              "Xcursor.theme: ../../.." + m_user.file("home/.icons/default") + "\nXcursor.size: 24\n"},
             // Mesa's options, one of them naming the hardware driver to load.
             {"home/.drirc", "<driconf><device driver=\"loader\"><application name=\"all\">"
                             "<option name=\"dri_driver\" value=\"../../../..\" /></application></device></driconf>\n"}})
        ASSERT_TRUE(testsupport::writeFile(m_user.file(name), text)) << name;
    const auto owned = testsupport::run({"/bin/chown", "-R", std::to_string(m_uid) + ":" + std::to_string(m_uid),
                                         m_user.path()});
    ASSERT_EQ(owned.exitCode, 0) << owned.err;

    testsupport::OpenedFiles watch;
    ASSERT_TRUE(watch.ok()) << watch.error();
    auto gui = launchAsUser({}, {{"XDG_CACHE_HOME", m_user.file("cache")},
                                 {"XDG_STATE_HOME", m_user.file("state")},
                                 {"XDG_DATA_DIRS", m_user.file("xdg-data") + ":/usr/local/share:/usr/share"},
                                 {"XDG_CONFIG_DIRS", m_user.file("xdg-config") + ":/etc/xdg"}},
                            "tavelo.out");
    ASSERT_TRUE(shown(*gui)) << gui->output();
    EXPECT_TRUE(showsOff()) << m_screenError << gui->output();
    // The pointer over the window's switch takes a shape of its own, whose
    // picture is then read.
    const std::string program = TaveloBundle::programIn(m_root.path());
    const std::string overX = std::to_string(kStatusBand.x + kStatusBand.width - 30);
    const std::string overY = std::to_string(kStatusBand.y + kStatusBand.height / 2);
    bool lost = false;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            onTheDisplay({"/usr/bin/xdotool", "mousemove", "0", "0", "mousemove", overX, overY});
            const auto opened = watch.openedBy(gui->pid(), program, lost);
            return std::any_of(opened.begin(), opened.end(), [](const testsupport::OpenedFiles::Opened& file) {
                return file.path.find("/cursors/") != std::string::npos;
            });
        },
        30s, 500ms))
        << "no pointer picture read";

    // The product's own data (its settings, its log, its instance lock in
    // the session's runtime folder), the X resources (the server holds
    // none here), from which the pointer takes its size and switches, never
    // its theme, and Mesa's options, of which, drawn in software, none
    // chooses code.
    const std::string stateLogFolder = m_root.path() + m_user.file("state") + "/ombrix/log";
    const std::vector<std::string> data{m_user.file("config/Ombrix/"), stateLogFolder + "/",
                                        m_root.path() + m_user.file("runtime/ombrix/"),
                                        m_user.file("home/.Xdefaults"), m_user.file("home/.drirc")};
    const auto opened = watch.openedBy(gui->pid(), program, lost);
    EXPECT_FALSE(lost);
    std::string notData;
    bool settingsSeen = false;
    for (const auto& file : opened) {
        const bool isData = std::any_of(data.begin(), data.end(),
                                        [&](const std::string& place) { return file.path.rfind(place, 0) == 0; });
        settingsSeen = settingsSeen || file.path == m_user.file("config/Ombrix/Tavelo.conf");
        if (S_ISREG(file.stat.st_mode) && !isData
            && testsupport::OpenedFiles::userCanWrite(file.path, file.stat, m_uid, m_uid))
            notData += file.path + "\n";
    }
    EXPECT_EQ(notData, "");
    // What shows that the watch sees the user's folders.
    EXPECT_TRUE(settingsSeen) << opened.size() << " files";
    for (const char* cache : {"cache", "home/.cache"})
        EXPECT_TRUE(fs::is_empty(m_user.file(cache))) << testsupport::run({"/usr/bin/find", m_user.file(cache)}).out;
    // The window still draws in the bundle's face.
    const std::string log = testsupport::readFile(stateLogFolder + "/Tavelo.log");
    EXPECT_TRUE(contains(log, "Registered Liberation Sans from")) << log;
    EXPECT_TRUE(gui->running()) << gui->output();
}

} // namespace
} // namespace tavelotest
