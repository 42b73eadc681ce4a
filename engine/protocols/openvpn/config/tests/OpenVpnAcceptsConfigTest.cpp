// Debian's openvpn takes every golden text as the helper gives it: on its
// standard input ("--config stdin"). It parses the text, connects to the
// management server of the test (the engine's own, on a socket in the test's
// folder), gets the key's pass phrase from it, opens the key and asks for
// the first remote; at "verb 4" its dump of the options it parsed lists
// every remote the text holds, in order (openvpn keeps only the last remote
// of a connection block, so each must have a block of its own). openvpn runs
// in a network namespace of its own with no link up, so no packet leaves
// it; no tunnel is made.
#include "engine/protocols/openvpn/config/tests/ConfigFixture.h"
#include "engine/protocols/openvpn/management/tests/ManagementFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OpenVpnLog.h"

#include <sstream>

namespace configtest {
namespace {

// "address port udp|tcp" for every remote line of the text, in order.
std::vector<std::string> remotesWritten(const std::string& text)
{
    std::vector<std::string> remotes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("remote ", 0) == 0)
            remotes.push_back(line.substr(7));
    return remotes;
}


class OpenVpnAcceptsConfigTest : public ConfigFixture, public ::testing::WithParamInterface<GoldenCase> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the management server takes only root's openvpn";
        ConfigFixture::SetUp();
        ::chmod(m_dir.path().c_str(), 0755);
        mgmttest::useBuildTrust();
        m_server = std::make_unique<MIServerImpl>(m_scheduler, &m_observer, false);
        ASSERT_TRUE(m_server->initWith(MIServerImpl::Settings(), m_managementPath));
    }
    void TearDown() override
    {
        m_openvpn.reset();
        m_server.reset();
    }

    VEL::TaskScheduler m_scheduler;
    mgmttest::RecordingObserver m_observer;
    std::unique_ptr<MIServerImpl> m_server;
    std::unique_ptr<testsupport::Child> m_openvpn;
};

TEST_P(OpenVpnAcceptsConfigTest, OpenVpnParsesTheTextConnectsAndOpensTheKey)
{
    const GoldenCase& c = GetParam();
    c.adjust(m_settings);
    m_answer = c.addresses;
    VELOpenVpnConfigEnvironment env = environment();
    env.setKeyPassphrase = [this](const std::string& passphrase) {
        m_handedPassphrases.push_back(passphrase);
        m_server->setPrivateKeyPassphrase(passphrase);
    };
    VELOpenVpnConfig config(c.udpAllowed, c.tcpAllowed, env, m_allowed, [this](const std::string&) {
        return std::make_unique<FakeLookup>(m_answer, false);
    });
    ASSERT_TRUE(config.createOpenVpnConfig(c.site)) << m_log.text();
    ASSERT_EQ(config.configText(), expand(c.text));

    const std::string input = m_dir.file("config.txt");
    testsupport::writeFile(input, config.configText());
    // openvpn runs in the framework's Helpers folder, where the hook scripts
    // the text names are found (it checks them while it reads the text).
    const std::string helpers = m_dir.makeDirs("Framework/Helpers");
    m_dir.makeDirs("Framework/Resources");
    for (const char* script : {"client.up.sh", "client.down.sh"}) {
        const std::string copy = m_dir.file(std::string("Framework/Resources/") + script);
        ASSERT_TRUE(testsupport::writeFile(copy, testsupport::readFile(std::string(OMVPN_TEST_HOOK_SCRIPTS) + "/" + script)));
        ::chmod(copy.c_str(), 0755);
    }
    m_openvpn = std::make_unique<testsupport::Child>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "cd \"$2\" && exec /usr/bin/unshare -n \"$0\" --config stdin < \"$1\"",
                                 OMVPN_TEST_OPENVPN, input, helpers},
        std::map<std::string, std::string>{}, m_dir.file("openvpn.out"));
    m_server->setOpenVpnPid(m_openvpn->pid());
    const std::string openvpnLog = m_settings.logFolder + "/openvpn.log";
    const auto openvpnOutput = [&] { return m_openvpn->output() + testsupport::readFile(openvpnLog); };
    // Past the key: after the pass phrase openvpn goes on to connect to a
    // remote (which fails at once: its namespace has no route).
    const auto pastTheKey = [&] {
        const std::string out = openvpnOutput();
        const size_t password = out.find("MANAGEMENT: CMD 'password [...]'");
        return password != std::string::npos && (out.find("link remote:", password) != std::string::npos ||
                                                 out.find("TCP_CONNECT", password) != std::string::npos);
    };
    testsupport::waitUntil(
        [&] { return pastTheKey() || openvpnOutput().find("Exiting due to fatal error") != std::string::npos; }, 30s);
    ASSERT_TRUE(pastTheKey()) << "openvpn: " << openvpnOutput() << "\nengine: " << m_log.text();
    const std::string log = openvpnOutput();
    EXPECT_NE(std::string::npos, log.find("MANAGEMENT: Connected to management server at " + m_managementPath)) << log;
    EXPECT_EQ(std::string::npos, log.find("Options error")) << log;
    EXPECT_EQ(std::string::npos, log.find("verification failed")) << log;
    EXPECT_TRUE(m_log.contains(">REMOTE:" + c.addresses.front().address + ",") ||
                m_log.contains(">REMOTE:" + c.addresses.back().address + ","))
        << m_log.text();
    if (config.configText().find("\nverb 4\n") != std::string::npos) {
        EXPECT_EQ(testsupport::openVpnConnectionProfiles(log), remotesWritten(config.configText())) << log;
    }
    EXPECT_FALSE(m_log.contains(m_handedPassphrases.empty() ? std::string("-") : m_handedPassphrases.back()));
    m_scheduler.runDueTasksNow(false);
    for (const std::string& event : m_observer.take())
        EXPECT_EQ(event.rfind("error", 0), std::string::npos) << event;
}

INSTANTIATE_TEST_SUITE_P(Texts, OpenVpnAcceptsConfigTest, ::testing::ValuesIn(goldenTexts()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace configtest
