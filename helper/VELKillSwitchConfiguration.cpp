/*
 * Builds the kill switch's rules as pf text and drives the packet filter with them. Setters fill a
 * state that all copies of an object share under one mutex; generate() turns that state into text,
 * and applyConfigAndEnable() writes the text to a file, loads it and takes a reference token.
 * disableKillswitch() puts the default rules back and then releases tokens. The setters alone
 * change nothing in the filter: a new value counts only after the next generate() and apply.
 */
#include "helper/VELKillSwitchConfiguration.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELStringUtil.h"
#include "common/VELSystemUtil.h"
#include "helper/VELNetworkSetup.h"
#include "platform/pf/PacketFilter.h"
#include "platform/pf/PfRuleset.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// Openvpn's "dev tun" takes the first free tunN on this system.
constexpr const char* kTunnelPrefix = "tun";
// Stands in when the primary interface is not an IPsec one.
constexpr const char* kDefaultIpsecInterface = "ipsec0";
// The braces are pf list syntax and go into the text as they stand, as the value of a macro that
// the rules refer to.
constexpr const char* kCaptivePorts = "{ 80, 443, 1443, 8443, 22080 }";
constexpr const char* kIpsecPorts = "{ 500, 4500 }";

// Gives one entry for each item of getifaddrs, which lists an interface once per address, so the
// same name can come up several times. An item without an address keeps family 0 and an empty
// address. When the call fails there is no list to free.
bool hostInterfaces(std::vector<VELInterfaceEntry>& entries)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    for (ifaddrs* item = list; item; item = item->ifa_next) {
        VELInterfaceEntry entry;
        entry.name = item->ifa_name ? item->ifa_name : "";
        entry.flags = item->ifa_flags;
        if (item->ifa_addr) {
            entry.family = item->ifa_addr->sa_family;
            // Zeroed, so that a family other than the two below leaves an empty string.
            char text[INET6_ADDRSTRLEN] = {};
            if (entry.family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr, text, sizeof text);
            else if (entry.family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(item->ifa_addr)->sin6_addr, text, sizeof text);
            entry.address = text;
        }
        entries.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return true;
}

// Outside text in a log line: control characters shown as escapes, so a
// refused value cannot forge a line of its own.
std::string printable(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        // The quote and the backslash are escaped too, because the result is itself quoted. A
        // newline becomes \x0a. Going through unsigned char keeps bytes from 0x80 up out of the
        // control range, so UTF-8 text passes unchanged.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Exit code and output in one string, as in "1 pfctl: pf not enabled".
std::string runResult(const OM::PfResult& result)
{
    return std::to_string(result.exitCode) + " " + result.output;
}

} // namespace

// The state behind the shared pointer. A change made through one copy of the configuration is seen
// by the others, which is why the public methods that touch these fields take the mutex.
struct VELKillSwitchConfiguration::Private {
    explicit Private(Environment e) : environment(std::move(e)) {}

    // Fields in the order the kill switch documents them.
    std::set<std::string> allowedAddresses;
    // Empty means that generate() has to find a name itself.
    std::string vpnInterface;
    // The reference this state holds on the packet filter; empty when it holds none.
    std::string enableToken;
    bool allowDnsBypass = false;
    bool isLoweredProtection = false;
    bool isIkev2InUse = false;
    // The text of the last successful apply. It lets a repeated apply of the same rules be
    // skipped, and is emptied on disable so that the next one loads again.
    std::string lastAppliedConfig;

    // Has to stay above `filter`: members are initialized in the order of declaration, and the
    // filter's initializer reads nftProgram from here.
    Environment environment;
    OM::PacketFilter filter{OM::PacketFilter::kDefaultTable, environment.nftProgram};
    // The instance is shared by copies that may be used from several queues.
    mutable std::recursive_mutex mutex;
};

// The facts are wrapped in functions rather than read here, so each use asks the host afresh and a
// primary interface that changes later is noticed.
VELKillSwitchConfiguration::Environment VELKillSwitchConfiguration::hostEnvironment()
{
    Environment environment;
    environment.serviceUserName = [] { return getServiceUserName(); };
    environment.primaryInterface = [] { return VELNetworkSetup::getPrimaryInterface(); };
    environment.interfaces = hostInterfaces;
    environment.rulesFile = [] { return getUserSupportFolder() + "/admin/pfctl.conf"; };
    return environment;
}

