// The engine's use of the helper-tool client against the real helper, which
// is restarted under it: the engine's probe (its run loop as the client's
// main queue, its service connection) connects as the engine's service user,
// the helper is killed and started again, the client reconnects by itself,
// and an openvpn (Debian's, with a configuration that ends it at once)
// launched afterwards still reaches the termination callback set before the
// restart, on the main loop. The helper runs as root inside a network
// namespace of the test's own, in a temporary root prefix.
#include "tests/helper_start/HelperProcessFixture.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/RealHelper.h"

#include <regex>

namespace helpertest {
namespace {

class EngineHelperToolRestartTest : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_ns.ok());
        // The probe stands where the helper expects the engine, beside the
        // helper framework's openvpn; the application bundle is signed.
        const std::string framework = m_root.path() + OMTEST_FRAMEWORK_PATH "/Versions/A";
        const std::string helpers = framework + "/Helpers";
        const std::string executables = appPath() + "/Contents/MacOS";
        const std::string script = "mkdir -p '" + helpers + "' '" + executables + "' '"
                                   + m_root.file("var/lib/omvpn/" + serviceUserName()) + "' && cp '"
                                   OMTEST_FRAMEWORK_LIBRARY "' '" + framework + "/' && cp '" OMTEST_PROBE "' '"
                                   + helpers + "/omvpn-service' && cp '" OMTEST_PROBE ".sig' '" + helpers
                                   + "/omvpn-service.sig' && cp '" OMTEST_OPENVPN "' '" OMTEST_OPENVPN ".sig' '"
                                   + helpers + "/' && cp '" OMTEST_PROBE "' '" + executables + "/Tavelo' && cp '"
                                   OMTEST_PROBE ".sig' '" + executables + "/Tavelo.sig'";
        ASSERT_EQ(std::system(script.c_str()), 0) << script;
        ASSERT_TRUE(testsupport::installHelperFiles(m_root.path(), OMTEST_HELPER_NAME, OMTEST_HELPER));
        testsupport::writeFile(m_root.file("etc/resolv.conf"), "nameserver 192.0.2.53\n");
        m_realHelper = std::make_unique<testsupport::RealHelper>(
            OMTEST_HELPER, OMTEST_HELPER_NAME, m_root.path(), environment(),
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", m_ns.name()});
        ASSERT_TRUE(m_realHelper->start()) << m_realHelper->output() << log();
    }
    void TearDown() override
    {
        m_probe.reset();
        m_realHelper.reset();
        HelperProcessFixture::TearDown();
    }

    testsupport::NetNamespace m_ns;
    std::unique_ptr<testsupport::RealHelper> m_realHelper;
    std::unique_ptr<testsupport::Child> m_probe;
};

TEST_F(EngineHelperToolRestartTest, OpenVpnExitAfterAHelperRestartStillReachesTheTerminationCallback)
{
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", m_ns.name()};
    // A configuration the helper lets through but that names no tunnel
    // device: openvpn ends at once with an options error.
    const auto probe = asUser(kServiceUid, {OMTEST_PROBE, "verb 3\\n"});
    argv.insert(argv.end(), probe.begin(), probe.end());
    m_probe = std::make_unique<testsupport::Child>(argv, environment(), m_root.file("probe.out"));
    ASSERT_TRUE(m_probe->waitForOutput("connected success=1 secret=kept", 60s)) << m_probe->output() << log();

    // Killed mid-session and started again: the client notices, reconnects
    // and registers a new event listener with the new helper.
    m_realHelper->kill();
    ASSERT_TRUE(m_realHelper->start()) << m_realHelper->output() << log();
    ASSERT_TRUE(m_probe->waitForOutput("seen Reconnected to helper tool", 70s)) << m_probe->output() << log();

    EXPECT_EQ(m_probe->waitExit(100s), 0) << m_probe->output();
    const std::string out = m_probe->output();
    std::smatch launched;
    ASSERT_TRUE(std::regex_search(out, launched, std::regex("launch pid=([0-9]+) success=1"))) << out << log();
    EXPECT_GT(std::stoi(launched[1]), 0);
    std::smatch ended;
    ASSERT_TRUE(std::regex_search(out, ended, std::regex("terminated pid=([0-9]+) exit=(-?[0-9]+) main=1")))
        << out << log();
    EXPECT_EQ(ended[1], launched[1]);
    EXPECT_NE(ended[2], "0") << "openvpn cannot have run without a tunnel device";
    EXPECT_NE(out.find("config success=1"), std::string::npos) << out << log();
}

} // namespace
} // namespace helpertest
