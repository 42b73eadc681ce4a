// Setting up the application and its jobs, relaunching the engine, bringing
// back stopped jobs and switching the kill switch off, with the real job
// supervisor and account tools in a temporary root prefix; the kill switch
// and DNS inside a network namespace of the test's own.
#include "SetupFixture.h"

#include "common/VELSettingsDelegate.h"
#include "common/VELSystemUtil.h"
#include "helper/VELKillSwitchCommand.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELNetworkSetup.h"
#include "platform/directory/Directory.h"
#include "tests/netns/NetNamespace.h"

#include <functional>

namespace setuptest {
namespace {

using testsupport::NetNamespace;

class ServiceSetupTest : public SetupFixture {
protected:
    std::string daemons() const { return m_launchd.daemonsFolder(); }
    std::string agents() const { return m_launchd.agentsFolder(); }
    std::string enginePlist() const { return daemons() + "/" + engineName() + ".plist"; }
    std::string analyticsPlist() const { return agents() + "/omvpn-upstream.svctest.plist"; }
    std::string uninstallPlist() const { return daemons() + "/com.ombrix.svctest.uninstall.plist"; }
    std::string guiPlist() const { return agents() + "/com.ombrix.svctest.gui.plist"; }
    std::string ikePlist() const { return agents() + "/com.ombrix.omvpn-ike-agent.svctest.macos.plist"; }
    std::string upgradeRecord() const { return m_launchd.file("upgrade-settings.ran"); }
    // The helper's own job, running its stand-in from the helpers folder.
    void runHelperJob()
    {
        const std::string program = sleeper(m_launchd.file("usr/libexec/ombrix/" + helperName()));
        const std::string plist = daemons() + "/" + helperName() + ".plist";
        testsupport::writeFile(plist, "<plist><dict><key>Label</key><string>" + helperName()
                                          + "</string><key>ProgramArguments</key><array><string>" + program
                                          + "</string></array><key>RunAtLoad</key><true/></dict></plist>");
        ::chmod(plist.c_str(), 0644);
        ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", plist}).exitCode, 0) << m_launchd.log();
        ASSERT_NE(waitForPid(helperName()), 0);
    }
};

TEST_F(ServiceSetupTest, SetupAppInstallsEveryJobAndRunsTheEngineAsTheServiceUser)
{
    ASSERT_TRUE(m_helper->setupApp(bundle())) << log();

    for (const std::string& path : {bundle(), bundle() + "/Contents/Resources"}) {
        SCOPED_TRACE(path);
        const struct stat info = statOf(path);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
    }
    OM::UserAccount account;
    ASSERT_TRUE(OM::Directory::userByName("_omvpn_svctest", account));
    OM::GroupAccount group;
    EXPECT_TRUE(OM::Directory::groupByName("_omvpn_svctest", group));
    // The product's own group, a system group of its own beside the
    // service user's, and the application installed set-group-ID to it.
    OM::GroupAccount clients;
    ASSERT_TRUE(OM::Directory::groupByName("_omvpn_svctest_clients", clients));
    EXPECT_NE(clients.gid, group.gid);
    EXPECT_GE(clients.gid, 100u);
    EXPECT_LE(clients.gid, 999u);
    EXPECT_TRUE(clients.members.empty());
    const struct stat application = statOf(bundle() + "/Contents/MacOS/Tavelo");
    EXPECT_EQ(application.st_uid, 0u);
    EXPECT_EQ(application.st_gid, clients.gid);
    EXPECT_EQ(application.st_mode & 07777, 02755u);
    for (const std::string& path : {guiPlist(), uninstallPlist(), enginePlist(), analyticsPlist(), ikePlist()}) {
        SCOPED_TRACE(path);
        const struct stat info = statOf(path);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    // The folder of the product's programs' machine-wide lock: root's and
    // the product group's, closed to every other program.
    const struct stat locks = statOf(m_launchd.file("var/lib/ombrix/locks"));
    EXPECT_TRUE(S_ISDIR(locks.st_mode));
    EXPECT_EQ(locks.st_uid, 0u);
    EXPECT_EQ(locks.st_gid, clients.gid);
    EXPECT_EQ(locks.st_mode & 07777, 02770u);
    // The settings upgrade ran once, as root.
    EXPECT_EQ(testsupport::readFile(upgradeRecord()), "0\n");
    EXPECT_TRUE(logged("setupApp: Settings upgraded"));
    for (const char* step : {"Unloading plists", "Creating plists", "Creating OmVpn Daemon", "Loading plists"})
        EXPECT_TRUE(logged("4 setupApp: " + std::string(step))) << step;

    const int engine = waitForPid(engineName());
    ASSERT_NE(engine, 0) << m_launchd.log();
    EXPECT_EQ(processUid(engine), account.uid);
    // The uninstall watcher is loaded, not started; the analytics agent runs
    // as the console user, and is no system job.
    EXPECT_TRUE(jobLoaded("com.ombrix.svctest.uninstall"));
    const int analytics = waitForAgentPid("omvpn-upstream.svctest");
    ASSERT_NE(analytics, 0) << m_launchd.log();
    EXPECT_EQ(processUid(analytics), LaunchdSupervisor::kNobodyUid);
    EXPECT_FALSE(jobLoaded("omvpn-upstream.svctest"));

    // A second set-up unloads the jobs first and loads them again.
    ASSERT_TRUE(m_helper->setupApp(bundle())) << log();
    EXPECT_NE(waitForPid(engineName(), engine), 0);
    EXPECT_TRUE(logged("unlaunchPlist: plistPath:" + enginePlist() + ", bootout exit code:0"));
}

// The product's accounts take Debian's ids for system accounts made at
// installation, from the top. A user whose primary group has no group record
// of its own holds that id all the same: no group of the product's gets it,
// or that user would run as the group the servers admit by.
TEST_F(ServiceSetupTest, TheProductsAccountsTakeSystemIdsNoUserHolds)
{
    const std::string passwd = m_launchd.file("etc/passwd");
    ASSERT_TRUE(testsupport::writeFile(
        passwd, testsupport::readFile(passwd) + "orphan:x:1999:999:no group of its own:/nonexistent:/bin/sh\n"));
    ASSERT_TRUE(m_helper->setupApp(bundle())) << log();

    OM::UserAccount account;
    ASSERT_TRUE(OM::Directory::userByName("_omvpn_svctest", account));
    OM::GroupAccount group;
    ASSERT_TRUE(OM::Directory::groupByName("_omvpn_svctest", group));
    OM::GroupAccount clients;
    ASSERT_TRUE(OM::Directory::groupByName("_omvpn_svctest_clients", clients));
    EXPECT_EQ(account.uid, 999u);
    EXPECT_EQ(account.gid, group.gid);
    EXPECT_EQ(group.gid, 998u);
    EXPECT_EQ(clients.gid, 997u);
    OM::UserAccount orphan;
    ASSERT_TRUE(OM::Directory::userByName("orphan", orphan));
    for (const OM::GroupAccount& ours : {group, clients})
        EXPECT_FALSE(OM::Directory::isMember(orphan, ours)) << ours.name;
    EXPECT_EQ(statOf(bundle() + "/Contents/MacOS/Tavelo").st_gid, clients.gid);
}

// The set-up puts the application where a Linux desktop looks for it: its
// menu entry, and its start at log-in ("Tavelo -m", after which the user's
// "LaunchTaveloWhenSystemStarts" decides whether it stays), both valid for
// Debian's desktop-file-validate, and the icon the build drew in every size
// desktops ask for, in the hicolor theme; all root's, readable by all.
TEST_F(ServiceSetupTest, SetupAppPutsTheApplicationWhereTheDesktopLooks)
{
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/desktop-file-validate")) << "desktop-file-utils (scripts/setup)";
    ASSERT_TRUE(m_helper->setupApp(bundle())) << log();
    const std::vector<std::string> files = desktopFiles();
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const struct stat info = statOf(path);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    const std::string program = bundle() + "/Contents/MacOS/Tavelo";
    const struct {
        const std::string& path;
        std::string exec;
    } entries[] = {{files[0], program}, {files[1], program + " -m"}};
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.path);
        const auto checked = testsupport::run({"/usr/bin/desktop-file-validate", entry.path});
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.out + checked.err, "") << "no warning either";
        const std::string text = testsupport::readFile(entry.path);
        for (const std::string& line : {"Exec=" + entry.exec, "TryExec=" + program,
                                        std::string("Icon=com.ombrix.svctest.app"), std::string("Type=Application")})
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
    }
    // Each icon is the bundle's picture of its size (its PNG header says so).
    for (size_t i = 2; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string png = testsupport::readFile(files[i]);
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(1, 3), "PNG");
        auto number = [&](size_t at) {
            return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16)
                | (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
        };
        const std::string dimensions = std::filesystem::path(files[i]).parent_path().parent_path().filename();
        const uint32_t size = static_cast<uint32_t>(std::stoul(dimensions));
        EXPECT_EQ(number(16), size);
        EXPECT_EQ(number(20), size);
        EXPECT_EQ(png, testsupport::readFile(bundle() + "/Contents/Resources/icons/" + dimensions + "/apps/tavelo.png"));
    }
}