VELKillSwitchConfiguration::VELKillSwitchConfiguration() : VELKillSwitchConfiguration(hostEnvironment()) {}

VELKillSwitchConfiguration::VELKillSwitchConfiguration(Environment environment)
    : d(std::make_shared<Private>(std::move(environment)))
{
}

bool VELKillSwitchConfiguration::canonicalAddresses(const std::vector<std::string>& addresses,
                                                    std::set<std::string>& canonical)
{
    std::set<std::string> result;
    for (const std::string& address : addresses) {
        unsigned char bytes[16];
        char text[INET6_ADDRSTRLEN] = {};
        int family = AF_INET;
        if (address.find('\0') == std::string::npos && inet_pton(AF_INET, address.c_str(), bytes) != 1) {
            family = AF_INET6;
            if (inet_pton(AF_INET6, address.c_str(), bytes) != 1)
                family = 0;
        }
        // The NUL is tested again because a string that skipped the parsing above still has family
        // AF_INET, and its `bytes` were never filled.
        if (address.find('\0') != std::string::npos || family == 0) {
            OM::Log(OM::LogError, "enableKillSwitch") << "Not an address: " << printable(address);
            return false;
        }
        inet_ntop(family, bytes, text, sizeof text);
        result.insert(text);
    }
    canonical = std::move(result);
    return true;
}

// Replaces the whole set; nothing is merged with the earlier addresses.
void VELKillSwitchConfiguration::setAllowedAddresses(std::set<std::string> addresses)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->allowedAddresses = std::move(addresses);
}

void VELKillSwitchConfiguration::setVpnInterface(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->vpnInterface = name;
}

void VELKillSwitchConfiguration::setAllowDnsBypass(bool allow)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->allowDnsBypass = allow;
}

void VELKillSwitchConfiguration::setLoweredProtection(bool lowered)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->isLoweredProtection = lowered;
}

void VELKillSwitchConfiguration::setIkev2InUse(bool inUse)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->isIkev2InUse = inUse;
}

std::set<std::string> VELKillSwitchConfiguration::allowedAddresses() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->allowedAddresses;
}

std::string VELKillSwitchConfiguration::vpnInterface() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->vpnInterface;
}

std::string VELKillSwitchConfiguration::enableToken() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->enableToken;
}

// Keeps the primary interface when its name begins with "ipsec" and otherwise falls back to the
// default: "ipsec1" stays, while "en0" or an empty name becomes "ipsec0".
std::string VELKillSwitchConfiguration::resolveIpsecInterface() const
{
    std::string name = d->environment.primaryInterface ? d->environment.primaryInterface() : std::string();
    if (name.rfind("ipsec", 0) != 0) {
        OM::Log(OM::LogDebug, "resolveIpsecInterface") << "Current primary interface name:" << name
                                                       << ", use default ipsec interface name instead";
        name = kDefaultIpsecInterface;
    }
    return name;
}

// Collects the tun names in use and returns the lowest number not among them: with tun0 and tun2
// present the answer is "tun1". The name is a guess, since another process may take it before the
// tunnel is opened. Returns an empty string when the list cannot be read or tun0 to tun99 are all
// taken.
std::string VELKillSwitchConfiguration::guessFreeInterface() const
{
    std::vector<VELInterfaceEntry> entries;
    if (!d->environment.interfaces || !d->environment.interfaces(entries)) {
        OM::Log(OM::LogWarning, "guessFreeInterface") << "Failed to get active interfaces";
        return {};
    }
    // A set, because an interface with several addresses is listed several times.
    std::set<std::string> reserved;
    for (const VELInterfaceEntry& entry : entries) {
        OM::Log(OM::LogDebug, "guessFreeInterface")
            << entry.name << "| running:" << yesNo(entry.flags & IFF_RUNNING) << "| up:" << yesNo(entry.flags & IFF_UP)
            << "| loopback:" << yesNo(entry.flags & IFF_LOOPBACK) << "| ipv4:" << yesNo(entry.family == AF_INET)
            << "| ipv6:" << yesNo(entry.family == AF_INET6) << "| p2p:" << yesNo(entry.flags & IFF_POINTOPOINT)
            << "| address:" << entry.address << "| promisc:" << yesNo(entry.flags & IFF_PROMISC)
            << "| flags:" << entry.flags;
        if (entry.name.rfind(kTunnelPrefix, 0) == 0)
            reserved.insert(entry.name);
    }
    std::string joined;
    for (const std::string& name : reserved)
        joined += (joined.empty() ? "" : ",") + name;
    OM::Log(OM::LogInfo, "guessFreeInterface") << "Reserved " << kTunnelPrefix << " interfaces:" << joined;
    for (int i = 0; i < 100; ++i) {
        const std::string name = kTunnelPrefix + std::to_string(i);
        if (!reserved.count(name))
            return name;
    }
    OM::Log(OM::LogWarning, "guessFreeInterface") << "Can't guess " << kTunnelPrefix;
    return {};
}

