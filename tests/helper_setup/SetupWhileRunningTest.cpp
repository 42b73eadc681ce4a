// The application set-up run again on a system in use, through the helper
// tool's own command on the installed product: the helper's job runs under
// the job supervisor and serves on its service name, and a user runs the
// application (a stand-in program at the bundle's executable). The set-up
// passes beside the helper, and the application it ended runs again for its
// user, with that user's environment and working folder; a set-up that
// fails after it ended the application still brings it back, and one that
// cannot go ahead ends nothing.
#include "InstalledSetupFixture.h"

#include "tests/support/CustomizationText.h"
#include "tests/support/WaitUntil.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>

#if !defined(OMTEST_APP_STANDIN) || !defined(OMTEST_HELPER_NAME)
#error "the test needs the stand-in application and the helper's name"
#endif

namespace setuptest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = LaunchdSupervisor::kNobodyUid;

std::vector<std::string> zeroSeparated(const std::string& bytes)
{
    std::vector<std::string> items;
    std::string item;
    for (const char c : bytes) {
        if (c == '\0') {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

// What the kernel says of a process that runs `program`.
struct Running {
    pid_t pid = 0;
    uid_t uid = 0;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string cwd;
};

std::vector<Running> processesRunning(const std::string& program)
{
    std::vector<Running> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        std::error_code error;
        if (fs::read_symlink(base + "/exe", error).string() != program || error)
            continue;
        Running running;
        running.pid = pid;
        struct stat info {};
        ::stat(base.c_str(), &info);
        running.uid = info.st_uid;
        running.arguments = zeroSeparated(testsupport::readFile(base + "/cmdline"));
        running.environment = zeroSeparated(testsupport::readFile(base + "/environ"));
        running.cwd = fs::read_symlink(base + "/cwd", error).string();
        found.push_back(running);
    }
    ::closedir(proc);
    return found;
}

class SetupWhileRunningTest : public InstalledSetupFixture {
protected:
    void SetUp() override
    {
        InstalledSetupFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The application's executable is the stand-in.
        ASSERT_TRUE(testsupport::writeFile(program(), testsupport::readFile(OMTEST_APP_STANDIN)));
        ASSERT_EQ(::chmod(program().c_str(), 0755), 0);
        // Installed once, as on a system in use.
        const auto first = runTool({"--setup-app"});
        ASSERT_EQ(first.exitCode, 0) << first.out << first.err << log();
        ASSERT_NO_FATAL_FAILURE(startHelpersJob());
    }
    void TearDown() override
    {
        for (const Running& running : processesRunning(program()))
            ::kill(running.pid, SIGKILL);
        m_launchd.stop();
    }

    std::string program() const { return bundle() + "/Contents/MacOS/Tavelo"; }
    std::string helperSocket() const { return file(std::string("run/ombrix/") + OMTEST_HELPER_NAME + ".sock"); }

    // The helper as the supervisor's daemon job, serving on its name.
    void startHelpersJob()
    {
        const std::string plist = m_launchd.daemonsFolder() + "/" + OMTEST_HELPER_NAME + ".plist";
        const std::string text = std::string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "<key>Label</key><string>") + OMTEST_HELPER_NAME + "</string>\n"
            "<key>ProgramArguments</key><array><string>" + tool() + "</string></array>\n"
            "<key>RunAtLoad</key><true/>\n</dict>\n</plist>\n";
        ASSERT_TRUE(testsupport::writeFile(plist, text));
        ::chmod(plist.c_str(), 0644);
        const auto loaded = m_launchd.launchctl({"bootstrap", "system", plist});
        ASSERT_EQ(loaded.exitCode, 0) << loaded.out << loaded.err << m_launchd.log();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return S_ISSOCK(statOf(helperSocket()).st_mode) && m_launchd.jobPid(OMTEST_HELPER_NAME) != 0;
            },
            std::chrono::seconds(60)))
            << m_launchd.log() << log();
        m_helperPid = m_launchd.jobPid(OMTEST_HELPER_NAME);
    }

    // The user starts the application from their home folder, minimised,
    // with an environment of their session.
    pid_t startApplication()
    {
        const std::string script = "cd \"$1\" && exec \"$2\" -m </dev/null >/dev/null 2>&1";
        const auto started = testsupport::run(
            {"/usr/bin/setsid", "-f", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
             "/usr/bin/env", "-i", "OMTEST_SESSION=desk-7", "HOME=" + home(), "/bin/sh", "-c", script, "sh", home(),
             program()});
        EXPECT_EQ(started.exitCode, 0) << started.out << started.err;
        std::vector<Running> running;
        EXPECT_TRUE(testsupport::waitUntil([&] { return (running = processesRunning(program())).size() == 1; },
                                           std::chrono::seconds(20)));
        return running.size() == 1 ? running[0].pid : 0;
    }

    // The application runs again, started anew for its user as they had it.
    void expectStartedAgainFor(pid_t ended)
    {
        std::vector<Running> running;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                running = processesRunning(program());
                return running.size() == 1 && running[0].pid != ended;
            },
            std::chrono::seconds(30)))
            << running.size() << " processes of the application\n" << log();
        const Running& again = running[0];
        EXPECT_EQ(again.uid, kUser);
        EXPECT_EQ(again.cwd, home());
        EXPECT_NE(std::find(again.environment.begin(), again.environment.end(), "OMTEST_SESSION=desk-7"),
                  again.environment.end())
            << testing::PrintToString(again.environment);
        EXPECT_EQ(again.arguments, (std::vector<std::string>{program(), "-r", "-m"}));
        EXPECT_NE(log().find("Started " + program() + " again for user 65534"), std::string::npos) << log();
    }

    pid_t m_helperPid = 0;
};

