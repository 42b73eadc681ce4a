/*
 * Carries out pf-style control operations by rewriting one nftables table through the nft tool.
 * The object keeps no filter state between calls: an operation that needs the present table has
 * readState list it, changes the references or the rule chains in memory, and hands a whole new
 * table from wrap to apply. script builds the chains from a parsed ruleset with ruleLine, while
 * enable and release put back the chains as nft listed them. filterMutex is held from the reading
 * to the writing, so two threads can't both build on the same old state.
 */
#include "platform/pf/PacketFilter.h"

#include "platform/directory/Directory.h"
#include "platform/process/ToolRun.h"

#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace OM {

namespace {

constexpr const char* kReferencesComment = "omvpn-references:";
constexpr const char* kNotEnabled = "pfctl: pf not enabled";
// A table comment holds at most 128 bytes in the kernel; twenty-digit
// references, blank-separated, leave room for six.
constexpr size_t kMaxReferences = 6;

// One mutex for the whole process, shared by PacketFilter objects even when their tables differ.
// It is not recursive, so an operation that holds it must not call another public one; the private
// helpers leave locking to their callers.
std::mutex& filterMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Draws a random non-zero 64-bit number and returns it in decimal, at most 20 digits
// (18446744073709551615). An empty string means getrandom failed, and enable then takes no
// reference.
std::string newToken()
{
    uint64_t value = 0;
    while (value == 0) {
        if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
            return {};
    }
    return std::to_string(value);
}

// Accepts 1 to 20 digits, the form newToken writes. Tokens read from the table's comment pass this
// check before they are written back, so no quote or stray word is carried along.
bool isToken(const std::string& token)
{
    return !token.empty() && token.size() <= 20 && token.find_first_not_of("0123456789") == std::string::npos;
}

// One port is written bare and several as an nft set: 80 and 443 give "{ 80, 443 }". ruleLine
// leaves out the match when the list is empty.
std::string ports(const std::vector<uint16_t>& list)
{
    if (list.size() == 1)
        return std::to_string(list[0]);
    std::string text = "{ ";
    for (size_t i = 0; i < list.size(); ++i)
        text += (i ? ", " : "") + std::to_string(list[i]);
    return text + " }";
}

std::string protocolName(const std::string& pf)
{
    return pf == "icmp6" ? "ipv6-icmp" : pf;
}

// One rule as an nft rule line of the chain of `out`, or "" when it cannot
// match anything there.
bool ruleLine(const PfRule& rule, bool out, bool blockReturn, std::string& line, std::string& error)
{
    // Cleared first, so that true with an empty line means the rule is left out. False means error
    // is set and the whole script is given up.
    line.clear();
    if (!rule.from.any && !rule.to.any && rule.from.family != rule.to.family)
        return true; // no packet has two families
    std::ostringstream text;
    if (!rule.user.empty()) {
        if (!out) {
            // The socket owner of an inbound packet is not known before the
            // socket is found; replies of the user's own connections pass
            // through conntrack. Only a pass can be left to that.
            if (rule.pass)
                return true;
            error = "line " + std::to_string(rule.line) + ": user on an inbound block rule";
            return false;
        }
    }
    // An address decides the family. It can't contradict the rule's inet or inet6, which the
    // parser refuses, and two differing addresses have already returned above.
    int family = rule.family;
    if (!rule.from.any)
        family = rule.from.family;
    if (!rule.to.any)
        family = rule.to.family;
    // With an address present, the ip or ip6 match already limits the family. Without one it must
    // be said: "pass out inet proto tcp to any port 443" becomes "meta nfproto ipv4 meta l4proto
    // tcp th dport 443 accept".
    if (family && rule.from.any && rule.to.any)
        text << "meta nfproto " << (family == AF_INET ? "ipv4" : "ipv6") << " ";
    if (!rule.interfaceName.empty())
        text << (out ? "oifname \"" : "iifname \"") << rule.interfaceName << "\" ";
    if (rule.protocols.size() == 1)
        text << "meta l4proto " << protocolName(rule.protocols[0]) << " ";
    else if (!rule.protocols.empty()) {
        text << "meta l4proto { ";
        for (size_t i = 0; i < rule.protocols.size(); ++i)
            text << (i ? ", " : "") << protocolName(rule.protocols[i]);
        text << " } ";
    }
    const char* ip = family == AF_INET6 ? "ip6" : "ip";
    if (!rule.from.any)
        text << ip << " saddr " << rule.from.text << " ";
    if (!rule.fromPorts.empty())
        text << "th sport " << ports(rule.fromPorts) << " ";
    if (!rule.to.any)
        text << ip << " daddr " << rule.to.text << " ";
    if (!rule.toPorts.empty())
        text << "th dport " << ports(rule.toPorts) << " ";
    if (!rule.user.empty()) {
        UserAccount account;
        // The name becomes a number when the script is built, so the rule keeps that id even if
        // the account changes later. An unknown name is an error, because a rule without the match
        // would apply to every user.
        if (!Directory::userByName(rule.user, account)) {
            error = "line " + std::to_string(rule.line) + ": unknown user '" + rule.user + "'";
            return false;
        }
        text << "meta skuid " << account.uid << " ";
    }
    text << (rule.pass ? "accept" : (blockReturn ? "reject" : "drop"));
    line = text.str();
    return true;
}

// The lines of the block "\tchain <name> {" ... "\t}" in an nft listing.
std::string chainBlock(const std::string& listing, const std::string& name)
{
    const std::string head = "\tchain " + name + " {\n";
    const size_t start = listing.find(head);
    if (start == std::string::npos)
        return {};
    // The search starts at the head, whose last newline is also the first character of the end
    // mark when the chain is empty. Rule lines are indented by two tabs, so they don't end the
    // block early. The end mark is four characters long, hence the 4 below.
    const size_t end = listing.find("\n\t}\n", start);
    if (end == std::string::npos)
        return {};
    return listing.substr(start, end + 4 - start);
}

// The hook chains jump to filter_out and filter_in, so both must exist even before rules are
// loaded.
std::string emptyChains()
{
    return "\tchain filter_out {\n\t}\n\tchain filter_in {\n\t}\n";
}

} // namespace

