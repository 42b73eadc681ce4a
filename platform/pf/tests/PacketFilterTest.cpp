// The control operations on a real nftables table inside a network
// namespace of the test's own: references that a later object still finds,
// rules replaced while they filter, and every other table left byte for
// byte as it was.
#include "platform/pf/PacketFilter.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace OM;
using testsupport::NetNamespace;

namespace {

// Gives each test its own network namespace, stays entered in it for the test's whole life, and
// keeps a scratch directory for rules files. Members are destroyed in reverse order, so m_enter
// goes before the m_ns it was made from.
class PacketFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp() and gtest then leaves the test body out, so nothing below
        // runs without root.
        if (!NetNamespace::haveRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        ASSERT_TRUE(m_ns.ok());
        // Held by pointer so that entering happens only after the namespace is known to be good.
        m_enter = std::make_unique<NetNamespace::Enter>(m_ns);
        ASSERT_TRUE(m_enter->ok());
        // The port 53 rule doubles as a marker: a later load that drops it shows that the old
        // rules are gone.
        testsupport::writeFile(m_dir.file("rules"), "set skip on lo0\nblock out all\npass out proto udp from any to any port 53\n");
    }

    // Runs nft inside the test's namespace by name, with `input` on its standard input for "-f -".
    // A failure comes back as text beginning with "failed", which callers must test for, since
    // there is no separate status.
    std::string nft(const std::vector<std::string>& args, const std::string& input = {})
    {
        std::vector<std::string> argv = {"ip", "netns", "exec", m_ns.name(), "nft"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = testsupport::run(argv, input);
        return result.exitCode == 0 ? result.out : "failed: " + result.err;
    }
    // Listing a chain that does not exist fails, so the prefix test doubles as an existence test.
    // rfind with position 0 matches at the very start only.
    bool hooked() { return nft({"list", "chain", "inet", PacketFilter::kDefaultTable, "hook_out"}).rfind("failed", 0) != 0; }
    std::string token(const PfResult& enabled)
    {
        // The 8 is the length of "Token : ". For "Token : 42\n" at 0 the newline is at 10, so 10 -
        // 0 - 8 = 2 characters, "42", are taken. Output without the label gives an empty string.
        const size_t at = enabled.output.find("Token : ");
        return at == std::string::npos ? "" : enabled.output.substr(at + 8, enabled.output.find('\n', at) - at - 8);
    }

    NetNamespace m_ns;
    std::unique_ptr<NetNamespace::Enter> m_enter;
    testsupport::TempDir m_dir;
};

TEST_F(PacketFilterTest, ReferencesOutliveTheObjectAndTheLastReleaseStopsFiltering)
{
    PacketFilter filter;
    ASSERT_EQ(filter.loadRulesFile(m_dir.file("rules")).exitCode, 0);
    EXPECT_FALSE(hooked()) << "loaded rules filter only once enabled";
    const PfResult first = filter.enable();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string one = token(first);
    ASSERT_FALSE(one.empty()) << first.output;
    EXPECT_TRUE(hooked());

    // Another object (a restarted helper) sees and adds to the references.
    PacketFilter later;
    const std::string two = token(later.enable());
    ASSERT_FALSE(two.empty());
    // Tokens have to differ, because release() is told by token which reference to drop.
    EXPECT_NE(one, two);
    const PfResult listed = later.references();
    EXPECT_NE(listed.output.find("TOKEN : " + one + "\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("TOKEN : " + two + "\n"), std::string::npos) << listed.output;

    // New rules replace the old while the references and the hooks stay.
    testsupport::writeFile(m_dir.file("rules2"), "block out all\npass out proto tcp from any to 192.0.2.1 port 443\n");
    // Loaded through the second object while both references are out, so the swap happens under
    // live hooks.
    ASSERT_EQ(later.loadRulesFile(m_dir.file("rules2")).exitCode, 0);
    const std::string table = nft({"list", "table", "inet", PacketFilter::kDefaultTable});
    EXPECT_NE(table.find("192.0.2.1"), std::string::npos) << table;
    // Finding the new address alone would also pass if rules were appended; the missing port 53
    // rule proves replacement.
    EXPECT_EQ(table.find("th dport 53"), std::string::npos) << table;
    EXPECT_TRUE(hooked());

    EXPECT_EQ(filter.release("999").exitCode, 1) << "an unknown reference is refused";
    EXPECT_EQ(filter.release(one).exitCode, 0);
    EXPECT_TRUE(hooked()) << "one reference is left";
    EXPECT_EQ(filter.release(two).exitCode, 0);
    EXPECT_FALSE(hooked());
    // The token was good a moment ago, but with the last reference gone a second release fails and
    // says so in pfctl's words.
    const PfResult again = filter.release(two);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("pfctl: pf not enabled"), std::string::npos) << again.output;
}

TEST_F(PacketFilterTest, OtherTablesStayByteForByteAndDefaultRemovesOnlyOurs)
{
    // One table hooks into output like ours and the other is of a different family. The counter is
    // part of the listed text, so the later comparisons also need that no packet to UDP port 9999
    // is sent meanwhile.
    const std::string foreign = "table inet foreign {\n\tcomment \"someone else's\"\n"
                                "\tchain out {\n\t\ttype filter hook output priority 10; policy accept;\n"
                                "\t\tudp dport 9999 counter drop\n\t}\n}\n"
                                "table ip legacy {\n\tchain c {\n\t\tip daddr 198.51.100.7 accept\n\t}\n}\n";
    ASSERT_EQ(nft({"-f", "-"}, foreign).rfind("failed", 0), std::string::npos);
    const std::string before = nft({"list", "ruleset"});

    PacketFilter filter;
    ASSERT_EQ(filter.loadRulesFile(m_dir.file("rules")).exitCode, 0);
    const std::string t = token(filter.enable());
    ASSERT_FALSE(t.empty());
    // A rules file that does not parse changes nothing at all.
    const std::string ours = nft({"list", "table", "inet", PacketFilter::kDefaultTable});
    testsupport::writeFile(m_dir.file("bad"), "block out all\npass out from any to \"1.2.3.4\"\"\n");
    const PfResult refused = filter.loadRulesFile(m_dir.file("bad"));
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("line 2"), std::string::npos) << refused.output;
    EXPECT_EQ(nft({"list", "table", "inet", PacketFilter::kDefaultTable}), ours);
    EXPECT_NE(filter.loadRulesFile(m_dir.file("missing")).exitCode, 0);

    // One reference is still out here; restoring the default removes the table regardless of it.
    EXPECT_EQ(filter.restoreDefault().exitCode, 0);
    EXPECT_EQ(nft({"list", "ruleset"}), before);
    EXPECT_EQ(filter.restoreDefault().exitCode, 0) << "with nothing of ours it still succeeds";
    // The reference went away with the table, so its token now meets the same answer as a release
    // with nothing enabled.
    const PfResult released = filter.release(t);
    EXPECT_NE(released.output.find("pfctl: pf not enabled"), std::string::npos);
    EXPECT_EQ(nft({"list", "ruleset"}), before);
}

} // namespace