// With the helper's job serving, the set-up passes; the application it ended
// runs again, and the helper's job was left to serve.
TEST_F(SetupWhileRunningTest, PassesBesideTheHelpersJobAndStartsTheEndedApplicationAgain)
{
    const pid_t before = startApplication();
    ASSERT_NE(before, 0);

    const auto ran = runTool({"--setup-app"});
    EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err << log();
    EXPECT_EQ(log().find("a listener is already serving"), std::string::npos) << log();
    EXPECT_NE(log().find("Terminating pid " + std::to_string(before)), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(expectStartedAgainFor(before));

    EXPECT_EQ(m_launchd.jobPid(OMTEST_HELPER_NAME), m_helperPid) << m_launchd.log();
    EXPECT_TRUE(S_ISSOCK(statOf(helperSocket()).st_mode));
    // The set-up was done anew: the application is the product group's again.
    EXPECT_EQ(statOf(program()).st_mode & 07777, 02755u);
}

// A set-up that fails after it ended the application starts it again; one
// whose checks fail ends nothing.
TEST_F(SetupWhileRunningTest, AFailedSetUpLeavesTheApplicationRunning)
{
    const pid_t first = startApplication();
    ASSERT_NE(first, 0);

    // The login agent's list cannot be written: the set-up fails after the
    // application was ended.
    const std::string prefix = testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "DaemonPrefix");
    const std::string agent = m_launchd.agentsFolder() + "/" + prefix + ".gui.plist";
    fs::remove(agent);
    fs::create_directories(agent + "/blocked");
    const auto failed = runTool({"--setup-app"});
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err << log();
    ASSERT_NO_FATAL_FAILURE(expectStartedAgainFor(first));
    fs::remove_all(agent);

    // The engine's signature no longer holds: the set-up stops at its checks
    // and the application runs on untouched.
    const pid_t second = processesRunning(program()).at(0).pid;
    std::string engineSignature;
    for (const auto& entry : fs::recursive_directory_iterator(root()))
        if (entry.path().filename() == "omvpn-service.sig")
            engineSignature = entry.path().string();
    ASSERT_FALSE(engineSignature.empty());
    ASSERT_TRUE(testsupport::writeFile(engineSignature, "not a signature"));
    const auto refused = runTool({"--setup-app"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err << log();
    EXPECT_EQ(log().find("Terminating pid " + std::to_string(second)), std::string::npos) << log();
    const std::vector<Running> running = processesRunning(program());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, second);
}

} // namespace
} // namespace setuptest
