// The framework's exported operations, called by a program that hosts it
// (omvpn-helper-host) as root, on the product as the build installs it into
// a temporary root prefix, with the real job supervisor, the real engine and
// the real account tools. The removal runs inside a network namespace of
// the test's own, as it resets routes and links.
#include "platform/directory/Directory.h"
#include "platform/process/ProcFs.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/InstalledProduct.h"
#include "tests/support/LaunchdSupervisor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using testsupport::LaunchdSupervisor;
namespace fs = std::filesystem;

class ExportedOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        testsupport::writeFile(m_launchd.file("etc/shadow"), "root:*:19000:0:99999:7:::\n");
        testsupport::writeFile(m_launchd.file("etc/gshadow"), "root:*::\n");
        testsupport::writeFile(m_launchd.file("etc/login.defs"), "USERGROUPS_ENAB yes\n");
        ::setenv("OMVPN_ROOT", m_launchd.root().c_str(), 1);
        // The product as the build installs it, and its application bundle.
        std::string error;
        ASSERT_TRUE(testsupport::installProduct(OMTEST_CMAKE, OMTEST_BUILD_DIR, m_launchd.root(), error)) << error;
        ASSERT_TRUE(m_launchd.start({{"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}})) << m_launchd.log();
    }
    void TearDown() override { ::unsetenv("OMVPN_ROOT"); }

    testsupport::RunResult host(const std::vector<std::string>& operations, const std::string& netns = {})
    {
        std::vector<std::string> argv;
        if (!netns.empty())
            argv = {"ip", "netns", "exec", netns};
        argv.push_back(OMTEST_HOST);
        argv.insert(argv.end(), operations.begin(), operations.end());
        testsupport::RunOptions options;
        options.env = {{"OMVPN_ROOT", m_launchd.root()},
                       {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                       {"XDG_CONFIG_HOME", m_launchd.file("config")}};
        options.timeout = 120s;
        return testsupport::run(argv, options);
    }
    bool jobLoaded(const std::string& label) const { return m_launchd.launchctl({"print", "system/" + label}).exitCode == 0; }
    // The answer lines of the host's output ("<operation> true|false"),
    // without the log lines it prints before the log is set up.
    static std::string answers(const std::string& out)
    {
        static const std::regex answer("^[A-Za-z]+ (true|false)$");
        std::istringstream lines(out);
        std::string all;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_match(line, answer))
                all += line + "\n";
        return all;
    }
    std::string log() const { return testsupport::readFile(m_launchd.file("var/log/ombrix/OmVpn.log")); }

    LaunchdSupervisor m_launchd{OMTEST_LAUNCHD, OMTEST_LAUNCHCTL};
};

TEST_F(ExportedOperationsTest, WithoutInitializeEveryOperationRefusesAndTheSupervisorIsNotAsked)
{
    const auto ran = host({"restartServices", "update", "install", "isInstalled", "installHelperLaunchDaemon"});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(answers(ran.out), "restartServices false\nupdate false\ninstall false\nisInstalled false\n"
                       "installHelperLaunchDaemon false\n");
    const std::string said = ran.out + ran.err;
    for (const char* message : {"Unable to install. Not initialized.", "Unable to check install status. Not initialized.",
                                "Unable to make SDK launch daemon. Not initialized."})
        EXPECT_NE(said.find(message), std::string::npos) << message << "\n" << said;
    EXPECT_EQ(m_launchd.log().find("loaded "), std::string::npos) << m_launchd.log();
    EXPECT_EQ(answers(host({"isHelperLaunchDaemonInstalled"}).out), "isHelperLaunchDaemonInstalled false\n");
}

TEST_F(ExportedOperationsTest, InstallRestartAndUninstallTheProduct)
{
    const auto ran = host({"initialize", "install", "isInstalled", "restartServices", "update",
                           "installHelperLaunchDaemon", "isHelperLaunchDaemonInstalled"});
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err << log();
    EXPECT_EQ(answers(ran.out), "initialize true\ninstall true\nisInstalled true\nrestartServices true\nupdate true\n"
                       "installHelperLaunchDaemon true\nisHelperLaunchDaemonInstalled true\n");
    EXPECT_NE(log().find("install: result: yes"), std::string::npos);
    // The folder of the product's programs' machine-wide lock: root's and
    // the product group's, closed to every other program.
    struct stat locks {};
    ASSERT_EQ(::lstat(m_launchd.file("var/lib/ombrix/locks").c_str(), &locks), 0);
    EXPECT_TRUE(S_ISDIR(locks.st_mode));
    EXPECT_EQ(locks.st_uid, 0u);
    OM::GroupAccount clients;
    ASSERT_TRUE(OM::Directory::groupByName("_omvpn_production_clients", clients));
    EXPECT_EQ(locks.st_gid, clients.gid);
    EXPECT_EQ(locks.st_mode & 07777, 02770u);

    // The engine runs as its own account, made in the prefix.
    OM::UserAccount account;
    ASSERT_TRUE(OM::Directory::userByName("_omvpn_production", account));
    int pid = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (pid = m_launchd.jobPid("omvpn-service.production")) != 0; }, 20s))
        << m_launchd.log();
    // Its status tells (/proc/<pid> belongs to root for a process closed to
    // inspection, as the engine is once it connected to the helper).
    uint32_t uid = 0;
    EXPECT_EQ(OM::ProcFs::readEffectiveUid(pid, uid), 0);
    EXPECT_EQ(uid, account.uid);
    EXPECT_TRUE(jobLoaded("omvpn-service-helper"));

    testsupport::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    const auto removed = host({"uninstall"}, ns.name());
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err << log();
    EXPECT_EQ(answers(removed.out), "uninstall true\n");
    EXPECT_FALSE(jobLoaded("omvpn-service.production"));
    EXPECT_FALSE(jobLoaded("omvpn-service-helper"));
    EXPECT_FALSE(OM::Directory::userByName("_omvpn_production", account));
    for (const char* path : {"usr/libexec/ombrix/omvpn-service-helper", "var/lib/omvpn/production",
                             "etc/ombrix/launchd/daemons/omvpn-service.production.plist"})
        EXPECT_FALSE(fs::exists(m_launchd.file(path))) << path;
    // A second removal finds nothing to remove and says so with true.
    EXPECT_EQ(answers(host({"uninstall"}, ns.name()).out), "uninstall true\n");
}

} // namespace
