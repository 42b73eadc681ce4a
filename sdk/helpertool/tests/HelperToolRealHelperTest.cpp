// The client against the real helper, run as root inside a network
// namespace of the test's own with its framework copied to its installed
// place in a temporary root prefix: the signed probe program connects as a
// user and as the engine's service user, runs the engine's commands and
// launches Debian's openvpn with a configuration that ends it at once.
#include "tests/helper_start/HelperProcessFixture.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/InstalledProduct.h"
#include "tests/support/LaunchdSupervisor.h"
#include "tests/support/TempDir.h"

#include <regex>
#include <thread>

namespace helpertest {
namespace {

class HelperToolRealHelperTest : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_ns.ok());
        const std::string script = "mkdir -p '" + helpers() + "' && cp '" OMTEST_FRAMEWORK_LIBRARY "' '"
                                   + frameworkFolder() + "/' && cp '" OMTEST_PROBE "' '" + helpers() + "/omvpn-service' && cp '" OMTEST_PROBE ".sig' '" + helpers()
                                   + "/omvpn-service.sig' && cp '"
                                   OMTEST_OPENVPN "' '" OMTEST_OPENVPN ".sig' '" + helpers() + "/' && mkdir -p '"
                                   + m_root.file("var/lib/omvpn/" + serviceUserName()) + "' '"
                                   + m_root.file("usr/libexec/ombrix") + "' '"
                                   + m_root.file("etc/ombrix/launchd/daemons") + "' '" + appPath()
                                   + "/Contents/MacOS' && cp '" OMTEST_PROBE "' '" + appPath()
                                   + "/Contents/MacOS/Tavelo' && cp '" OMTEST_PROBE ".sig' '" + appPath()
                                   + "/Contents/MacOS/Tavelo.sig'";
        ASSERT_EQ(std::system(script.c_str()), 0);
        // The helper as installed: the client looks for its files before it
        // connects, and checks it by that file when it may not look into
        // the running helper (a client that is not root).
        ASSERT_EQ(std::system(("cp '" OMTEST_HELPER "' '" OMTEST_HELPER ".sig' '" + m_root.file("usr/libexec/ombrix")
                               + "/'")
                                  .c_str()),
                  0);
        testsupport::writeFile(m_root.file("etc/ombrix/launchd/daemons/omvpn-service-helper.plist"), "");
        testsupport::writeFile(m_root.file("etc/resolv.conf"), "nameserver 192.0.2.53\n");
        m_helper = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", m_ns.name(), OMTEST_HELPER}, environment(),
            m_root.file("helper.out"));
        ASSERT_TRUE(waitListening("omvpn-service-helper")) << log();
    }

    std::string frameworkFolder() const { return m_root.path() + OMTEST_FRAMEWORK_PATH "/Versions/A"; }
    std::string helpers() const { return frameworkFolder() + "/Helpers"; }

    // The probe as `uid` (inside the namespace too), its output.
    std::string probe(uid_t uid, const std::vector<std::string>& steps)
    {
        std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", m_ns.name()};
        const auto wrapped = asUser(uid, [&] {
            // Another user runs the probe as the product installs its clients.
            std::vector<std::string> inner = {uid == 0 ? std::string(OMTEST_PROBE) : testsupport::setGidCopy(OMTEST_PROBE)};
            inner.insert(inner.end(), steps.begin(), steps.end());
            return inner;
        }());
        argv.insert(argv.end(), wrapped.begin(), wrapped.end());
        testsupport::RunOptions options;
        options.env = environment();
        options.timeout = 90s;
        const auto result = testsupport::run(argv, options);
        return result.out + result.err;
    }

    testsupport::NetNamespace m_ns;
};

TEST_F(HelperToolRealHelperTest, UserConnectionEndsInOneSuccessfulInit)
{
    const std::string out = probe(kOtherUid, {"user", "init"});
    EXPECT_NE(out.find("init 1 success=1 secret=empty endpoint=1"), std::string::npos) << out << log();
}