// Writes the rules from general to particular. In pf the last matching rule decides unless one
// says "quick", and none here does, so the two block lines must come first and the pass lines
// after them open the exceptions. An empty return means a bad name or address, and the caller must
// not load it.
std::string VELKillSwitchConfiguration::generate() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    std::string tunnel;
    // The tunnel name comes from one of three places: the name that was set, the IPsec interface
    // for IKEv2, or a guessed tun name. A set name wins even when the IKEv2 flag is on.
    if (!d->vpnInterface.empty()) {
        tunnel = d->vpnInterface;
        if (!OM::isValidInterfaceName(tunnel)) {
            OM::Log(OM::LogError, "generate") << "Not an interface name: " << printable(tunnel);
            return {};
        }
        OM::Log(OM::LogInfo, "generate") << "VPN interface:" << tunnel;
    } else if (d->isIkev2InUse) {
        tunnel = resolveIpsecInterface();
        OM::Log(OM::LogInfo, "generate") << "No active VPN interface given for IKEv2, use resolved interface:" << tunnel;
    } else {
        tunnel = guessFreeInterface();
        OM::Log(OM::LogInfo, "generate") << "No active VPN interface found. Guessing " << tunnel;
    }
    // Covers the names that came from the host. An empty name is let through here: the text is
    // still made, just without the tunnel rules at the end.
    if (!tunnel.empty() && !OM::isValidInterfaceName(tunnel)) {
        OM::Log(OM::LogError, "generate") << "Not an interface name: " << printable(tunnel);
        return {};
    }
    const std::string user = d->environment.serviceUserName ? d->environment.serviceUserName() : std::string();
    // Lowered protection opens DNS for every user even when the bypass flag is off. With neither
    // flag, port 53 is opened for the service user alone, and when that user is unknown no DNS
    // rule is written.
    const bool openDns = d->allowDnsBypass || d->isLoweredProtection;

    // The last, empty element becomes a blank line between the fixed head and the rules that vary.
    std::vector<std::string> lines = {"set block-policy drop", "set ruleset-optimization basic", "set skip on lo0",
                                      "block out all", "block in all", ""};
    for (const std::string& address : d->allowedAddresses) {
        // Only canonical addresses are ever stored, but the text is a
        // format others parse: never write anything else into it.
        unsigned char bytes[16];
        if (inet_pton(AF_INET, address.c_str(), bytes) != 1 && inet_pton(AF_INET6, address.c_str(), bytes) != 1) {
            OM::Log(OM::LogError, "generate") << "Not an address: " << printable(address);
            return {};
        }
        lines.push_back("pass out proto {tcp, udp} from any to \"" + address + "\"");
    }
    // DHCP leaves only from the client ports (68, 546), which only a
    // privileged process can bind: from any port, the server ports would be
    // a way out around the tunnel to any host for every user.
    lines.insert(lines.end(), {"# allow dhcp", "pass in proto udp from any port 67 to any port 68",
                               "pass out proto udp from any port 68 to any port 67", "# allow dhcpv6",
                               "pass in proto udp from any port 547 to any port 546",
                               "pass out proto udp from any port 546 to any port 547"});
    if (openDns) {
        lines.insert(lines.end(), {"# allow dns", "pass in proto udp from any to any port 53",
                                   "pass out proto {tcp, udp} from any to any port 53"});
    } else if (!user.empty()) {
        OM::Log(OM::LogDebug, "generate") << "allow dns from user:" << user;
        lines.insert(lines.end(), {"# allow dns from tavelo service", "pass in proto udp from any to any port 53 user " + user,
                                   "pass out proto {tcp, udp} from any to any port 53 user " + user});
    }
    lines.push_back(std::string("captivePorts = \"") + kCaptivePorts + "\"");
    // Follows the same pattern as DNS, but looks at lowered protection alone: allowDnsBypass does
    // not open these ports to every user.
    if (d->isLoweredProtection) {
        lines.insert(lines.end(), {"# allow temporarily http and https for captive portal",
                                   "pass out proto tcp from any to any port $captivePorts"});
    } else if (!user.empty()) {
        OM::Log(OM::LogDebug, "generate") << "allow http etc from user:" << user;
        lines.insert(lines.end(), {"# allow http and https from tavelo service",
                                   "pass out proto tcp from any to any port $captivePorts user " + user});
    }
    // IKEv2 carries its key exchange over UDP and its payload as ESP, so both are passed in each
    // direction. These rules name no host, unlike the gateway rules above.
    if (d->isIkev2InUse) {
        lines.insert(lines.end(), {"# allow ikev2", std::string("ipsecPorts = \"") + kIpsecPorts + "\"",
                                   "pass out proto esp from any to any", "pass in proto esp from any to any",
                                   "pass out proto udp from any to any port $ipsecPorts",
                                   "pass in proto udp from any to any port $ipsecPorts"});
    }
    // Only outgoing traffic needs a rule: pf keeps state for a pass rule, so replies come back in
    // through the tunnel despite "block in all".
    if (!tunnel.empty())
        lines.insert(lines.end(), {"# allow vpn", "vpn = " + tunnel, "pass out on $vpn all"});

    std::string text;
    // Newlines go between lines and not after the last one. applyConfigAndEnable() adds the final
    // newline in the file, while the text it remembers for comparison stays without it.
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

