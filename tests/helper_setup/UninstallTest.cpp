// Uninstallation after a full set-up: the jobs, the framework's openvpn, the
// kill switch, DNS, routes, the account, folders, settings and keychains go;
// the analytics job and the log folders stay; links planted in users' homes
// go as links. Routes, links and the kill switch only inside a network
// namespace of the test's own; the read-only mount of the failing case only
// inside a mount namespace of this process.
#include "SetupFixture.h"

#include "common/VELKeyChain.h"
#include "common/VELProcess.h"
#include "common/VELSystemUtil.h"
#include "common/VELSettingsDelegate.h"
#include "helper/VELKillSwitchCommand.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELLaunchDaemonPlists.h"
#include "helper/VELUninstall.h"
#include "platform/directory/Directory.h"
#include "platform/keychain/SystemKeychain.h"
#include "platform/paths/OmPaths.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Subprocess.h"

#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <future>

namespace setuptest {
namespace {

using testsupport::NetNamespace;
namespace fs = std::filesystem;

constexpr const char* kOriginalDns = "nameserver 10.40.0.53\n";

class UninstallTest : public SetupFixture {
protected:
    void SetUp() override
    {
        SetupFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_ns.ok());
        ASSERT_TRUE(m_ns.addLink("eth0"));
        ASSERT_TRUE(m_ns.ip({"addr", "add", "10.40.0.2/24", "dev", "eth0"}));
        ASSERT_TRUE(m_ns.ip({"route", "add", "default", "via", "10.40.0.1"}));
        m_enter = std::make_unique<NetNamespace::Enter>(m_ns);
        ASSERT_TRUE(m_enter->ok());
        testsupport::writeFile(m_launchd.file("etc/resolv.conf"), kOriginalDns);
        fs::create_directories(m_launchd.file("var/lib/dhcp"));
        testsupport::writeFile(m_launchd.file("var/lib/dhcp/dhclient.eth0.leases"),
                               "lease {\n  interface \"eth0\";\n  option routers 10.40.0.1;\n}\n");
        installEverything();
    }
    void TearDown() override
    {
        m_openvpn.reset();
        m_enter.reset();
        SetupFixture::TearDown();
    }

    std::string framework() const
    {
        return OmPaths::underRoot(OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperFrameworkPath));
    }
    std::string openvpn() const { return framework() + "/Versions/A/Helpers/openvpn"; }
    std::string home(const std::string& user) const { return m_launchd.file("home/" + user); }
    std::string outside() const { return m_launchd.file("outside"); }
    std::string daemons() const { return m_launchd.daemonsFolder(); }
    std::string nftTables() const { return m_ns.exec({"/usr/sbin/nft", "list", "tables"}).out; }
    std::string storedToken() const
    {
        return VELSettingsDelegate::getString(*getSettingsDelegate(), kPacketFilterEnabledTokenKey, "");
    }
    std::string defaultRoute() const { return m_ns.exec({"ip", "-4", "route", "show", "default"}).out; }

    // What a set-up and a session leave behind.
    void installEverything()
    {
        // The framework folder as the build makes it, where the plugin says
        // it lies; its openvpn is a program that runs until it is ended.
        fs::create_directories(fs::path(framework()).parent_path());
        fs::copy(OMTEST_FRAMEWORK, framework(), fs::copy_options::recursive);
        fs::remove(openvpn());
        fs::copy_file("/bin/sleep", openvpn());
        ASSERT_TRUE(m_helper->setupApp(bundle())) << log();
        for (const std::string& path : desktopFiles())
            ASSERT_TRUE(exists(path)) << path;
        ASSERT_NE(waitForPid(engineName()), 0) << m_launchd.log();
        ASSERT_NE(waitForAgentPid("omvpn-upstream.svctest"), 0) << m_launchd.log();
        sleeper(m_launchd.file("usr/libexec/ombrix/" + helperName()));
        if (!wantsSharedMode()) {
            ASSERT_TRUE(m_helper->setupHelperLaunchDaemon()) << log();
        }
        m_openvpn = std::make_unique<testsupport::Child>(std::vector<std::string>{openvpn(), "3600"},
                                                         std::map<std::string, std::string>{},
                                                         m_launchd.file("openvpn.out"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !findProcessesByPath(openvpn()).empty(); }, 10s));