TEST_F(HelperToolRealHelperTest, ServiceUserGetsTheServiceInterfaceAndTheEngineCommands)
{
    const std::string out = probe(kServiceUid, {"service", "init", "killswitch", "ifname", "setting=Probe=yes",
                                                "tempkey"});
    EXPECT_NE(out.find("init 1 success=1 secret=kept endpoint=1"), std::string::npos) << out << log();
    EXPECT_NE(out.find("killswitch 0"), std::string::npos) << out;
    EXPECT_NE(out.find("ifname \n"), std::string::npos) << out;
    EXPECT_NE(out.find("setting 1"), std::string::npos) << out << log();
    EXPECT_NE(out.find("tempkey nonempty"), std::string::npos) << out << log();
    // Each answered within its wait.
    EXPECT_EQ(out.find("wait timeout."), std::string::npos) << out;
}

// The engine's first calls, several at once before the main keychain is
// there (a client that gave up waiting on the first set-up and asked again,
// an engine restarted meanwhile): the helper makes the keychain once, and
// each call is answered with the secret of that one.
TEST_F(HelperToolRealHelperTest, FirstCallsAtOnceMakeTheMainKeychainOnce)
{
    constexpr int kCalls = 4;
    std::vector<std::string> outputs(kCalls);
    std::vector<std::thread> probes;
    for (int i = 0; i < kCalls; ++i)
        probes.emplace_back([&, i] { outputs[i] = probe(kServiceUid, {"service", "init"}); });
    for (std::thread& running : probes)
        running.join();
    for (const std::string& out : outputs)
        EXPECT_NE(out.find("init 1 success=1 secret=kept endpoint=1"), std::string::npos) << out << log();
    const std::string all = log();
    auto count = [&all](const std::string& text) {
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Initializing main keychain"), 1u) << all;
    EXPECT_EQ(count("Creating keychain"), 1u) << all;
    EXPECT_EQ(count("Removing existing OmVpn.keychain"), 0u) << all;
}

TEST_F(HelperToolRealHelperTest, OpenVpnThatEndsAtOnceReachesTheTerminationCallbackOnTheMainLoop)
{
    const std::string out = probe(kServiceUid, {"service", "init", "launch",
                                                "config=this-is-not-an-openvpn-option\\n", "await-termination"});
    std::smatch launched;
    ASSERT_TRUE(std::regex_search(out, launched, std::regex("launch pid=([0-9]+) success=1"))) << out << log();
    EXPECT_GT(std::stoi(launched[1]), 0);
    std::smatch ended;
    ASSERT_TRUE(std::regex_search(out, ended, std::regex("terminated pid=([0-9]+) exit=(-?[0-9]+) main=1")))
        << out << log();
    EXPECT_EQ(ended[1], launched[1]);
}

} // namespace
} // namespace helpertest