TEST_F(ServiceSetupTest, RefusalsComeBeforeAnyCommandRuns)
{
    const std::string signature = getFrameworkFile(kFrameworkServiceExecutable) + ".sig";
    const struct {
        const char* name;
        std::function<std::string()> arrange; // the path handed to setupApp
        std::function<void()> undo;
        const char* message;
    } rows[] = {
        {"path without .app",
         [&] {
             const std::string path = m_launchd.file("opt/ombrix/Tavelo");
             makeBundle(path);
             return path;
         },
         [] {}, "App path is not app: "},
        {"bundle without Contents/MacOS",
         [&] {
             const std::string path = m_launchd.file("opt/ombrix/Empty.app");
             std::filesystem::create_directories(path + "/Contents");
             return path;
         },
         [] {}, "App path is not app: "},
        {"bundle that is a link",
         [&] {
             const std::string path = m_launchd.file("opt/ombrix/Link.app");
             std::filesystem::create_directory_symlink(bundle(), path);
             return path;
         },
         [] {}, "App path is not directory: "},
        {"unsigned engine",
         [&] {
             std::filesystem::rename(signature, signature + ".away");
             return bundle();
         },
         [&] { std::filesystem::rename(signature + ".away", signature); }, "Signature not allowed: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.arrange();
        const bool result = m_helper->setupApp(path);
        row.undo();
        EXPECT_FALSE(result);
        EXPECT_TRUE(logged("2 setupApp: " + std::string(row.message))) << log();
        // Nothing ran: the bundle keeps its owner, no list, account or upgrade.
        EXPECT_EQ(statOf(bundle()).st_uid, LaunchdSupervisor::kJobUid);
        EXPECT_FALSE(exists(enginePlist()));
        EXPECT_FALSE(exists(guiPlist()));
        EXPECT_FALSE(exists(upgradeRecord()));
        OM::UserAccount account;
        EXPECT_FALSE(OM::Directory::userByName("_omvpn_svctest", account));
        EXPECT_FALSE(logged("Unloading plists"));
    }
}

class OutsideBuildSetupTest : public ServiceSetupTest {
protected:
    CustomizationMap customization() const override
    {
        CustomizationMap map = inHouseCustomization();
        map["UserAgentAppName"] = "app";
        return map;
    }
};

TEST_F(OutsideBuildSetupTest, OnlyTheEngineAndTheIkeAgentAreWrittenAndLoaded)
{
    ASSERT_TRUE(m_helper->setupApp(bundle())) << log();
    EXPECT_TRUE(exists(enginePlist()));
    EXPECT_TRUE(exists(ikePlist()));
    for (const std::string& path : {guiPlist(), uninstallPlist(), analyticsPlist()})
        EXPECT_FALSE(exists(path)) << path;
    EXPECT_NE(waitForPid(engineName()), 0);
    EXPECT_FALSE(jobLoaded("com.ombrix.svctest.uninstall"));
    EXPECT_FALSE(agentLoaded("omvpn-upstream.svctest"));
    // The IKE agent is loaded into the console user's domain.
    EXPECT_TRUE(logged("launch: plist:" + ikePlist() + ", bootstrap exit code:"));
}

TEST_F(ServiceSetupTest, RelaunchNeedsALoadedEngineAndGivesItANewProcess)
{
    EXPECT_FALSE(m_helper->relaunchService());
    EXPECT_TRUE(logged("4 relaunchService: Service name:" + engineName() + ", plist:" + enginePlist()));
    EXPECT_FALSE(logged("bootstrap exit code"));
    EXPECT_FALSE(jobLoaded(engineName()));

    ASSERT_TRUE(m_helper->setupService()) << log();
    EXPECT_TRUE(m_helper->isServiceLaunchDaemonPlistInstalled());
    const int first = waitForPid(engineName());
    ASSERT_NE(first, 0) << m_launchd.log();
    ASSERT_TRUE(m_helper->relaunchService()) << log();
    const int second = waitForPid(engineName(), first);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
}

TEST_F(ServiceSetupTest, EnsureRunningLaunchesStoppedJobsAndIgnoresTheAnalyticsAgent)
{
    ASSERT_TRUE(m_helper->setupApp(bundle())) << log();
    runHelperJob();
    ASSERT_NE(waitForPid(engineName()), 0);
    ASSERT_NE(waitForAgentPid("omvpn-upstream.svctest"), 0);

    EXPECT_TRUE(m_helper->ensureServicesRunning());
    EXPECT_EQ(count(" is already running"), 3u) << log();

    // The engine stopped and unloaded comes back with a new process.
    const int engine = jobPid(engineName());
    ASSERT_TRUE(VELLaunchDaemon::unlaunchPlist(enginePlist(), "system"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return jobPid(engineName()) == 0; }, 20s));
    EXPECT_TRUE(m_helper->ensureServicesRunning());
    EXPECT_TRUE(logged("Daemon:" + engineName() + " not running, try launch"));
    EXPECT_TRUE(logged("Daemon:" + engineName() + " launched ok"));
    EXPECT_NE(waitForPid(engineName(), engine), 0);

    // An analytics agent that cannot be launched fails nothing.
    ASSERT_TRUE(VELLaunchDaemon::unlaunchPlist(analyticsPlist(), consoleDomain()));
    std::filesystem::remove(analyticsPlist());
    EXPECT_TRUE(m_helper->ensureServicesRunning());
    EXPECT_TRUE(logged("2 ensureServicesRunning: Daemon:omvpn-upstream.svctest launch failed"));

    // A required job that cannot be launched fails the run, after every job was tried.
    ASSERT_TRUE(VELLaunchDaemon::unlaunchPlist(enginePlist(), "system"));
    std::filesystem::remove(enginePlist());
    EXPECT_FALSE(m_helper->ensureServicesRunning());
    EXPECT_TRUE(logged("2 ensureServicesRunning: Daemon:" + engineName() + " launch failed"));
    EXPECT_FALSE(m_helper->isServiceLaunchDaemonPlistInstalled());
    EXPECT_TRUE(logged("isServiceLaunchDaemonPlistInstalled: Service Name:" + engineName() + " Plist:" + enginePlist()
                       + " exists:no"));
}