        // The kill switch on with its token stored, the tunnel's DNS applied.
        ASSERT_TRUE(enableKillSwitch("10.40.0.1")) << log();
        ASSERT_NE(nftTables(), "");
        const std::string admin = getSystemSupportFolder() + "/admin";
        testsupport::writeFile(admin + "/OmVpn.state", "TunnelDevice=eth0\nPID=" + std::to_string(::getpid())
                                                           + "\nService=eth0\nServerAddresses=10.8.0.1\n");
        ASSERT_TRUE(m_helper->setupNetwork());
        fs::remove(admin + "/OmVpn.state");
        ASSERT_NE(testsupport::readFile(m_launchd.file("etc/resolv.conf")), kOriginalDns);

        // Both keychains and the keychain secret in the system keychain.
        bool reinstall = false;
        ASSERT_TRUE(VELKeyChain::instance().initializeForHelperTool({bundle() + "/Contents/MacOS/Tavelo"}, nullptr,
                                                                     reinstall))
            << log();
        ASSERT_TRUE(VELKeyChain::temporaryInstance().initializeForHelperTool({bundle() + "/Contents/MacOS/Tavelo"},
                                                                              nullptr, reinstall));
        ASSERT_FALSE(secret().empty());

        // Users' folders: ours, an empty container folder left behind, and
        // links planted where root will delete.
        m_ours = home("alice") + "/Library/Application Support/Ombrix/SvcSupport";
        fs::create_directories(m_ours + "/deep");
        testsupport::writeFile(m_ours + "/deep/state", "x");
        m_container = home("carol") + "/Library/Containers/com.ombrix.omvpn-ike-agent.svctest.macos";
        fs::create_directories(m_container + "/Data");
        fs::create_directories(outside() + "/Application Support/Ombrix/SvcSupport");
        testsupport::writeFile(outside() + "/Application Support/Ombrix/SvcSupport/precious", "keep");
        fs::create_directories(home("bob"));
        fs::create_directory_symlink(outside(), home("bob") + "/Library");
        // A maker's folder left empty, without the product's folder in it.
        fs::create_directories(home("erin") + "/Library/Application Support/Ombrix");
        fs::create_directories(home("dave") + "/Library");
        fs::create_directory_symlink(outside() + "/Application Support", home("dave") + "/Library/Application Support");
        // The product folder of this configuration.
        fs::create_directories(m_launchd.file("var/lib/omvpn/svctest/Frameworks"));
        // Logs stay.
        m_logFile = OmPaths::makerLogFolder() + "/SvcSupport/kept.log";
        fs::create_directories(fs::path(m_logFile).parent_path());
        testsupport::writeFile(m_logFile, "log");
    }
    std::string secret() const
    {
        std::shared_ptr<OM::Keychain> system;
        OM::SecretBytes data;
        if (OM::SystemKeychain::open(VELKeyChain::instance().systemKeychainPath(), system) != 0
            || system->findGenericPassword("com.ombrix.svctest.keychain", "OmVpn Access", data) != 0)
            return {};
        return std::string(data.begin(), data.end());
    }

    NetNamespace m_ns;
    std::unique_ptr<NetNamespace::Enter> m_enter;
    std::unique_ptr<testsupport::Child> m_openvpn;
    std::string m_ours;
    std::string m_container;
    std::string m_logFile;
};

