// Tavelo installed set-group-ID and run by a plain user. The program in the
// bundle of the test's root prefix (beside the real engine and helper) is
// owned by root and a group that stands in for the product's, mode 2755;
// the user has a home, runtime folder and session bus of their own
// (dbus-daemon run as them, with the desktop stand-in on it: a panel's
// watcher and a notification service), on the test's X server. The user
// and the group are the test's own (PrivateAccounts). libdbus gives such a
// process no session bus of its own finding, and everything it starts would
// keep the group:
//   - its desktop parts work: the status item reaches the panel, its menu
//     works, a notification is shown;
//   - a link opened from the window starts the desktop's program (a
//     recording xdg-open first in PATH) without the group;
//   - code in folders the user names (a QML plugin, a platform plugin, by
//     variable and by argument) is loaded by the program run plainly and not
//     by the set-group-ID one; neither loads the desktop's GTK theme.
#include "tests/support/PrivateAccounts.h"
#include "tests/tavelo/TaveloEngineFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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

std::string gids(unsigned real, unsigned effective)
{
    return "Gid:\t" + std::to_string(real) + "\t" + std::to_string(effective) + "\t" + std::to_string(effective) + "\t"
           + std::to_string(effective);
}

// An update installation the GUI handed over to the helper.
constexpr char kInstallation[] = "omtest-installation";

class TaveloSetIdTest : public TaveloEngineFixture {
protected:
    std::string bundleProgram() const override { return OMTEST_SETID_APP; }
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
        m_group = m_accounts.group();
        // The product knows its users from the prefix's account files.
        const std::string uid = std::to_string(m_uid);
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/passwd"), testsupport::readFile(m_root.file("etc/passwd"))
                                                                          + "tavelouser:x:" + uid + ":" + uid + "::"
                                                                          + m_user.file("home") + ":/bin/sh\n"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/group"), testsupport::readFile(m_root.file("etc/group"))
                                                                         + "tavelouser:x:" + uid + ":\ntavelogroup:x:"
                                                                         + std::to_string(m_group) + ":\n"));
        // The prefix is the service user's: the user passes through it.
        ASSERT_EQ(::chmod(m_root.path().c_str(), 0711), 0);
        ASSERT_NO_FATAL_FAILURE(prepareUserFolders());
        ASSERT_NO_FATAL_FAILURE(setGroupId(true));
        ASSERT_NO_FATAL_FAILURE(startSessionBus());
    }

    // The user's own folders, and their twins below the prefix, where the
    // product puts what it keeps per user (its data, its runtime locks).
    void prepareUserFolders()
    {
        for (const char* folder : {"home", "config", "data", "runtime", "bin", "qml/QtQuick/Window.2",
                                   "platforms"}) {
            m_user.makeDirs(folder);
            fs::create_directories(m_root.path() + m_user.file(folder));
        }
        // The recording desktop program: the ids it runs with, and the link.
        ASSERT_TRUE(testsupport::writeFile(m_user.file("bin/xdg-open"),
                                           "#!/bin/sh\n{ grep '^Gid:' /proc/$$/status; echo \"url $1\"; } >> "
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
        ASSERT_EQ(::chown(program.c_str(), 0, m_group), 0);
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
        return env;
    }

    // Code the user names to Qt, and the desktop's GTK theme asked for.
    std::map<std::string, std::string> codeFromTheUser() const
    {
        return {{"QML2_IMPORT_PATH", m_user.file("qml")},
                {"QT_QPA_PLATFORM_PLUGIN_PATH", m_user.file("platforms")},
                {"OMTEST_LOADED_CODE", m_user.file("loaded")},
                {"XDG_CURRENT_DESKTOP", "XFCE"},
                {"QT_QPA_PLATFORMTHEME", "gtk3"}};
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

    // Started, with its window on the screen (a plain user's GUI cannot
    // write the product's log folder).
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
    unsigned m_group = 0;
    std::unique_ptr<testsupport::Child> m_sessionBus;
    std::unique_ptr<testsupport::Child> m_desktop;
};

TEST_F(TaveloSetIdTest, TheDesktopPartsWorkAndLinksOpenWithoutTheGroup)
{
    auto gui = launchAsUser({}, {}, "tavelo.out");
    ASSERT_TRUE(shown(*gui)) << gui->output();
    // It runs with the group, as installed.
    EXPECT_EQ(gidLine(gui->pid()), gids(m_uid, m_group));

    // The status item reaches the panel on the user's bus; the desktop's
    // dark appearance reaches its picture; its menu works.
    ASSERT_TRUE(testsupport::waitUntil([&] { return desktop("Items").size() == 1; }, 30s, 250ms))
        << m_desktop->output();
    nlohmann::json icon;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(icon = desktop("Icon")).empty(); }, 30s, 250ms));
    desktop("SetDark", {"true"});
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const nlohmann::json now = desktop("Icon");
            return !now.empty() && now != icon;
        },
        30s, 250ms))
        << icon.dump();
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
    // The page comes with the next frames: clicked until the link opens.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            onTheDisplay({"/usr/bin/xdotool", "mousemove", clickX, clickY, "click", "1"});
            return testsupport::waitUntil([&] { return !testsupport::readFile(m_user.file("opened")).empty(); }, 2s);
        },
        60s, 100ms))
        << gui->output();
    const std::string opened = testsupport::readFile(m_user.file("opened"));
    EXPECT_EQ(opened.substr(0, opened.find('\n')), gids(m_uid, m_uid)) << opened;
    EXPECT_TRUE(contains(opened, "url https://") && contains(opened, "/taveloprivacy/")) << opened;

    // The result of an update installation it handed over, found ten
    // seconds after the start, reaches the user as a notification, with the
    // product's icon.
    nlohmann::json notifications;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(notifications = desktop("Notifications")).empty(); }, 60s,
                                       250ms))
        << m_desktop->output();
    EXPECT_EQ(notifications[0].value("summary", ""), "Tavelo updated") << notifications.dump();
    EXPECT_EQ(notifications[0].value("icon", ""),
              "file://" + m_root.path() + "/opt/ombrix/Tavelo.app/Contents/Resources/tavelo.png")
        << notifications.dump();
    EXPECT_TRUE(gui->running()) << gui->output();
}