TEST_F(ServiceSetupTest, HelperJobIsInstalledOnceFromTheHelpersFolder)
{
    EXPECT_FALSE(m_helper->setupHelperLaunchDaemon());
    EXPECT_TRUE(logged("3 setupHelperLaunchDaemon: Failed to setup, exe not available in: "));
    sleeper(m_launchd.file("usr/libexec/ombrix/" + helperName()));
    EXPECT_TRUE(m_helper->setupHelperLaunchDaemon()) << log();
    EXPECT_TRUE(jobLoaded(helperName()));
    EXPECT_TRUE(m_helper->setupHelperLaunchDaemon());
    EXPECT_TRUE(logged("4 setupHelperLaunchDaemon: Already available"));
}

class SharedModeSetupTest : public ServiceSetupTest {
protected:
    bool wantsSharedMode() const override { return true; }
};

TEST_F(SharedModeSetupTest, SharedModeInstallsNoHelperJob)
{
    sleeper(m_launchd.file("usr/libexec/ombrix/" + helperName()));
    EXPECT_FALSE(m_helper->setupHelperLaunchDaemon());
    EXPECT_TRUE(logged("3 setupHelperLaunchDaemon: Using shared helpertool, don't try to install"));
    EXPECT_FALSE(exists(daemons() + "/" + helperName() + ".plist"));
    EXPECT_FALSE(jobLoaded(helperName()));
}

