// Site and group records: what the engine knows of each VPN site and site
// group. Plain records, shared by the engine, the protocols and the clients;
// their JSON forms ("sites" and "groups") are in VELSiteListJson.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

// OpenVPN ports of one "v2" entry: a TCP entry sets only tcpPort, a UDP entry
// udpPort and fragmentSize. The reader keeps only entries of those two
// protocols with a port from 1 to 65535.
struct VELSiteOpenVpnPort {
    int udpPort = 0;
    int tcpPort = 0;
    int fragmentSize = 0;

    bool operator==(const VELSiteOpenVpnPort& other) const
    {
        return udpPort == other.udpPort && tcpPort == other.tcpPort && fragmentSize == other.fragmentSize;
    }
};

struct VELSiteConfigPriv {
    std::string id;
    std::string name;
    std::string dns;
    std::string continent;
    std::string country;
    // "data-ciphers-fallback AES-128-CBC" once the site has a "v2" entry.
    std::string openVpnExtraConfig;
    std::string revId;
    std::string groupId;
    std::string flagId;
    std::string displayNameShort;
    std::string displayNameLong;
    std::string displayNameLine1;
    std::string displayNameLine2;
    double latitude = 0.0;
    double longitude = 0.0;
    // Where the GUI draws the site when it differs from the position; 0 = same.
    double uiLatitude = 0.0;
    double uiLongitude = 0.0;
    std::vector<VELSiteOpenVpnPort> openVpnPorts;
};

struct VELSiteGroupPriv {
    std::string groupId;
    std::string displayName;
};

using VELSiteConfigList = std::shared_ptr<std::vector<VELSiteConfigPriv>>;
using VELSiteGroupList = std::shared_ptr<std::vector<VELSiteGroupPriv>>;

extern const char* const kVELSiteOpenVpnExtraConfig;

// The UI coordinate unless it is 0 (a NaN counts as not 0), else the position.
double getDisplayLatitude(const VELSiteConfigPriv& site);
double getDisplayLongitude(const VELSiteConfigPriv& site);