PacketFilter::PacketFilter(std::string table, std::string nftPath) : m_table(std::move(table)), m_nft(std::move(nftPath))
{
}

std::string PacketFilter::script(const PfRuleset& ruleset, const std::vector<std::string>& tokens,
                                 std::string& error) const
{
    std::string chains;
    for (bool out : {true, false}) {
        chains += std::string("\tchain ") + (out ? "filter_out" : "filter_in") + " {\n";
        for (const std::string& name : ruleset.skipInterfaces)
            chains += std::string("\t\t") + (out ? "oifname \"" : "iifname \"") + name + "\" accept\n";
        // Outbound, the state passes only replies to connections that came
        // in: a flow's own direction meets the rules with every packet. A
        // conntrack entry is keyed by addresses and ports, not by the socket,
        // so another user's socket that gets the source port of a flow the
        // engine's user had opened (an ephemeral port coming round while the
        // entry lives on) would otherwise go out by the engine's state.
        chains += out ? "\t\tct direction reply ct state established,related accept\n"
                      : "\t\tct state established,related accept\n";
        // For "block all" followed by "pass out proto tcp to any port 443", this order puts the
        // accept line before the drop line in filter_out, so port 443 stays open.
        for (auto it = ruleset.rules.rbegin(); it != ruleset.rules.rend(); ++it) {
            if (!(out ? it->out : it->in))
                continue;
            std::string line;
            if (!ruleLine(*it, out, ruleset.blockReturn, line, error))
                return {};
            if (!line.empty())
                chains += "\t\t" + line + "\n";
        }
        chains += "\t}\n";
    }
    return wrap(chains, tokens);
}

std::string PacketFilter::wrap(const std::string& chains, const std::vector<std::string>& tokens) const
{
    std::string references;
    for (const std::string& token : tokens)
        references += (references.empty() ? "" : " ") + token;
    // Naming the table first creates it if it is absent, so the delete has something to remove;
    // the third part defines it anew. nft applies the text as one transaction, so no packet meets
    // a half-written table. References 12 and 34 give the comment "omvpn-references:12 34".
    std::string text = "table inet " + m_table + "\ndelete table inet " + m_table + "\ntable inet " + m_table
                       + " {\n\tcomment \"" + kReferencesComment + references + "\"\n" + chains;
    // The rules filter only while someone holds a reference, as with pf.
    if (!tokens.empty()) {
        // The kernel enters the table through these two chains; without them the filter chains are
        // still stored, but no packet reaches them. readState doesn't collect them, so each script
        // decides from its references alone whether to write them.
        text += "\tchain hook_out {\n\t\ttype filter hook output priority filter; policy accept;\n"
                "\t\tjump filter_out\n\t}\n"
                "\tchain hook_in {\n\t\ttype filter hook input priority filter; policy accept;\n"
                "\t\tjump filter_in\n\t}\n";
    }
    return text + "}\n";
}

