// The kill switch through the real helper: the engine's commands from a
// signed client running as the service user, the helper (as root) inside a
// network namespace of the test's own, its rules in that namespace only.
// A second helper process finds and releases the token the first stored.
#include "tests/helper_start/HelperProcessFixture.h"
#include "tests/netns/NetNamespace.h"

#include <csignal>
#include <regex>

namespace helpertest {
namespace {

const char* kEnable =
    "enableKillSwitch:withAllowedAddresses:andDnsBypassAllowed:andIsInitial:andIsLoweredProtection:andIsIkev2InUse:reply:";
const char* kStatus = "getKillSwitchStatusWithReply:";
const char* kInterfaceName = "getVpnInterfaceName:";
const char* kSetupNetwork = "setupNetworkWithReply:reply:";

class HelperKillSwitchTest : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_ns.ok());
        startInNamespace();
    }

    void startInNamespace()
    {
        m_helper = std::make_unique<testsupport::Child>(
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", m_ns.name(), OMTEST_HELPER}, environment(),
            m_root.file("helper.out"));
        ASSERT_TRUE(waitListening("omvpn-service-helper")) << log();
    }
    // Our table as the namespace lists it, or "" when there is none.
    std::string ourTable() const
    {
        const auto listed = m_ns.exec({"nft", "list", "table", "inet", "omvpn_killswitch"});
        return listed.exitCode == 0 ? listed.out : "";
    }
    std::string reply(const testsupport::RunResult& result, const std::string& selector, int nth = 0) const
    {
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"selector\":\"" + selector + "\"") != std::string::npos && nth-- == 0)
                return line;
        return "";
    }

    testsupport::NetNamespace m_ns;
};

TEST_F(HelperKillSwitchTest, EnableTwiceLoadsOnceAndARestartedHelperReleasesTheStoredToken)
{
    const std::string enable = "[true, [\"10.9.0.1\", \"10.9.0.1\"], false, true, false, false]";
    const auto first = runClient(kServiceUid, {kEnable, enable, kEnable, enable, kStatus, "[]", kInterfaceName, "[]"});
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_NE(reply(first, kEnable, 0).find("\"reply\":[true]"), std::string::npos) << first.out << log();
    EXPECT_NE(reply(first, kEnable, 1).find("\"reply\":[true]"), std::string::npos) << first.out;
    EXPECT_NE(reply(first, kStatus).find("\"reply\":[true]"), std::string::npos) << first.out;
    EXPECT_NE(reply(first, kInterfaceName).find("\"reply\":[\"\"]"), std::string::npos) << "no tunnel record";
    EXPECT_TRUE(logged("killswitch config already correct")) << log();
    EXPECT_TRUE(logged("allowedAddresses: 2") || logged("allowedAddresses:2")) << log();
    const std::string table = ourTable();
    EXPECT_NE(table.find("ip daddr 10.9.0.1"), std::string::npos) << table;
    EXPECT_NE(table.find("meta skuid"), std::string::npos) << "the service user's own rules: " << table;

    std::smatch stored;
    const std::string firstLog = log();
    ASSERT_TRUE(std::regex_search(firstLog, stored, std::regex("Store enable token: ?([0-9]+)"))) << firstLog;
    const std::string token = stored[1];

    // A new helper process holds no token of its own: the stored one is released.
    m_helper->kill(SIGKILL);
    ::unlink(socketPath("omvpn-service-helper").c_str());
    startInNamespace();
    const auto second = runClient(kServiceUid, {kStatus, "[]", kEnable, "[false, [], false, false, false, false]"});
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_NE(reply(second, kStatus).find("\"reply\":[false]"), std::string::npos) << second.out;
    EXPECT_NE(reply(second, kEnable).find("\"reply\":[true]"), std::string::npos) << second.out << log();
    EXPECT_TRUE(logged("Disabling pfct with client provided token: " + token)
                || logged("Disabling pfct with client provided token:" + token))
        << log();
    EXPECT_EQ(ourTable(), "") << "no table of ours is left";
}

TEST_F(HelperKillSwitchTest, AnAddressThatIsNotOneIsRefusedAndLoadsNothing)
{
    const auto result = runClient(
        kServiceUid, {kEnable, "[true, [\"10.9.0.1\", \"10.9.0.1\\\"\\npass out all\"], false, true, false, false]"});
    EXPECT_NE(reply(result, kEnable).find("\"reply\":[false]"), std::string::npos) << result.out << log();
    EXPECT_EQ(ourTable(), "");
    EXPECT_TRUE(logged("Not an address: \"10.9.0.1\\x22\\x0apass out all\"")) << log();
}

TEST_F(HelperKillSwitchTest, NetworkSetUpForTheTunnelAndBack)
{
    ASSERT_TRUE(m_ns.addLink("wan0"));
    ASSERT_TRUE(m_ns.ip({"addr", "add", "10.20.0.2/24", "dev", "wan0"}));
    ASSERT_TRUE(m_ns.ip({"route", "add", "default", "via", "10.20.0.1", "dev", "wan0"}));
    const std::string original = "search example.test\nnameserver 192.0.2.53\n";
    testsupport::writeFile(m_root.file("etc/resolv.conf"), original);
    // The record openvpn's route-up script leaves, naming a live process.
    const std::string admin = m_root.path() + "/var/lib/ombrix/"
                              + testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "SupportFolder") + "/admin";
    ASSERT_EQ(std::system(("mkdir -p '" + admin + "'").c_str()), 0);
    testsupport::writeFile(admin + "/OmVpn.state", "TunnelDevice=tun3\nPID=" + std::to_string(::getpid())
                                                       + "\nService=wan0\nServerAddresses=10.8.0.1\n");

    const auto up = runClient(kServiceUid, {kInterfaceName, "[]", kSetupNetwork, "[true]"});
    EXPECT_NE(reply(up, kInterfaceName).find("\"reply\":[\"tun3\"]"), std::string::npos) << up.out << log();
    EXPECT_NE(reply(up, kSetupNetwork).find("\"reply\":[true]"), std::string::npos) << up.out << log();
    EXPECT_NE(testsupport::readFile(m_root.file("etc/resolv.conf")).find("nameserver 10.8.0.1\n"), std::string::npos);

    const auto down = runClient(kServiceUid, {kSetupNetwork, "[false]"});
    EXPECT_NE(reply(down, kSetupNetwork).find("\"reply\":[true]"), std::string::npos) << down.out << log();
    EXPECT_EQ(testsupport::readFile(m_root.file("etc/resolv.conf")), original);
}

} // namespace
} // namespace helpertest
