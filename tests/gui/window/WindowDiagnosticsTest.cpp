// "Send logs" in the shipped window of a user who is no administrator: the
// real helper asks Debian's polkitd (on a system bus of the test's own) for
// an administrator's consent, the question goes to the authentication agent
// that serves the window's process, if any, and the box the window shows
// afterwards tells the person what happened.
#include "tests/gui/window/WindowEngineFixture.h"

#include "platform/authorization/PolkitActions.h"
#include "tests/support/PrivatePolkit.h"
#include "tests/support/TempRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace windowtest {
namespace {

namespace fs = std::filesystem;

constexpr char kAdministratorPassword[] = "ada's own secret";
constexpr char kUserPassword[] = "bob's own secret";

class WindowDiagnosticsTest : public WindowEngineTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        // The helper's rights as polkit's actions, as the set-up installs
        // them; polkitd, the accounts and the bus before any program that
        // needs them starts (the client namespace's mounts are made from
        // this thread's).
        const std::string domain = testsupport::customizationValue("BundleId");
        {
            testsupport::ScopedEnv prefix("OMVPN_ROOT", m_root.path());
            fs::create_directories(OM::PolkitActions::folder());
            std::string error;
            ASSERT_TRUE(OM::PolkitActions::install(
                {domain + ".gather-diagnostics", "authenticate-admin", "Attempting to gather system information"},
                error))
                << error;
        }
        m_polkit = std::make_unique<testsupport::PrivatePolkit>(
            std::vector<testsupport::PolkitUser>{{"ada", true, kAdministratorPassword}, {"bob", false, kUserPassword}},
            m_root.file("usr/share/polkit-1/actions"));
        ASSERT_TRUE(m_polkit->ok()) << m_polkit->error();
        ASSERT_TRUE(m_polkit->start()) << m_polkit->log();
        WindowEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        // The prefix knows bob too; the helper finds the system bus there.
        const uid_t bob = m_polkit->uid("bob");
        const std::string id = std::to_string(bob);
        const std::string home = m_root.file("home/bob");
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/passwd"), testsupport::readFile(m_root.file("etc/passwd"))
                                                                          + "bob:x:" + id + ":" + id + "::" + home
                                                                          + ":/bin/sh\n"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/group"),
                                           testsupport::readFile(m_root.file("etc/group")) + "bob:x:" + id + ":\n"));
        fs::create_directories(m_root.file("run/dbus"));
        fs::create_symlink("/run/dbus/system_bus_socket", m_root.file("run/dbus/system_bus_socket"));

        // bob's session: his home, his runtime folder.
        fs::create_directories(home + "/.config");
        fs::create_directories(home + "/.local/share");
        ASSERT_EQ(testsupport::run({"/bin/chown", "-R", id + ":" + id, home}).exitCode, 0);
        ASSERT_EQ(::chown(m_runtime.path().c_str(), bob, bob), 0);
        m_guiEnv["HOME"] = home;
        m_guiEnv["XDG_CONFIG_HOME"] = home + "/.config";
        m_guiEnv["XDG_DATA_HOME"] = home + "/.local/share";
        m_guiEnv["USER"] = "bob";
        m_guiEnv["LOGNAME"] = "bob";
        m_probeUid = bob;
    }
    void TearDown() override
    {
        WindowEngineTest::TearDown();
        m_polkit.reset();
    }

    // The window's process (the probe runs as bob in the client namespace;
    // the commands before it replace themselves with it).
    pid_t windowProcess() const
    {
        std::error_code error;
        const fs::path program = fs::canonical(tavelotest::TaveloBundle::programIn(m_root.path()), error);
        const fs::path running = fs::read_symlink("/proc/" + std::to_string(m_probe->pid()) + "/exe", error);
        return !error && running == program ? m_probe->pid() : -1;
    }

    std::unique_ptr<testsupport::PrivatePolkit> m_polkit;
};