namespace helpertest {
namespace {

// The product installed into a temporary root prefix with its job
// supervisor, but with the helper only inside the application bundle: the
// client installs it through the real root step (run directly, the probe is
// root), the supervisor starts it, and every connection of this process
// sets the application up, the reconnection after the helper was killed too.
class HelperToolInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        testsupport::writeFile(m_launchd.file("etc/passwd"),
                               "root:x:0:0:root:/root:/bin/sh\n" + serviceUserName()
                                   + ":x:54321:54321::/var/lib/omvpn:/usr/sbin/nologin\n");
        testsupport::writeFile(m_launchd.file("etc/ombrix/oslog.conf"), "* debug\nsyslog off\n");
        std::string error;
        ASSERT_TRUE(testsupport::installProduct(OMTEST_CMAKE, OMTEST_BUILD_DIR, m_launchd.root(), error)) << error;
        const std::string bundled = m_launchd.file("opt/ombrix/Tavelo.app/Contents/Library/LaunchServices");
        ASSERT_EQ(std::system(("mkdir -p '" + bundled + "' && mv '" + installed() + "' '" + installed() + ".sig' '"
                               + bundled + "/'")
                                  .c_str()),
                  0);
        // The application's executable is signed, as the helper expects.
        const std::string executable = m_launchd.file("opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo");
        ASSERT_EQ(std::system(("cp '" OMTEST_PROBE "' '" + executable + "' && cp '" OMTEST_PROBE ".sig' '" + executable
                               + ".sig'")
                                  .c_str()),
                  0);
        ASSERT_TRUE(m_launchd.start({{"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}})) << m_launchd.log();
    }

    std::string installed() const { return m_launchd.file("usr/libexec/ombrix/omvpn-service-helper"); }
    int helperPid() const
    {
        std::smatch match;
        const std::string out = m_launchd.launchctl({"list", "omvpn-service-helper"}).out;
        static const std::regex pid("\"PID\" = ([0-9]+);");
        return std::regex_search(out, match, pid) ? std::stoi(match[1]) : 0;
    }

    testsupport::LaunchdSupervisor m_launchd{OMTEST_LAUNCHD, OMTEST_LAUNCHCTL};
};

TEST_F(HelperToolInstallTest, MissingHelperIsInstalledStartedAndSetUpOnEveryConnection)
{
    std::map<std::string, std::string> env = {{"OMVPN_ROOT", m_launchd.root()},
                                              {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                                              {"XDG_CONFIG_HOME", m_launchd.file("config")}};
    testsupport::Child probe({OMTEST_PROBE, "user",
                              "root-step=" + m_launchd.file("usr/libexec/ombrix/omvpn-helpertool-install"), "init",
                              "wait=Reconnected to helper tool"},
                             env, m_launchd.file("probe.out"));
    ASSERT_TRUE(probe.waitForOutput("init 1 success=1 secret=empty endpoint=1", 60s))
        << probe.output() << m_launchd.log();
    struct stat info {};
    ASSERT_EQ(::stat(installed().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(::stat(m_launchd.file("etc/ombrix/launchd/daemons/omvpn-service-helper.plist").c_str(), &info), 0);
    const int first = helperPid();
    ASSERT_GT(first, 0) << m_launchd.log();

    // The supervisor starts the killed helper again; the client reconnects
    // and sets the application up again.
    ::kill(first, SIGKILL);
    ASSERT_TRUE(probe.waitForOutput("seen Reconnected to helper tool", 60s)) << probe.output() << m_launchd.log();
    EXPECT_EQ(probe.waitExit(30s), 0);
    const std::string out = probe.output();
    size_t setups = 0;
    for (size_t at = out.find("setupApp after installing the helper"); at != std::string::npos;
         at = out.find("setupApp after installing the helper", at + 1))
        ++setups;
    EXPECT_EQ(setups, 2u) << out << testsupport::readFile(m_launchd.file("var/log/ombrix/OmVpn.log"));
    EXPECT_NE(helperPid(), first);
}

} // namespace
} // namespace helpertest

namespace helpertest {
namespace {

// A plugin that names a helper shared with another product: the client
// takes the helper as installed without looking for its files, and talks to
// the shared service name (where a peer that plays the helper listens).
TEST(HelperToolSharedHelperTest, SharedHelperNameSkipsTheFileTestAndIsUsedToConnect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper's listener runs as root";
    testsupport::TempDir root;
    ::chmod(root.path().c_str(), 0755);
    const std::map<std::string, std::string> env = {{"OMVPN_ROOT", root.path()},
                                                    {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}};
    testsupport::Child peer({OMTEST_PEER, "com.example.shared-helper", "answer",
                             testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "Version")},
                            env, root.file("peer.out"));
    ASSERT_TRUE(peer.waitForLine("listening")) << peer.output();
    auto probeEnv = env;
    probeEnv["LD_LIBRARY_PATH"] = OMTEST_SHARED_PLUGIN_DIR;
    testsupport::RunOptions options;
    options.env = probeEnv;
    options.timeout = 60s;
    const auto result = testsupport::run({OMTEST_PROBE, "user", "init"}, options);
    const std::string out = result.out + result.err;
    EXPECT_NE(out.find("init 1 success=1 secret=empty endpoint=1"), std::string::npos) << out << peer.output();
    EXPECT_NE(out.find("Shared HelperTool. So, passing isHelperToolInstalled."), std::string::npos) << out;
    EXPECT_EQ(out.find("helper tool not found"), std::string::npos) << out;
    EXPECT_NE(peer.output().find("call getVersionAndEndpointWithReply:"), std::string::npos);
}

} // namespace
} // namespace helpertest
