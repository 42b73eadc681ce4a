// PfRuleset: the packet-filter rules text our kill switch writes, read into
// rules that can be applied elsewhere.
//
// The accepted language is the part of pf's that the system uses, and
// nothing more; anything else is refused with the line and the reason, so a
// rules text is never applied half understood:
//   set block-policy drop|return
//   set ruleset-optimization <word>           (no effect here)
//   set skip on <ifname> | { <ifname> ... }   ("lo0" names the loopback "lo")
//   <name> = <word> | "<text>"                (a macro, used as $<name>)
//   pass|block [in|out] [on <ifname>] [inet|inet6] [proto <p> | { <p>, ... }]
//       ( all | from <addr> [port <ports>] to <addr> [port <ports>] )
//       [user <name>]
// <addr> is "any" or one IPv4 or IPv6 address (quoted or not, with an
// optional prefix length); <ports> a number or { n, n, ... }; "#" starts a
// comment. Rules follow pf's order: the last rule that matches a packet
// decides, and a packet no rule matches passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OM {

struct PfAddress {
    bool any = true;
    int family = 0;        // AF_INET or AF_INET6 when not any
    std::string text;      // canonical address, "/len" appended when given
};

struct PfRule {
    bool pass = false;
    bool in = true, out = true;   // directions the rule applies to
    std::string interfaceName;    // empty: any interface
    int family = 0;               // 0: both
    std::vector<std::string> protocols;
    PfAddress from, to;
    std::vector<uint16_t> fromPorts, toPorts;
    std::string user;             // empty: any user
    int line = 0;
};

struct PfRuleset {
    bool blockReturn = false;           // "set block-policy return"
    std::vector<std::string> skipInterfaces;
    std::vector<PfRule> rules;
};

// True with the rules, or false with "line N: reason" in `error`.
bool parsePfRules(const std::string& text, PfRuleset& ruleset, std::string& error);

// A name the kernel accepts for a network interface: 1 to 15 bytes, not "."
// or "..", and no "/", ":", blank, control character, quote or backslash.
bool isValidInterfaceName(const std::string& name);

} // namespace OM
