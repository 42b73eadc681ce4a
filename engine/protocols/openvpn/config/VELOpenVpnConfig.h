// VELOpenVpnConfig: the complete openvpn configuration for one site, the
// state the OpenVPN protocol object keeps for it, and the gateway resolver it
// owns.
//
// The helper writes the text unchanged to openvpn's standard input ("--config
// stdin"), so everything is inline: certificates and the key, the resolved
// server addresses (each in a connection block of its own, so openvpn tries
// them in turn), the management directives that tie openvpn to this
// object's management server.
//
// The private key goes in encrypted under a pass phrase made for this one
// text (256 random bits). The pass phrase never leaves the process: it is
// handed to the management server, which answers openvpn's ">PASSWORD:" with
// it and wipes it when that openvpn has gone; our own copy is wiped at once.
// A text that could not be completed never replaces the previous one, nor its
// pass phrase.
//
// Runs on the scheduler thread, which it blocks while the gateway name
// resolves, in one-second waits that end when the VPN is no longer wanted.
#pragma once

#include "engine/protocols/dnscache/VELDnsCache.h"
#include "ipc/VELSiteList.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VELAllowedAddresses;

// What the text takes from the settings and the installation.
struct VELOpenVpnConfigSettings {
    int verb = 0;                                   // "OpenVpnVerb"; 0 or less writes 4
    std::vector<std::string> additionalConfigs;     // "AdditionalOpenVpnConfigs"
    std::vector<std::string> additionalUdpConfigs;  // "AdditionalOpenVpnUdpConfigs"
    std::vector<std::string> additionalTcpConfigs;  // "AdditionalOpenVpnTcpConfigs"
    bool routeUpSleepDisabled = true;               // "IsRouteUpSleepDisabled"
    bool peerIdEnabled = false;                     // the override, else the customization's
    std::string logFolder;                          // openvpn.log goes here
    std::string rundownFile;                        // the hook scripts' argument

    static VELOpenVpnConfigSettings fromSettingsManager();
};

// What the text asks of the engine around it. Every member must be set;
// withSettingsManager fills those that come from the settings.
struct VELOpenVpnConfigEnvironment {
    // The agent lets this protocol change the VPN now.
    std::function<bool()> operationsAllowed;
    // The agent is connecting or connected.
    std::function<bool()> vpnWanted;
    // Milliseconds since the host woke up, -1 when unknown.
    std::function<int64_t()> msecsSinceWakeUp;
    // The helper reports the packet-filter kill switch as enabled.
    std::function<bool()> killSwitchEnabled;
    // Runs the scheduler's due tasks once on this thread.
    std::function<void()> runDueTasks;
    // Pauses the scheduler thread before it resolves.
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<VELOpenVpnConfigSettings()> settings;
    std::function<std::string()> cas;
    // The client key as PEM, encrypted under the given pass phrase.
    std::function<std::string(const std::string& passphrase)> encryptedPrivateKey;
    std::function<std::string()> clientCertificate;
    std::function<std::string()> deviceId;
    std::function<std::string()> hardwareValue;
    // The management server's socket, and where its key pass phrase goes.
    std::function<std::string()> managementSocketPath;
    std::function<void(const std::string& passphrase)> setKeyPassphrase;
    // Stores the site id as "DefaultSite".
    std::function<void(const std::string& siteId)> storeDefaultSite;

    // Settings, certificates, key and "DefaultSite" through SettingsManager;
    // a real pause.
    void withSettingsManager();
};

class VELOpenVpnConfig {
public:
    // `udpAllowed`/`tcpAllowed`: which connection entries this protocol
    // object uses (the TCP-only object: TCP alone). Without a lookup factory
    // the host's resolver answers.
    VELOpenVpnConfig(bool udpAllowed, bool tcpAllowed, VELOpenVpnConfigEnvironment environment,
                     std::shared_ptr<VELAllowedAddresses> allowedAddresses,
                     OmHostLookup::Factory lookups = OmHostLookup::Factory());
    VELOpenVpnConfig(const VELOpenVpnConfig&) = delete;
    VELOpenVpnConfig& operator=(const VELOpenVpnConfig&) = delete;

    // Builds the text for `site` into configText. True: a new text, or the
    // current one while launching. False: configText is unchanged and the
    // log says why; among the reasons, another text begun while this one's
    // gateway resolved (from the due tasks it runs), which then stands.
    bool createOpenVpnConfig(const VELSiteConfigPriv& site);

    const std::string& configText() const { return m_configText; }
    void setLaunching(bool launching) { m_launching = launching; }
    bool isLaunching() const { return m_launching; }
    VELDnsCache& dnsCache() { return m_dnsCache; }

private:
    // The gateway's addresses, or false when the VPN was switched off meanwhile.
    bool resolveGateway(const VELSiteConfigPriv& site, std::vector<std::string>& addresses);

    const bool m_udpAllowed;
    const bool m_tcpAllowed;
    VELOpenVpnConfigEnvironment m_environment;
    std::shared_ptr<VELAllowedAddresses> m_allowedAddresses;
    VELDnsCache m_dnsCache;
    std::string m_configText;
    bool m_launching = false;
    // Counts the texts begun; a text whose number is no longer the last
    // was overtaken by another while its gateway resolved.
    uint64_t m_generation = 0;
};

// True for a host name openvpn may get on a line: letters, digits, '-' and
// '.', at most 253 characters, no empty label.
bool isPlainHostName(const std::string& name);