// The kill switch and DNS, inside a namespace of the test's own.
class ResetTest : public ServiceSetupTest {
protected:
    void SetUp() override
    {
        ServiceSetupTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_ns.ok());
        ASSERT_TRUE(m_ns.addLink("eth0"));
        ASSERT_TRUE(m_ns.ip({"addr", "add", "10.40.0.2/24", "dev", "eth0"}));
        ASSERT_TRUE(m_ns.ip({"route", "add", "default", "via", "10.40.0.1"}));
        m_enter = std::make_unique<NetNamespace::Enter>(m_ns);
        ASSERT_TRUE(m_enter->ok());
        testsupport::writeFile(m_launchd.file("etc/resolv.conf"), kOriginal);
        // The kill switch's rules name the engine's account.
        ASSERT_TRUE(m_helper->setupService()) << log();
    }
    void TearDown() override
    {
        m_enter.reset();
        ServiceSetupTest::TearDown();
    }
    static constexpr const char* kOriginal = "nameserver 10.40.0.53\n";
    std::string nftTables() const { return m_ns.exec({"/usr/sbin/nft", "list", "tables"}).out; }
    std::string storedToken() const
    {
        return VELSettingsDelegate::getString(*getSettingsDelegate(), kPacketFilterEnabledTokenKey, "");
    }
    // The tunnel's DNS applied, as openvpn's scripts would have it.
    void tunnelDns()
    {
        const std::string admin = getSystemSupportFolder() + "/admin";
        std::filesystem::create_directories(admin);
        testsupport::writeFile(admin + "/OmVpn.state", "TunnelDevice=eth0\nPID=" + std::to_string(::getpid())
                                                           + "\nService=eth0\nServerAddresses=10.8.0.1\n");
        ASSERT_TRUE(m_helper->setupNetwork()) << log();
        ASSERT_NE(testsupport::readFile(m_launchd.file("etc/resolv.conf")).find("10.8.0.1"), std::string::npos);
        std::filesystem::remove(admin + "/OmVpn.state");
    }

    NetNamespace m_ns;
    std::unique_ptr<NetNamespace::Enter> m_enter;
};