// The three ways polkit turns the request down each end in a box of their
// own: the person cancelled the agent's question, no authentication agent
// runs to ask one, or the password given was not an administrator's. Each
// offers to try again; Escape gives its "Close", which asks nothing more,
// and nothing is collected.
TEST_F(WindowDiagnosticsTest, SendLogsTellsACancelNoAgentAndARefusalApart)
{
    ASSERT_NO_FATAL_FAILURE(startProbe());
    const pid_t window = windowProcess();
    ASSERT_GT(window, 0) << "the window is not the probe's own process";
    const uid_t bob = m_polkit->uid("bob");

    enum class Agent { Cancels, None, GivenUsersPassword };
    struct Row {
        const char* name;
        Agent agent;
        const char* logged; // the helper's line with the authorization's status
        const char* said;
    };
    const Row rows[] = {
        {"the person cancels the agent's question", Agent::Cancels, "gatherDiagnostics: Failed to authorize:-60006",
         "Collecting diagnostics was cancelled."},
        {"no authentication agent runs", Agent::None, "gatherDiagnostics: Failed to authorize:-60007",
         "Diagnostics could not be collected: no authentication agent is running to ask for an administrator's "
         "password."},
        {"the person gives their own password", Agent::GivenUsersPassword,
         "gatherDiagnostics: Failed to authorize:-60005",
         "Diagnostics could not be collected: an administrator's password is needed."},
    };
    ASSERT_NO_FATAL_FAILURE(openFromMenu(6));
    ASSERT_TRUE(waitItem("sendLogsButton", "visible", true)) << output();
    std::set<std::string> told;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<testsupport::PolkitTextAgent> agent;
        std::unique_ptr<testsupport::PolkitCancellingAgent> cancelling;
        if (row.agent == Agent::GivenUsersPassword) {
            agent = std::make_unique<testsupport::PolkitTextAgent>(bob, window);
            ASSERT_TRUE(agent->registered()) << agent->screen() << m_polkit->log();
        } else if (row.agent == Agent::Cancels) {
            cancelling = std::make_unique<testsupport::PolkitCancellingAgent>(window);
            ASSERT_TRUE(cancelling->registered()) << cancelling->error() << m_polkit->log();
        }
        const size_t before = dialogs().size();
        const size_t logged = engineLog().size();
        const size_t closed = eventsOf(output(), "dialog closed").size();
        // The progress box closes once the answer is there; the result
        // stays for the person to read.
        ask("answer <leave open>", "queued");
        ask("answer <leave open>", "queued");
        // Once no box blocks the window, the window has the keyboard back,
        // as a window manager gives it to the window whose box closed (this
        // X server has none); then a click of the X server's pointer on the
        // button.
        json button;
        ASSERT_TRUE(waitUntil([&] { return !(button = item("sendLogsButton")).value("modal", true); }, 20s))
            << output();
        if (!button.value("active", false)) {
            ASSERT_TRUE(onDisplay({"/usr/bin/xdotool", "windowfocus",
                                   std::to_string(button.value("window", json::number_integer_t(0)))}));
            ASSERT_TRUE(waitUntil([&] { return (button = item("sendLogsButton")).value("active", false); }, 20s))
                << output();
        }
        const QPoint middle = rectOf(button).translated(kWindowX, kWindowY).center();
        ASSERT_TRUE(onDisplay({"/usr/bin/xdotool", "mousemove", std::to_string(middle.x()),
                               std::to_string(middle.y()), "click", "1"}));
        if (agent) {
            // polkit asks for an administrator's password; the person types
            // their own.
            ASSERT_TRUE(agent->waitFor("Password:", 60s)) << agent->screen() << m_polkit->log() << engineLog();
            EXPECT_NE(agent->screen().find("Authenticating as: ada"), std::string::npos) << agent->screen();
            EXPECT_TRUE(agent->type(kUserPassword)) << agent->screen();
        }
        ASSERT_TRUE(waitUntil([&] { return dialogs().size() >= before + 2; }, 150s))
            << output() << engineLog() << m_polkit->log();
        // The progress box went as the answer came.
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), "dialog closed").size() == closed + 1; }, 20s))
            << output();
        const std::vector<json> shown = dialogs();
        const json progress = shown[before];
        EXPECT_EQ(progress.value("text", ""), "Collecting diagnostics") << progress.dump();
        EXPECT_TRUE(progress.value("shown", false)) << progress.dump();
        const json result = shown[before + 1];
        EXPECT_EQ(result.value("text", ""), "Support") << result.dump();
        EXPECT_EQ(result.value("informative", ""), row.said) << result.dump() << engineLog();
        EXPECT_TRUE(result.value("shown", false)) << result.dump();
        EXPECT_EQ(result.value("buttons", json()), json::array({"Try again", "Close"})) << result.dump();
        EXPECT_NE(engineLog().find(row.logged, logged), std::string::npos) << engineLog().substr(logged);
        told.insert(result.value("informative", ""));
        if (cancelling) {
            EXPECT_EQ(cancelling->asked(), 1) << m_polkit->log();
        }
        // The box as the person sees it, over the window; it has the
        // keyboard (as the window manager gives it to a box that opens), and
        // Escape gives its cancelling answer, "Close".
        ASSERT_TRUE(focusBox(result));
        double ground = 0;
        EXPECT_TRUE(screen(QRect(kWindowX, kWindowY, 420, 640), kWindowColour, ground,
                           fs::current_path().string() + "/send-logs-" + std::to_string(told.size()) + ".png"))
            << m_screenError;
        ASSERT_TRUE(pressKeys({"Escape"}));
        EXPECT_TRUE(waitUntil([&] { return eventsOf(output(), "dialog closed").size() == closed + 2; }, 20s))
            << output();
    }
    EXPECT_EQ(told.size(), 3u);
    // "Close" asked nothing more: after a round through the window, no box
    // came since the last.
    EXPECT_TRUE(item("sendLogsButton", "visible").value("visible", false));
    EXPECT_EQ(dialogs().size(), 6u) << output();
    EXPECT_FALSE(fs::exists(m_root.file("home/bob/Documents/TaveloSupportInfo.zip")));
}

} // namespace
} // namespace windowtest