bool VELKillSwitchConfiguration::isEnabled() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return isEnabledLocked();
}

// The caller must hold the mutex. Enabled means that our own token is still in the filter's list
// of references, not merely that the filter is on.
bool VELKillSwitchConfiguration::isEnabledLocked() const
{
    // Needed before the search below, because find() with an empty token would match every
    // listing.
    if (d->enableToken.empty())
        return false;
    const OM::PfResult listed = d->filter.references();
    // A listing that cannot be read counts as not enabled, so the next apply goes through the
    // whole sequence.
    if (listed.exitCode != 0) {
        OM::Log(OM::LogWarning, "isEnabled") << "Failed with err:" << listed.exitCode;
        return false;
    }
    return listed.output.find(d->enableToken) != std::string::npos;
}

// Writes the text to the rules file, loads that file and makes sure a reference is held, in this
// order, so that the filter is not switched on before the new rules are in it. A step that fails
// skips those after it and the answer is false.
bool VELKillSwitchConfiguration::applyConfigAndEnable(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    OM::Log(OM::LogInfo, "applyConfigAndEnable") << "applyConfigAndEnable";
    // Both conditions are needed: the same text proves nothing if the reference has gone in the
    // meantime, and a held reference may belong to older rules.
    if (isEnabledLocked() && text == d->lastAppliedConfig) {
        OM::Log(OM::LogInfo, "applyConfigAndEnable") << "killswitch config already correct";
        return true;
    }
    bool ok = false;
    const std::string path = d->environment.rulesFile ? d->environment.rulesFile() : std::string();
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!folder.empty())
        mktree(folder);
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text << "\n";
        // Closed before the check, because buffered data may reach the disk only now and a full
        // disk would show up here. The loader also has to find the complete file.
        file.close();
        ok = !path.empty() && file.good();
    }
    if (!ok) {
        OM::Log(OM::LogError, "applyConfigAndEnable") << "Failed to write " << path;
    } else {
        const OM::PfResult loaded = d->filter.loadRulesFile(path);
        if (loaded.exitCode != 0) {
            OM::Log(OM::LogError, "applyConfigAndEnable") << "failed with code:" << runResult(loaded);
            // Changed rules under a held reference need no second enable: the token stays the
            // same, and one release is still enough to give it back.
            ok = false;
        } else if (isEnabledLocked()) {
            OM::Log(OM::LogInfo, "enablePacketFilter") << "Packet filter already enabled with token:" << d->enableToken;
        } else {
            OM::Log(OM::LogInfo, "enablePacketFilter") << "enable packet filter";
            const OM::PfResult enabled = d->filter.enable();
            if (enabled.exitCode != 0) {
                OM::Log(OM::LogWarning, "enablePacketFilter") << "failed with code:" << runResult(enabled);
                d->enableToken.clear();
                ok = false;
            } else {
                // Takes the last word of the first line that contains "Token : ", so "Token :
                // 12345" gives "12345". A line that ends in a space gives an empty word, and the
                // search goes on.
                std::string token;
                std::istringstream lines(enabled.output);
                for (std::string line; std::getline(lines, line);) {
                    if (line.find("Token : ") == std::string::npos)
                        continue;
                    const std::string last = line.substr(line.rfind(' ') + 1);
                    if (!last.empty()) {
                        token = last;
                        break;
                    }
                }
                // An enable without a readable token counts as a failure, since the token is what
                // a later release has to name.
                if (token.empty()) {
                    OM::Log(OM::LogWarning, "enablePacketFilter") << "could not find packet filter enable token";
                    ok = false;
                } else {
                    OM::Log(OM::LogInfo, "enablePacketFilter") << "new packet filter enable token:" << token;
                    d->enableToken = token;
                }
            }
        }
    }
    OM::Log(OM::LogInfo, "applyConfigAndEnable") << "ok:" << ok;
    // Remembered only on success, so new rules that failed to load are tried again on the next
    // call.
    if (ok)
        d->lastAppliedConfig = text;
    return ok;
}