TEST_F(TaveloSetIdTest, CodeFromTheUsersFoldersIsLoadedOnlyWithoutTheGroup)
{
    // Run plainly (a copy of the user's own), the program loads both.
    ASSERT_NO_FATAL_FAILURE(setGroupId(false));
    {
        auto plain = launchAsUser({}, codeFromTheUser(), "plain.out");
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                const std::string loaded = testsupport::readFile(m_user.file("loaded"));
                return contains(loaded, "platform ") && contains(loaded, "qml ");
            },
            120s))
            << testsupport::readFile(m_user.file("loaded")) << plain->output();
        plain->stop(10s);
    }
    ASSERT_TRUE(testsupport::writeFile(m_user.file("loaded"), ""));

    // Installed set-group-ID, it loads neither, named by variable or by
    // argument, and runs on.
    ASSERT_NO_FATAL_FAILURE(setGroupId(true));
    auto gui = launchAsUser({"-platformpluginpath", m_user.file("platforms")}, codeFromTheUser(), "tavelo.out");
    ASSERT_TRUE(shown(*gui)) << gui->output();
    EXPECT_EQ(gidLine(gui->pid()), gids(m_uid, m_group));
    EXPECT_EQ(testsupport::readFile(m_user.file("loaded")), "");
    const std::string maps = testsupport::readFile("/proc/" + std::to_string(gui->pid()) + "/maps");
    EXPECT_FALSE(contains(maps, "omtestuser")) << maps;
    EXPECT_FALSE(contains(maps, "libgtk-3")) << "the desktop's GTK theme";
}

} // namespace
} // namespace tavelotest