TEST_F(UninstallTest, EverythingTheHelperInstalledGoesButTheAnalyticsJobAndTheLogs)
{
    const std::string helperPlist = daemons() + "/" + helperName() + ".plist";
    ASSERT_TRUE(exists(helperPlist));
    // Nobody at the console: the gui domain's bootouts fail and are logged.
    m_launchd.clearConsoleUser();

    EXPECT_TRUE(VELUninstall::uninstall(m_helper)) << log();
    EXPECT_TRUE(logged("4 uninstall\n") || logged("4 uninstall:"));
    EXPECT_TRUE(logged("uninstallFromSystem: keeping logs"));
    EXPECT_TRUE(logged("uninstallFromSystem: Uninstallation done"));
    EXPECT_TRUE(logged("2 unlaunchPlist: plistPath:" + m_launchd.agentsFolder()
                       + "/com.ombrix.svctest.gui.plist, bootout exit code:"));

    // Jobs: gone, but the analytics service's.
    for (const std::string& label : {engineName(), helperName(), std::string("com.ombrix.svctest.uninstall")})
        EXPECT_FALSE(jobLoaded(label)) << label;
    EXPECT_TRUE(logged("removePlist: label:com.ombrix.svctest.uninstall, remove exit code:"));
    EXPECT_TRUE(agentLoaded("omvpn-upstream.svctest"));
    EXPECT_TRUE(exists(m_launchd.agentsFolder() + "/omvpn-upstream.svctest.plist"));
    for (const std::string& path :
         {helperPlist, daemons() + "/" + engineName() + ".plist", daemons() + "/com.ombrix.svctest.uninstall.plist",
          m_launchd.agentsFolder() + "/com.ombrix.svctest.gui.plist",
          m_launchd.agentsFolder() + "/com.ombrix.omvpn-ike-agent.svctest.macos.plist",
          m_launchd.file("usr/libexec/ombrix/" + helperName())})
        EXPECT_FALSE(exists(path)) << path;
    // The desktop's entries and the icon go with the login agent.
    for (const std::string& path : desktopFiles())
        EXPECT_FALSE(exists(path)) << path;

    // openvpn ended; the network as it was.
    EXPECT_EQ(m_openvpn->waitExit(5s), -SIGINT);
    EXPECT_TRUE(logged("Found 1 processes to terminate for executable: " + openvpn()));
    EXPECT_EQ(nftTables(), "");
    EXPECT_EQ(storedToken(), "");
    EXPECT_EQ(testsupport::readFile(m_launchd.file("etc/resolv.conf")), kOriginalDns);
    EXPECT_TRUE(logged("flush completed with 1 attempts"));
    EXPECT_TRUE(logged("Default route is not set after route flush and interface reset"));
    EXPECT_EQ(defaultRoute().rfind("default via 10.40.0.1 dev eth0", 0), 0u) << defaultRoute();

    // The account, folders, settings and keychains.
    OM::UserAccount user;
    EXPECT_FALSE(OM::Directory::userByName("_omvpn_svctest", user));
    OM::GroupAccount group;
    EXPECT_FALSE(OM::Directory::groupByName("_omvpn_svctest", group));
    EXPECT_FALSE(OM::Directory::groupByName("_omvpn_svctest_clients", group));
    for (const std::string& path :
         {getServiceUserFolder(), getSystemSupportFolder(), m_launchd.file("var/lib/omvpn/svctest"),
          m_ours, home("alice") + "/Library/Application Support/Ombrix", m_container,
          home("carol") + "/Library/Containers", home("bob") + "/Library",
          home("dave") + "/Library/Application Support", home("erin") + "/Library/Application Support/Ombrix",
          m_launchd.file("var/lib/ombrix/preferences/com.ombrix.svctest.app.json"),
          m_launchd.file("var/lib/ombrix/SvcSupport/admin/OmVpn.keychain"),
          m_launchd.file("var/lib/ombrix/SvcSupport/admin/OmVpnTemp.keychain")})
        EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(secret(), "");
    // What the links pointed at, the homes themselves and the logs stay.
    EXPECT_EQ(testsupport::readFile(outside() + "/Application Support/Ombrix/SvcSupport/precious"), "keep");
    EXPECT_TRUE(fs::is_directory(home("alice") + "/Library"));
    EXPECT_TRUE(fs::is_directory(home("erin") + "/Library/Application Support"));
    EXPECT_EQ(testsupport::readFile(m_logFile), "log");
}