// Releases just the given token and restores no rules. The stored enableToken stays as it is, even
// when the same value is passed in.
bool VELKillSwitchConfiguration::disableWithToken(const std::string& token)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return disableWithTokenLocked(token);
}

// The caller must hold the mutex. A filter that is not enabled counts as released, because there
// is no reference left to give back.
bool VELKillSwitchConfiguration::disableWithTokenLocked(const std::string& token)
{
    const OM::PfResult released = d->filter.release(token);
    if (released.exitCode == 0 || released.output.find("pfctl: pf not enabled") != std::string::npos)
        return true;
    OM::Log(OM::LogWarning, "disableWithToken") << "failed with err:" << runResult(released);
    return false;
}

// Puts the default rules back first and releases references afterwards, as the filter may stay on
// for other holders and must not keep our blocks. A failed restore is logged and does not change
// the answer. With no token on either side nothing is run and the answer is true.
bool VELKillSwitchConfiguration::disableKillswitch(const std::string& callerToken)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    OM::Log(OM::LogInfo, "disableKillswitch") << "disable ks";
    if (!callerToken.empty() || !d->enableToken.empty()) {
        OM::Log(OM::LogInfo, "disableKillswitch") << "Restore default packet filter config";
        const OM::PfResult restored = d->filter.restoreDefault();
        if (restored.exitCode != 0 && restored.output.find("pfctl: pf not enabled") == std::string::npos)
            OM::Log(OM::LogWarning, "disableKillswitch")
                << "restore default packet filter config failed with err:" << runResult(restored);
    }
    bool result = true;
    // A caller's token equal to our own is left to the branch below, so it is not released twice.
    // With caller token "7" and own token "9" both are released; with "9" and "9" there is one
    // release.
    if (!callerToken.empty() && callerToken != d->enableToken) {
        OM::Log(OM::LogInfo, "disableKillswitch") << "Disabling pfct with client provided token:" << callerToken;
        result = disableWithTokenLocked(callerToken);
    }
    if (!d->enableToken.empty()) {
        OM::Log(OM::LogInfo, "disableKillswitch") << "Disabling pfct with own token:" << d->enableToken;
        if (disableWithTokenLocked(d->enableToken)) {
            d->enableToken.clear();
            result = true;
        } else {
            result = false;
        }
    }
    // The default rules may be back even when our token could not be released. Without this, a
    // later apply of the same text would find the token listed and skip the load.
    d->lastAppliedConfig.clear();
    return result;
}