bool PacketFilter::readState(State& state, std::string& error) const
{
    state = State();
    const ToolResult listed = runTool(m_nft, {"list", "table", "inet", m_table});
    if (!listed.ok()) {
        // A table that doesn't exist is a normal answer, with exists false, no tokens and an empty
        // body. Other failures must stop the caller, since a table written from a state that was
        // not read would lose its references and rules.
        if (listed.ran && listed.output.find("No such file or directory") != std::string::npos)
            return true;
        error = listed.launchError ? "nft could not be started" : listed.output;
        return false;
    }
    state.exists = true;
    const std::string head = std::string("\tcomment \"") + kReferencesComment;
    const size_t at = listed.output.find(head);
    if (at != std::string::npos) {
        const size_t end = listed.output.find('"', at + head.size());
        std::istringstream words(listed.output.substr(at + head.size(), end - at - head.size()));
        for (std::string word; words >> word;)
            if (isToken(word))
                state.tokens.push_back(word);
    }
    state.body = chainBlock(listed.output, "filter_out") + chainBlock(listed.output, "filter_in");
    if (state.body.empty())
        state.body = emptyChains();
    return true;
}

PfResult PacketFilter::apply(const std::string& script) const
{
    const ToolResult applied = runTool(m_nft, {"-f", "-"}, script);
    PfResult result;
    // A failure without a positive exit code, such as a tool that did not start, is reported as 1,
    // so it can't be taken for success.
    result.exitCode = applied.ok() ? 0 : (applied.exitCode > 0 ? applied.exitCode : 1);
    result.output = applied.launchError ? "nft could not be started" : applied.output;
    return result;
}

PfResult PacketFilter::loadRulesFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(filterMutex());
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {1, "pfctl: " + path + ": cannot open the file"};
    std::ostringstream text;
    text << file.rdbuf();
    PfRuleset ruleset;
    std::string error;
    if (!parsePfRules(text.str(), ruleset, error))
        return {1, path + ":" + error};
    State state;
    if (!readState(state, error))
        return {1, error};
    // The references found in the table are carried over. Without them wrap would leave out the
    // hook chains, and a reload would stop the filtering.
    const std::string nftScript = script(ruleset, state.tokens, error);
    if (nftScript.empty())
        return {1, path + ":" + error};
    return apply(nftScript);
}

PfResult PacketFilter::enable()
{
    std::lock_guard<std::mutex> lock(filterMutex());
    State state;
    std::string error;
    if (!readState(state, error))
        return {1, error};
    if (state.tokens.size() >= kMaxReferences)
        return {1, "pfctl: too many references"};
    const std::string token = newToken();
    if (token.empty())
        return {1, "pfctl: no random bytes for a token"};
    state.tokens.push_back(token);
    // An existing table keeps the rules loaded earlier. A missing one is created with empty
    // chains, so enabling before any rules are loaded blocks nothing.
    PfResult result = apply(wrap(state.exists ? state.body : emptyChains(), state.tokens));
    // The token is handed out only once the table holds it; on failure the text from nft stays in
    // the result.
    if (result.exitCode == 0)
        result.output = "pf enabled\nToken : " + token + "\n";
    return result;
}

PfResult PacketFilter::references()
{
    std::lock_guard<std::mutex> lock(filterMutex());
    State state;
    std::string error;
    if (!readState(state, error))
        return {1, error};
    // Without a table this still succeeds and prints the heading alone.
    std::string text = "TOKENS:\n";
    for (const std::string& token : state.tokens)
        text += "TOKEN : " + token + "\n";
    return {0, text};
}

PfResult PacketFilter::release(const std::string& token)
{
    std::lock_guard<std::mutex> lock(filterMutex());
    if (!isToken(token))
        return {1, "pfctl: Invalid token"};
    State state;
    std::string error;
    if (!readState(state, error))
        return {1, error};
    // Checked before the search, so the caller can tell a filter that is off from a token that is
    // not in the list.
    if (state.tokens.empty())
        return {1, kNotEnabled};
    const auto it = std::find(state.tokens.begin(), state.tokens.end(), token);
    if (it == state.tokens.end())
        return {1, "pfctl: Invalid argument: no such reference"};
    state.tokens.erase(it);
    // When the last token is gone the rules stay in the table without hook chains, so a later
    // enable filters with them again.
    PfResult result = apply(wrap(state.body, state.tokens));
    if (result.exitCode == 0)
        result.output = state.tokens.empty() ? "pf disabled\n" : "";
    return result;
}

// Needs no reading of the state, as nothing of the table is kept. release answers older tokens
// with kNotEnabled until someone enables again.
PfResult PacketFilter::restoreDefault()
{
    std::lock_guard<std::mutex> lock(filterMutex());
    // Creating the table first makes the deletion succeed whether or not it
    // existed, in one transaction.
    return apply("table inet " + m_table + "\ndelete table inet " + m_table + "\n");
}

} // namespace OM