TEST_F(UninstallTest, AFailedStepIsLoggedAndMakesTheAnswerFalseWhileTheRestStillRuns)
{
    ASSERT_TRUE(privateMounts());
    const std::string alice = home("alice");
    ASSERT_EQ(::mount(alice.c_str(), alice.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, alice.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const bool result = VELUninstall::uninstall(m_helper);
    ::umount2(alice.c_str(), MNT_DETACH);

    EXPECT_FALSE(result);
    EXPECT_TRUE(logged("3 removeSupportFolder: Failed to delete user's support folder " + m_ours));
    EXPECT_TRUE(logged("2 uninstall: A step of the uninstallation failed"));
    EXPECT_TRUE(exists(m_ours));
    // Every later step ran all the same.
    OM::UserAccount user;
    EXPECT_FALSE(OM::Directory::userByName("_omvpn_svctest", user));
    EXPECT_FALSE(exists(m_container));
    EXPECT_FALSE(exists(m_launchd.file("var/lib/ombrix/preferences/com.ombrix.svctest.app.json")));
    EXPECT_FALSE(jobLoaded(engineName()));
    EXPECT_TRUE(logged("uninstallFromSystem: Uninstallation done"));
}

#ifdef OMTEST_HELPER
// The same uninstallation through the helper tool's own program
// ("--uninstall-app"), with the fixture's customization in the tool's
// customization library: this time the analytics job goes too, and the
// setting "RemoveLogsOnUninstall" decides about every log folder.
class HelperToolUninstallTest : public UninstallTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HelperToolUninstallTest, TheProgramRemovesEverythingAndKeepsTheLogsWhenAsked)
{
    const bool removeLogs = GetParam();
    // The process-wide keychain object keeps the prefix it was first made
    // in: each case runs in a process of its own (as ctest runs them).
    ASSERT_EQ(VELKeyChain::instance().systemKeychainPath().rfind(root() + "/", 0), 0u)
        << "the keychain object belongs to an earlier case's prefix";
    if (!removeLogs) {
        getSettingsDelegate()->setBool("RemoveLogsOnUninstall", false);
        ASSERT_TRUE(getSettingsDelegate()->synchronize());
    }
    const std::string userLog = home("alice") + "/Library/Logs/Ombrix/SvcSupport/user.log";
    fs::create_directories(fs::path(userLog).parent_path());
    testsupport::writeFile(userLog, "user log");
    // The console user stays: the tool unloads the analytics agent from
    // that user's domain.
    ASSERT_TRUE(agentLoaded("omvpn-upstream.svctest"));

    // openvpn is this test's child: it is reaped as soon as it ends, so the
    // tool sees it gone rather than a process that waits for its parent.
    auto openvpnEnd = std::async(std::launch::async, [this] { return m_openvpn->waitExit(60s); });
    // Started from this thread, the tool runs in the test's namespace.
    testsupport::RunOptions options;
    options.env = {{"LD_LIBRARY_PATH", OMTEST_HELPER_CUSTOMIZATION}};
    options.timeout = 120s;
    const auto ran = testsupport::run({OMTEST_HELPER, "--uninstall-app"}, options);
    EXPECT_EQ(openvpnEnd.get(), -SIGINT);
    const std::string toolLog = testsupport::readFile(m_launchd.file("var/log/ombrix/OmVpn.log"));
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err << toolLog;
    EXPECT_NE(toolLog.find("uninstallFromSystem: Uninstallation done"), std::string::npos) << toolLog;
    EXPECT_EQ(toolLog.find("uninstallFromSystem: keeping logs") != std::string::npos, !removeLogs) << toolLog;

    // Jobs, their files, the tool itself and the bundle.
    for (const std::string& label : {engineName(), helperName(), std::string("com.ombrix.svctest.uninstall")})
        EXPECT_FALSE(jobLoaded(label)) << label;
    EXPECT_FALSE(agentLoaded("omvpn-upstream.svctest"));
    for (const std::string& path :
         {daemons() + "/" + helperName() + ".plist", daemons() + "/" + engineName() + ".plist",
          daemons() + "/com.ombrix.svctest.uninstall.plist", m_launchd.agentsFolder() + "/omvpn-upstream.svctest.plist",
          m_launchd.agentsFolder() + "/com.ombrix.svctest.gui.plist",
          m_launchd.file("usr/libexec/ombrix/" + helperName()), bundle()})
        EXPECT_FALSE(exists(path)) << path;
    for (const std::string& path : desktopFiles())
        EXPECT_FALSE(exists(path)) << path;

    // No table of ours, DNS as it was, a default route.
    EXPECT_EQ(nftTables(), "");
    EXPECT_EQ(testsupport::readFile(m_launchd.file("etc/resolv.conf")), kOriginalDns);
    EXPECT_EQ(defaultRoute().rfind("default via 10.40.0.1 dev eth0", 0), 0u) << defaultRoute();

    // The account, folders, settings and keychains.
    OM::UserAccount user;
    EXPECT_FALSE(OM::Directory::userByName("_omvpn_svctest", user));
    OM::GroupAccount group;
    EXPECT_FALSE(OM::Directory::groupByName("_omvpn_svctest", group));
    EXPECT_FALSE(OM::Directory::groupByName("_omvpn_svctest_clients", group));
    for (const std::string& path :
         {getServiceUserFolder(), getSystemSupportFolder(), m_launchd.file("var/lib/omvpn/svctest"), m_ours,
          m_container, m_launchd.file("var/lib/ombrix/preferences/com.ombrix.svctest.app.json")})
        EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(secret(), "");
    EXPECT_EQ(testsupport::readFile(outside() + "/Application Support/Ombrix/SvcSupport/precious"), "keep");

    // Every log folder goes, or every one stays.
    EXPECT_EQ(exists(m_logFile), !removeLogs);
    EXPECT_EQ(exists(userLog), !removeLogs);
    EXPECT_EQ(exists(fs::path(userLog).parent_path().string()), !removeLogs);
}

INSTANTIATE_TEST_SUITE_P(RemoveLogsOnUninstall, HelperToolUninstallTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LogsRemoved" : "LogsKept";
                         });
