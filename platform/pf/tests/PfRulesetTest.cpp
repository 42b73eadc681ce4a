// The rules language read into rules and written as one nft table: the
// translation of each form, the order that keeps pf's last-match decision,
// and the texts that are refused whole.
#include "platform/pf/PacketFilter.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sstream>

using namespace OM;

namespace {

// The rule lines of one chain of a script, without their indentation.
std::vector<std::string> chainLines(const std::string& script, const std::string& chain)
{
    std::vector<std::string> lines;
    std::istringstream text(script);
    std::string line;
    bool inside = false;
    while (std::getline(text, line)) {
        // Matches the header exactly as the script indents it, one tab deep, and stops at the
        // brace on that same level. Rule lines sit two tabs deep, which is what substr(2) takes
        // off. A chain that is not in the script yields an empty list.
        if (line == "\tchain " + chain + " {")
            inside = true;
        else if (inside && line == "\t}")
            break;
        else if (inside)
            lines.push_back(line.substr(2));
    }
    return lines;
}

class PfRulesetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(m_root.file("etc").c_str(), 0755);
        // The uid is what the user rows below depend on: "_svc" must come out as "meta skuid
        // 4242", and "nobody_here" must have no entry.
        testsupport::writeFile(m_root.file("etc/passwd"), "root:x:0:0::/root:/bin/sh\n_svc:x:4242:4242::/:/bin/false\n");
    }

    testsupport::TempRoot m_root;
};

// In pf the last matching rule decides, while in an nft chain the first accept or drop does, so
// rules are written in reverse. "block out all" followed by a pass becomes the accept line and
// then "drop".
TEST_F(PfRulesetTest, TranslatesEachFormInReverseOrder)
{
    // Inbound chains accept any packet of a known connection. Outbound ones accept only its reply
    // direction, so packets of connections opened from this side still meet the rules, even after
    // the rules change.
    const std::string stateful = "ct state established,related accept";
    const std::string replies = "ct direction reply " + stateful;
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> out, in;
    };
    const Row rows[] = {
        {"blocks then passes: passes come first",
         "set block-policy drop\nblock out all\nblock in all\npass out proto {tcp, udp} from any to \"10.0.0.1\"",
         {replies, "meta l4proto { tcp, udp } ip daddr 10.0.0.1 accept", "drop"},
         {stateful, "drop"}},
        {"skip on lo0 is the loopback",
         "set skip on lo0\nset ruleset-optimization basic\nblock all",
         {"oifname \"lo\" accept", replies, "drop"},
         {"iifname \"lo\" accept", stateful, "drop"}},
        {"the family follows the address, written canonically",
         "pass out proto tcp from any to \"2001:DB8:0:0::1\" port 443",
         {replies, "meta l4proto tcp ip6 daddr 2001:db8::1 th dport 443 accept"},
         {stateful}},
        {"macros expand, ports from a quoted list",
         "ports = \"{ 80, 443 }\"\nvpn = tun3\npass out proto tcp from any to any port $ports\npass out on $vpn all",
         {replies, "oifname \"tun3\" accept", "meta l4proto tcp th dport { 80, 443 } accept"},
         {stateful}},
        {"source and destination ports",
         "pass in proto udp from any port 67 to any port 68",
         {replies},
         {stateful, "meta l4proto udp th sport 67 th dport 68 accept"}},
        {"user on output is the socket owner; inbound it is left to conntrack",
         "pass in proto udp from any to any port 53 user _svc\npass out proto {tcp, udp} from any to any port 53 user _svc",
         {replies, "meta l4proto { tcp, udp } th dport 53 meta skuid 4242 accept"},
         {stateful}},
        {"return policy rejects; esp without ports",
         "set block-policy return\nblock out all\npass out proto esp from any to any",
         {replies, "meta l4proto esp accept", "reject"},
         {stateful}},
        {"an address of each family never matches",
         "pass out from 10.0.0.1 to ::1", {replies}, {stateful}},
        {"a family without addresses", "pass out inet6 all # comment", {replies, "meta nfproto ipv6 accept"}, {stateful}},
    };
    PacketFilter filter("t");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PfRuleset ruleset;
        std::string error;
        ASSERT_TRUE(parsePfRules(row.text, ruleset, error)) << error;
        // The empty list means that no references are held. An empty script is the failure signal,
        // with the reason in `error`.
        const std::string script = filter.script(ruleset, {}, error);
        ASSERT_FALSE(script.empty()) << error;
        EXPECT_EQ(chainLines(script, "filter_out"), row.out);
        EXPECT_EQ(chainLines(script, "filter_in"), row.in);
        // Without a reference nothing hooks into the traffic.
        EXPECT_EQ(script.find("hook"), std::string::npos);
    }
}

