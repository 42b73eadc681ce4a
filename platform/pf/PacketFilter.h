// PacketFilter: pf's control operations carried out on one nftables table
// of ours (family inet) in the caller's network namespace, through the nft
// tool. No other table is ever listed into, changed, flushed or deleted.
//
// The operations answer as the control tool would: an exit code (0 for
// success) and the text it prints, so the kill switch reads tokens and
// failures from them the way it always has.
//
//   loadRulesFile   "-Fa -f <file>": the file's rules (PfRuleset's language)
//                   replace the rules of our table in one transaction; the
//                   table's references stay. A file that cannot be read or
//                   parsed changes nothing.
//   enable          "-E": takes a new reference and prints "Token : <n>".
//                   While the table holds a reference its rules filter.
//   references      "-s References": one "TOKEN : <n>" line per reference.
//   release         "-X <token>": drops the reference; with the last one gone
//                   the rules stop filtering. "pfctl: pf not enabled" when
//                   our table holds no reference at all.
//   restoreDefault  "-Fa -f /etc/pf.conf": the system's default, which has no
//                   rules of ours, so our table is deleted with its references.
//
// The references live in the table's comment, so a later process (a
// restarted helper) finds and releases what an earlier one took.
//
// Translation: pf decides by the last matching rule, nftables by the first,
// so the rules are written in reverse order, each ending in its verdict. The
// state pf keeps for passed traffic is conntrack's: established and related
// packets pass before any rule inbound, and outbound as replies to what came
// in; outbound packets of a flow's own direction meet the rules every time,
// since conntrack knows addresses and ports but not the socket, and another
// user's socket on the same ports would pass by a flow it never opened.
// "user" matches the socket's owner (meta skuid) on output; inbound packets
// of such a connection are replies and pass through conntrack, so an inbound
// "pass ... user" adds nothing of its own. The address family of a rule
// follows its addresses. Skipped interfaces pass everything.
//
// Calls are serialised within the process.
#pragma once

#include "platform/pf/PfRuleset.h"
#include "platform/process/SystemTools.h"

#include <string>
#include <vector>

namespace OM {

struct PfResult {
    int exitCode = 1;
    std::string output;
};

class PacketFilter {
public:
    static constexpr const char* kDefaultTable = "omvpn_killswitch";

    explicit PacketFilter(std::string table = kDefaultTable, std::string nftPath = systemTools().nft);

    PfResult loadRulesFile(const std::string& path);
    PfResult enable();
    PfResult references();
    PfResult release(const std::string& token);
    PfResult restoreDefault();

    // The nft script that makes our table hold `ruleset` with the given
    // references (replacing the table as it is), or "" with `error` when a
    // rule cannot be expressed (an unknown user). Public for the benchmark
    // and the tests, which apply the same table by other means.
    std::string script(const PfRuleset& ruleset, const std::vector<std::string>& tokens, std::string& error) const;

    const std::string& table() const { return m_table; }

private:
    struct State {
        bool exists = false;
        std::vector<std::string> tokens;
        std::string body; // the rule chains as nft lists them
    };
    bool readState(State& state, std::string& error) const;
    PfResult apply(const std::string& script) const;
    std::string wrap(const std::string& chains, const std::vector<std::string>& tokens) const;

    std::string m_table;
    std::string m_nft;
};

} // namespace OM