#endif

class SharedModeUninstallTest : public UninstallTest {
protected:
    bool wantsSharedMode() const override { return true; }
};

TEST_F(SharedModeUninstallTest, SharedModeKeepsTheHelpersJobFileAndAgents)
{
    // The shared helper's job is the other product's: it is loaded here by hand.
    const std::string helperPlist = daemons() + "/" + helperName() + ".plist";
    ASSERT_TRUE(createHelperDaemonPlist(helperName(), "com.ombrix.tavelo"));
    ASSERT_EQ(m_launchd.launchctl({"bootstrap", "system", helperPlist}).exitCode, 0);
    std::atomic<int> inProgressSeen{0};
    m_onLine = [&](const std::string& line) {
        if (line.find("uninstallServiceFromSystem: Uninstalling daemons") != std::string::npos
            && m_helper->uninstallInProgress())
            ++inProgressSeen;
    };
    EXPECT_FALSE(m_helper->uninstallInProgress());
    EXPECT_TRUE(VELUninstall::uninstall(m_helper)) << log();
    m_onLine = nullptr;
    EXPECT_GE(inProgressSeen.load(), 1);
    EXPECT_FALSE(m_helper->uninstallInProgress());
    EXPECT_TRUE(logged("5 uninstallServiceFromSystem: Shared HelperTool. So, not unloading/removing helpertool."));

    EXPECT_TRUE(jobLoaded(helperName()));
    EXPECT_TRUE(exists(helperPlist));
    EXPECT_TRUE(exists(m_launchd.file("usr/libexec/ombrix/" + helperName())));
    EXPECT_TRUE(exists(m_launchd.agentsFolder() + "/com.ombrix.svctest.gui.plist"));
    for (const std::string& path : desktopFiles())
        EXPECT_TRUE(exists(path)) << path;
    EXPECT_TRUE(exists(daemons() + "/com.ombrix.svctest.uninstall.plist"));
    EXPECT_FALSE(jobLoaded(engineName()));
    EXPECT_FALSE(exists(m_launchd.agentsFolder() + "/com.ombrix.omvpn-ike-agent.svctest.macos.plist"));
    EXPECT_FALSE(exists(m_ours));
    EXPECT_EQ(nftTables(), "");
    EXPECT_EQ(testsupport::readFile(m_launchd.file("etc/resolv.conf")), kOriginalDns);
}

} // namespace
} // namespace setuptest
