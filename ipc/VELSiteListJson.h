// Site and group records and their JSON form ("sites" and "groups").
//
// Two readers use the form: the client reads the lists of the "site_list"
// event with every member optional, and the engine reads the backend's site
// list with members required. The engine writes the event's lists with
// writeSiteListJson, which carries only what a client needs for display and
// selection (no gateway, no OpenVPN settings, the display position in place
// of the position).
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

// OpenVPN ports of one "v2" entry: a TCP entry sets only tcpPort, a UDP entry
// udpPort and fragmentSize; any other protocol leaves all three 0.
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

// The lists of the object's "sites" / "groups" array; an empty pointer when the
// member is absent or not an array. With `required`, every member other than
// "flag-id", "vset" and "ui-location" must be present. Failures are
// exceptions: VELJsonException for a missing member, the library's type error
// for a wrong type; nothing is returned then.
VELSiteConfigList parseSitesFromJson(const nlohmann::json& object, bool required);
VELSiteGroupList parseSiteGroupsFromJson(const nlohmann::json& object, bool required);
// One record per object element of the array, in order; other elements are skipped.
VELSiteConfigList parseSiteConfigs(const nlohmann::json& array, bool required);
VELSiteGroupList parseSiteGroups(const nlohmann::json& array, bool required);

// Sets "sites" and "groups" of `object` (an object, or null which becomes one),
// replacing earlier values and leaving other members alone.
void writeSiteListJson(nlohmann::json& object, const std::vector<VELSiteConfigPriv>& sites,
                       const std::vector<VELSiteGroupPriv>& groups);

// The UI coordinate unless it is 0 (a NaN counts as not 0), else the position.
double getDisplayLatitude(const VELSiteConfigPriv& site);
double getDisplayLongitude(const VELSiteConfigPriv& site);
