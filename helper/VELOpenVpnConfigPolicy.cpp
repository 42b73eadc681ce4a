/*
 * Decides whether a configuration text may be given to openvpn. accepts() has the text split into
 * entries and looks each directive up in one fixed table, where a small check function judges its
 * words; a name without a row is refused. The checks are made by the factories args, numbers and
 * oneOf, or written in place where a path or command must match the installation. The table is
 * shared by all policies, which is why each check receives the policy as an argument.
 */
#include "helper/VELOpenVpnConfigPolicy.h"

#include "helper/protocol/VELOpenVpnConfigReader.h"

#include "common/VELCustomization.h"
#include "common/VELSystemUtil.h"
#include "platform/paths/OmPaths.h"

#include <cctype>
#include <functional>
#include <map>

namespace {

using Words = std::vector<std::string>;
using Check = std::function<bool(const VELOpenVpnConfigPolicy&, const Words&)>;

// Digits only: "", "-1" and "1.5" fail. The limit of 10 is on the length, not on the value.
bool isNumber(const std::string& word)
{
    if (word.empty() || word.size() > 10)
        return false;
    // The cast matters, because isdigit is undefined for the negative values a plain char can
    // have.
    for (const char c : word)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Any number of words after the directive, each a plain value (no path can
// do harm in these: they tune the tunnel, never name a program or a file).
Check args(size_t least, size_t most)
{
    // words[0] is the directive itself, so args(1, 3) takes 2 to 4 words in all. The list must not
    // be empty, or the unsigned subtraction would wrap.
    return [least, most](const VELOpenVpnConfigPolicy&, const Words& words) {
        return words.size() - 1 >= least && words.size() - 1 <= most;
    };
}
// Counts like args and then wants a number in each place: numbers(0, 1) takes the bare directive
// or one followed by "2", but not one followed by "x".
Check numbers(size_t least, size_t most)
{
    return [least, most](const VELOpenVpnConfigPolicy&, const Words& words) {
        if (words.size() - 1 < least || words.size() - 1 > most)
            return false;
        for (size_t i = 1; i < words.size(); ++i)
            if (!isNumber(words[i]))
                return false;
        return true;
    };
}
// All words after the directive must equal one row exactly: the row {"tun"} refuses both "tun0"
// and "tun" with a further word. The lambda holds its own copy of the rows, since it outlives this
// call.
Check oneOf(std::vector<Words> allowed)
{
    return [allowed](const VELOpenVpnConfigPolicy&, const Words& words) {
        const Words rest(words.begin() + 1, words.end());
        for (const Words& row : allowed)
            if (rest == row)
                return true;
        return false;
    };
}

// Compares the whole command as text instead of parsing it, so an extra blank, another quote or a
// further argument refuses it. For script S and rundown file /r/x the accepted form is S '/r/x',
// and with `sleepFlag` also S '/r/x' 'DISABLE_SLEEP'. The engine has to write it the same way,
// character for character.
bool hookCommand(const std::string& command, const std::string& script, const std::string& rundown, bool sleepFlag)
{
    const std::string base = script + " '" + rundown + "'";
    return command == base || (sleepFlag && command == base + " 'DISABLE_SLEEP'");
}

// Accepts only a file directly in the folder, given without a trailing slash. For "/log", the path
// "/log/a.log" passes, while "/logs/a", "/log/", "/log/a/b" and "/log/.." do not. The length is
// tested first, so that the character after the folder's name exists when it is read.
bool insideFolder(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
        return false;
    const std::string name = path.substr(folder.size() + 1);
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

// Every directive openvpn may get from us, with what its words may be. The
// engine's own text first, then tuning lines for the additional settings.
const std::map<std::string, Check>& directives()
{
    // Built on first use and then kept. A map keeps the first of two rows with the same name, so
    // to change a rule, edit its row; a second one further down has no effect.
    static const std::map<std::string, Check> table = {
        // What the engine writes.
        {"verb", numbers(1, 1)},
        {"client", args(0, 0)},
        {"dev", oneOf({{"tun"}})},
        {"push-peer-info", args(0, 0)},
        // Only the variables the engine passes to the server: any other
        // name (LD_PRELOAD, PATH) would reach the hook scripts run as root.
        {"setenv",
         [](const VELOpenVpnConfigPolicy&, const Words& words) {
             // The size counts the directive, the variable and its value. The value itself is not
             // restricted.
             return words.size() == 3 && (words[1] == "UV_VEL" || words[1] == "UV_VEL_ext");
         }},
        {"replay-window", numbers(1, 2)},
        {"route-delay", numbers(0, 2)},
        {"log-append",
         [](const VELOpenVpnConfigPolicy& policy, const Words& words) {
             return words.size() == 2 && insideFolder(words[1], policy.logFolder);
         }},
        {"route-up",
         [](const VELOpenVpnConfigPolicy& policy, const Words& words) {
             return words.size() == 2 && hookCommand(words[1], policy.upScript, policy.rundownFile, true);
         }},
        {"route-pre-down",
         [](const VELOpenVpnConfigPolicy& policy, const Words& words) {
             return words.size() == 2 && hookCommand(words[1], policy.downScript, policy.rundownFile, false);
         }},
        // Level 2 lets openvpn run our hook scripts; 3 would hand passwords
        // to scripts through the environment.
        {"script-security", oneOf({{"0"}, {"1"}, {"2"}})},
        {"management",
         [](const VELOpenVpnConfigPolicy& policy, const Words& words) {
             // Only the socket form with exactly a path and "unix" passes; a port number, or a
             // password file as a further word, is refused.
             if (words.size() != 3 || words[2] != "unix")
                 return false;
             for (const std::string& socket : policy.managementSockets)
                 if (words[1] == socket)
                     return true;
             return false;
         }},
        {"management-client", args(0, 0)},
        {"management-hold", args(0, 0)},
        {"management-query-remote", args(0, 0)},
        {"management-query-passwords", args(0, 0)},
        {"management-log-cache", numbers(1, 1)},
        {"nobind", args(0, 0)},
        {"float", args(0, 0)},
        {"resolv-retry", args(1, 1)},
        {"server-poll-timeout", numbers(1, 1)},
        {"persist-key", args(0, 0)},
        {"mute-replay-warnings", args(0, 0)},
        {"remote-cert-tls", oneOf({{"server"}})},
        {"comp-lzo", oneOf({{"no"}})},
        {"data-ciphers-fallback", args(1, 1)},
        {"auth-nocache", args(0, 0)},
        {"verify-x509-name", args(1, 2)},
        {"remote", args(1, 3)},
        {"proto", oneOf({{"udp"}, {"tcp-client"}, {"udp4"}, {"udp6"}, {"tcp4-client"}, {"tcp6-client"}})},
        {"fragment", numbers(1, 1)},
        {"explicit-exit-notify", numbers(0, 1)},
        // Tuning that the additional-line settings may carry.
        {"data-ciphers", args(1, 1)},
        {"cipher", args(1, 1)},
        {"auth", args(1, 1)},
        {"tun-mtu", numbers(1, 1)},
        {"mssfix", args(0, 2)},
        {"sndbuf", numbers(1, 1)},
        {"rcvbuf", numbers(1, 1)},
        {"keepalive", numbers(2, 2)},
        {"ping", numbers(1, 1)},
        {"ping-restart", numbers(1, 1)},
        {"ping-exit", numbers(1, 1)},
        {"connect-retry", numbers(1, 2)},
        {"connect-retry-max", numbers(1, 1)},
        {"connect-timeout", numbers(1, 1)},
        {"hand-window", numbers(1, 1)},
        {"tls-timeout", numbers(1, 1)},
        {"reneg-sec", numbers(1, 2)},
        {"reneg-bytes", numbers(1, 1)},
        {"tls-version-min", args(1, 2)},
        {"tls-cipher", args(1, 1)},
        {"tls-ciphersuites", args(1, 1)},
        {"persist-tun", args(0, 0)},
        {"mute", numbers(1, 1)},
        {"remote-random", args(0, 0)},
        {"fast-io", args(0, 0)},
        {"txqueuelen", numbers(1, 1)},
        {"block-ipv6", args(0, 0)},
        {"allow-compression", oneOf({{"no"}, {"asym"}})},
        {"pull-filter", args(2, 2)},
    };
    return table;
}

// Blocks whose lines are data, and the one whose lines are directives.
bool isDataBlock(const std::string& tag)
{
    // The tag "connection" is missing here because accepts() handles it before it asks; adding a
    // tag here lets its lines through unread.
    return tag == "ca" || tag == "key" || tag == "cert";
}

} // namespace

// Fills in the rundown file, the sockets and the log folder. The two script paths are not touched
// and keep the values the type gives them.
VELOpenVpnConfigPolicy VELOpenVpnConfigPolicy::forThisInstallation()
{
    VELOpenVpnConfigPolicy policy;
    policy.rundownFile = OmPaths::makerSupportFolder() + "/" + getSupportFolder() + "/admin/OmVpnRundown.txt";
    policy.managementSockets = {getManagementSocketPath(), getTcpManagementSocketPath()};
    policy.logFolder = getSystemLogFolder();
    return policy;
}

// All or nothing: the first refusal ends the check, and no line is removed or repaired. `refused`
// then tells what stopped it.
bool VELOpenVpnConfigPolicy::accepts(const std::string& text, std::string& refused) const
{
    std::vector<VELOpenVpnConfigEntry> entries;
    if (!readOpenVpnConfig(text, entries, refused))
        return false;
    // An unknown directive and a known one with wrong words are reported alike, by name only:
    // "script-security 3" gives "script-security". `words` must hold at least the directive.
    const auto allowed = [this, &refused](const Words& words) {
        const auto found = directives().find(words[0]);
        if (found != directives().end() && found->second(*this, words))
            return true;
        refused = words[0];
        return false;
    };
    for (const VELOpenVpnConfigEntry& entry : entries) {
        if (entry.block.empty()) {
            if (!allowed(entry.words))
                return false;
        } else if (entry.block == "connection") {
            // Lines of a connection block go through the same table as those outside, so nesting a
            // directive does not widen what it may say.
            for (const Words& words : entry.directives)
                if (!allowed(words))
                    return false;
        } else if (!isDataBlock(entry.block)) {
            // Reached for a tag that is neither "connection" nor a data block; the angle brackets
            // tell it from a refused directive.
            refused = "<" + entry.block + ">";
            return false;
        }
    }
    return true;
}
