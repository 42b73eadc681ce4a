// VELKillSwitchConfiguration: the kill switch's packet-filter rules, made
// from the allowed gateway addresses, the tunnel interface and three flags,
// loaded and enabled with a reference token of our own, and released again.
//
// Copies share one state (the helper keeps one process-wide instance; the
// reset and clean-up paths make fresh ones). The rules text is a format
// other tools read back: generate() writes it exactly, line by line.
//
// Addresses reach the text only in canonical form: setAllowedAddresses
// takes text the caller has checked with canonicalAddresses, which refuses
// anything that is not one IPv4 or IPv6 address, so no address can add a
// word or a line to the rules. The tunnel name is written only when it is a
// valid interface name.
//
// The host facts it reads (the service user, the primary interface, the
// interface list) and the rules file's place come through Environment, so
// the text can be checked without the host; the real one reads the host.
#pragma once

#include "platform/process/SystemTools.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct VELInterfaceEntry {
    std::string name;
    unsigned flags = 0;  // IFF_* of the entry
    int family = 0;      // AF_INET, AF_INET6 or another
    std::string address; // numeric, when the entry has one of the two families
};

class VELKillSwitchConfiguration {
public:
    struct Environment {
        std::function<std::string()> serviceUserName;
        std::function<std::string()> primaryInterface;
        // False when the list cannot be read.
        std::function<bool(std::vector<VELInterfaceEntry>&)> interfaces;
        std::function<std::string()> rulesFile;
        std::string nftProgram = OM::systemTools().nft;
    };
    static Environment hostEnvironment();

    VELKillSwitchConfiguration();
    explicit VELKillSwitchConfiguration(Environment environment);

    // Each address as inet_ntop writes it, or false (with the offending text
    // logged) when one is not an address.
    static bool canonicalAddresses(const std::vector<std::string>& addresses, std::set<std::string>& canonical);

    void setAllowedAddresses(std::set<std::string> addresses);
    void setVpnInterface(const std::string& name);
    void setAllowDnsBypass(bool allow);
    void setLoweredProtection(bool lowered);
    void setIkev2InUse(bool inUse);

    std::set<std::string> allowedAddresses() const;
    std::string vpnInterface() const;
    std::string enableToken() const;

    // The rules text; "" when it cannot be made.
    std::string generate() const;
    bool applyConfigAndEnable(const std::string& text);
    bool isEnabled() const;
    bool disableKillswitch(const std::string& callerToken);
    bool disableWithToken(const std::string& token);

    // The tunnel name the rules use when none is set: the IPsec interface
    // for IKEv2, else the first free name of openvpn's tun devices.
    std::string resolveIpsecInterface() const;
    std::string guessFreeInterface() const;

private:
    struct Private;
    bool isEnabledLocked() const;
    bool disableWithTokenLocked(const std::string& token);
    std::shared_ptr<Private> d;
};