TEST_F(PfRulesetTest, ScriptReplacesOnlyItsOwnTableAndHooksWhileReferenced)
{
    PfRuleset ruleset;
    std::string error;
    ASSERT_TRUE(parsePfRules("block out all", ruleset, error));
    const std::string script = PacketFilter("mine").script(ruleset, {"12", "34"}, error);
    // The first line creates the table if it is absent, so that the delete after it cannot fail on
    // a first load; the third builds it anew. The tokens travel in the table's comment, which lets
    // another object find them in the kernel.
    EXPECT_EQ(script.rfind("table inet mine\ndelete table inet mine\ntable inet mine {\n\tcomment \"omvpn-references:12 34\"\n", 0), 0u)
        << script;
    // The hook chain only jumps to the filter chain, and its accept policy passes whatever no rule
    // decided, as pf does.
    EXPECT_EQ(chainLines(script, "hook_out"),
              (std::vector<std::string>{"type filter hook output priority filter; policy accept;", "jump filter_out"}));
    EXPECT_EQ(chainLines(script, "hook_in"),
              (std::vector<std::string>{"type filter hook input priority filter; policy accept;", "jump filter_in"}));
    // Only our table's name appears as a table.
    size_t tables = 0;
    for (size_t at = script.find("table "); at != std::string::npos; at = script.find("table ", at + 1))
        ++tables;
    // Three mentions: the creating line, the delete and the definition.
    EXPECT_EQ(tables, 3u);
}

TEST_F(PfRulesetTest, RefusesAnythingOutsideTheLanguage)
{
    struct Row {
        const char* name;
        std::string text;
        // Matched as a part of the message, so a row may leave out the "line N: " prefix.
        std::string error;
    };
    // In the first row the quote closes after the address, "drop" becomes a word of its own, and
    // the last quote opens a text that never ends. In the second the quoted text stays one word,
    // which is then no address. Numbers are refused just past their range: 33 bits for IPv4, where
    // 32 is the limit, and port 70000, above 65535.
    const Row rows[] = {
        {"a quote closing early smuggles a word", "pass out proto tcp from any to \"1.2.3.4\" drop\"",
         "line 1: unterminated quote"},
        {"an address with extra text", "pass out from any to \"1.2.3.4; flush ruleset\"", "line 1: not an address"},
        {"a second line in the address", "block all\npass out from any to \"1.2.3.4", "line 2: unterminated quote"},
        {"unknown protocol", "pass out proto sctp all", "unknown protocol"},
        {"ports without tcp or udp", "pass out from any to any port 53", "ports need proto tcp or udp"},
        {"a port out of range", "pass out proto tcp from any to any port 70000", "not a port"},
        {"undefined macro", "pass out on $nothing all", "macro 'nothing' not defined"},
        {"unsupported option", "set limit states 10", "unsupported option"},
        {"unsupported keyword", "pass out quick all", "unexpected 'quick'"},
        {"bad interface name", "pass out on \"a b\" all", "not an interface name"},
        {"prefix too long", "pass out from any to 10.0.0.0/33", "bad prefix length"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PfRuleset ruleset;
        std::string error;
        EXPECT_FALSE(parsePfRules(row.text, ruleset, error));
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
    // Rules that read well but name what the filter cannot match.
    const Row unexpressible[] = {
        {"unknown user", "pass out proto tcp from any to any port 80 user nobody_here", "unknown user 'nobody_here'"},
        {"a user on an inbound block", "block in proto udp from any to any port 53 user _svc", "user on an inbound block"},
    };
    for (const Row& row : unexpressible) {
        SCOPED_TRACE(row.name);
        PfRuleset ruleset;
        std::string error;
        // Parsing must succeed here, because users are looked up only when the script is written.
        ASSERT_TRUE(parsePfRules(row.text, ruleset, error)) << error;
        // A block that cannot be expressed has to fail the whole script: leaving it out would let
        // more traffic through, whereas leaving out an inbound pass can only let less through.
        EXPECT_EQ(PacketFilter().script(ruleset, {}, error), "");
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

TEST(PfInterfaceNameTest, KernelRulesAndNothingThatBreaksQuoting)
{
    // The last name is exactly 15 bytes, the longest allowed; the bad list ends with the same name
    // one byte longer.
    for (const char* good : {"tun0", "utun10", "ipsec0", "eth0.100", "wg-home", "a234567890abcde"})
        EXPECT_TRUE(isValidInterfaceName(good)) << good;
    // A quote or backslash would break out of the quoted name in a line such as oifname "tun3".
    for (const char* bad : {"", ".", "..", "a/b", "a:b", "a b", "a\"b", "a\\b", "a\nb", "a234567890abcdef"})
        EXPECT_FALSE(isValidInterfaceName(bad)) << bad;
}

} // namespace