TEST_F(ResetTest, ResetSwitchesTheKillSwitchOffClearsTheTokenAndRestoresDns)
{
    ASSERT_TRUE(enableKillSwitch("10.40.0.1")) << log();
    ASSERT_FALSE(storedToken().empty());
    ASSERT_NE(nftTables(), "");
    tunnelDns();

    m_helper->resetSystemConfigs();
    EXPECT_EQ(nftTables(), "");
    EXPECT_EQ(storedToken(), "");
    // The stored value itself, as a later process reads it.
    EXPECT_NE(testsupport::readFile(m_launchd.file("var/lib/ombrix/preferences/com.ombrix.svctest.app.json"))
                  .find("\"PacketFilterEnabledToken\""),
              std::string::npos);
    EXPECT_EQ(testsupport::readFile(m_launchd.file("etc/resolv.conf")), kOriginal);
}

TEST_F(ResetTest, AFailedReleaseKeepsTheStoredTokenForTheNextReset)
{
    ASSERT_TRUE(enableKillSwitch("10.40.0.1")) << log();
    const std::string token = storedToken();
    ASSERT_FALSE(token.empty());

    // nft fails for the reset alone: a program that only fails, mounted over
    // it in this process's own mounts.
    ASSERT_TRUE(privateMounts());
    const std::string nft = "/usr/sbin/nft";
    ASSERT_EQ(::mount("/bin/false", nft.c_str(), nullptr, MS_BIND, nullptr), 0);
    m_helper->resetSystemConfigs();
    ASSERT_EQ(::umount2(nft.c_str(), MNT_DETACH), 0);
    EXPECT_EQ(storedToken(), token) << log();
    EXPECT_NE(nftTables(), "") << "the rules are still in force";

    m_helper->resetSystemConfigs();
    EXPECT_EQ(storedToken(), "") << log();
    EXPECT_EQ(nftTables(), "");
}

TEST_F(ResetTest, WithoutAStoredTokenNothingRunsAgainstTheFirewall)
{
    tunnelDns();
    m_helper->resetSystemConfigs();
    EXPECT_FALSE(logged("Restore default packet filter config"));
    EXPECT_FALSE(logged("Disabling pfct"));
    EXPECT_EQ(storedToken(), "");
    EXPECT_EQ(testsupport::readFile(m_launchd.file("etc/resolv.conf")), kOriginal);
}

} // namespace
} // namespace setuptest
