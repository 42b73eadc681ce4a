/*
 * Turns the "sites" and "groups" arrays into records and writes such records back for clients. The
 * two FromJson functions find the array and pass it to parseSiteConfigs or parseSiteGroups, which
 * make a record from each object element; for a site, parseSite fills the record and parsePort
 * judges its OpenVPN entries. `required` travels unchanged down to the JSON getters. No exception
 * is caught on the way, so one bad member gives up the whole list. Writing does not mirror
 * reading: a site written and read again has lost its DNS name and ports.
 */
#include "ipc/VELSiteListJson.h"

#include "common/Log.h"
#include "ipc/VELJsonGetters.h"

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

// Ports openvpn can be told on a remote line.
bool isUsablePort(int port)
{
    return port >= 1 && port <= 65535;
}

// The entry's port set; false when openvpn could not use it (a protocol
// other than "tcp" or "udp", or a port outside 1 to 65535): written out it
// would become "remote <address> 0 tcp" or carry a port no socket has.
bool parsePort(const json& entry, bool required, const std::string& siteId, VELSiteOpenVpnPort& port)
{
    // Some configurations name the protocol member "prot"; "proto" wins when
    // both are there, and a missing protocol is reported as "proto".
    const bool olderName = entry.is_object() && !entry.contains("proto") && entry.contains("prot");
    const std::string proto = getJsonString(entry, olderName ? "prot" : "proto", required);
    // Exact, case-sensitive names.
    if (proto == "tcp") {
        port.tcpPort = getJsonInt(entry, "port", required);
    } else if (proto == "udp") {
        port.udpPort = getJsonInt(entry, "port", required);
        // Looked up when present because the fragment size may be missing even with `required`; it
        // then stays 0.
        if (entry.is_object() && entry.contains("fragment"))
            port.fragmentSize = getJsonInt(entry, "fragment", required);
    } else {
        OMLOG(OM::LogWarning) << "OpenVPN entry of site " << siteId << " dropped: unknown protocol";
        return false;
    }
    // Takes the port from the field the branch above has just filled. A "udp" entry with port
    // 70000 gets this far and is dropped by the range test.
    const int number = proto == "tcp" ? port.tcpPort : port.udpPort;
    if (!isUsablePort(number)) {
        OMLOG(OM::LogWarning) << "OpenVPN entry of site " << siteId << " dropped: port " << number
                              << " out of range";
        return false;
    }
    return true;
}

// `usable` turns false for a site whose every OpenVPN entry was dropped:
// there is nothing it could be connected with.
VELSiteConfigPriv parseSite(const json& object, bool required, bool& usable)
{
    VELSiteConfigPriv site;
    site.id = getJsonString(object, "id", required);
    site.name = getJsonString(object, "name", required);
    site.revId = getJsonString(object, "rev-id", required);
    site.dns = getJsonString(object, "dns", required);
    site.continent = getJsonString(object, "continent", required);
    site.country = getJsonString(object, "country", required);
    site.latitude = getJsonDouble(object, "latitude", required);
    site.longitude = getJsonDouble(object, "longitude", required);
    site.groupId = getJsonString(object, "group", required);
    // Tested first so that a missing flag does not throw when `required` is set; the flag id then
    // stays empty.
    if (object.contains("flag-id"))
        site.flagId = getJsonString(object, "flag-id", required);
    site.displayNameShort = getJsonString(object, "display-name-short", required);
    site.displayNameLong = getJsonString(object, "display-name-long", required);
    site.displayNameLine1 = getJsonString(object, "display-name-line1", required);
    site.displayNameLine2 = getJsonString(object, "display-name-line2", required);

    site.openVpnExtraConfig.clear();
    const auto vset = object.find("vset");
    if (vset != object.end() && vset->is_object()) {
        const auto v2 = vset->find("v2");
        if (v2 != vset->end() && v2->is_array()) {
            for (const auto& entry : *v2) {
                // Set before the entry is judged, so the text is there even when that entry is
                // dropped. An empty "v2" array never gets here and leaves it empty.
                site.openVpnExtraConfig = kVELSiteOpenVpnExtraConfig;
                // A new record for each entry, so a UDP entry's fragment size cannot carry over
                // into the next one.
                VELSiteOpenVpnPort port;
                if (parsePort(entry, required, site.id, port))
                    site.openVpnPorts.push_back(port);
            }
            // An empty array lost nothing and counts as usable. Ports 0 and 443 leave one entry
            // and the site stays; ports 0 and 70000 leave none and the site goes. Without a "v2"
            // array the caller's initial true stands.
            usable = v2->empty() || !site.openVpnPorts.empty();
        }
    }

    const auto uiLocation = object.find("ui-location");
    // Without this member both UI coordinates stay 0, which the display getters take as "use the
    // position".
    if (uiLocation != object.end()) {
        site.uiLatitude = getJsonDouble(*uiLocation, "latitude", required);
        site.uiLongitude = getJsonDouble(*uiLocation, "longitude", required);
    }
    return site;
}

} // namespace

VELSiteConfigList parseSitesFromJson(const json& object, bool required)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find("sites");
    // Null means the list was not sent; an empty array passes on and gives an empty list, so a
    // caller can tell the two apart.
    if (it == object.end() || !it->is_array())
        return nullptr;
    return parseSiteConfigs(*it, required);
}

VELSiteGroupList parseSiteGroupsFromJson(const json& object, bool required)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find("groups");
    if (it == object.end() || !it->is_array())
        return nullptr;
    return parseSiteGroups(*it, required);
}

VELSiteConfigList parseSiteConfigs(const json& array, bool required)
{
    // Called directly with something other than an array, this answers an empty list, where
    // parseSitesFromJson answers null.
    auto sites = std::make_shared<std::vector<VELSiteConfigPriv>>();
    if (!array.is_array())
        return sites;
    for (const auto& element : array) {
        if (!element.is_object())
            continue;
        // Reset for each element, since parseSite leaves it alone when the site has no "v2" array.
        bool usable = true;
        VELSiteConfigPriv site = parseSite(element, required, usable);
        if (!usable) {
            // Left out of the list, so it cannot be chosen.
            OMLOG(OM::LogWarning) << "Site " << site.id << " left out: none of its OpenVPN entries is usable";
            continue;
        }
        sites->push_back(std::move(site));
    }
    return sites;
}

VELSiteGroupList parseSiteGroups(const json& array, bool required)
{
    auto groups = std::make_shared<std::vector<VELSiteGroupPriv>>();
    if (!array.is_array())
        return groups;
    for (const auto& element : array) {
        if (!element.is_object())
            continue;
        VELSiteGroupPriv group;
        // Both members of a group follow `required`; there is no optional one as with a site's
        // flag.
        group.groupId = getJsonString(element, "group", required);
        group.displayName = getJsonString(element, "display-name", required);
        groups->push_back(std::move(group));
    }
    return groups;
}

void writeSiteListJson(json& object, const std::vector<VELSiteConfigPriv>& sites,
                       const std::vector<VELSiteGroupPriv>& groups)
{
    json siteArray = json::array();
    for (const auto& site : sites) {
        // The library makes an object, not an array, from a braced list of pairs that start with a
        // string. The display position is written under the plain names, so longitude 25.0 with UI
        // longitude 24.9 goes out as 24.9 and is read back as the position itself.
        siteArray.push_back({
            {"id", site.id},
            {"group", site.groupId},
            {"display-name-short", site.displayNameShort},
            {"display-name-long", site.displayNameLong},
            {"display-name-line1", site.displayNameLine1},
            {"display-name-line2", site.displayNameLine2},
            {"latitude", getDisplayLatitude(site)},
            {"longitude", getDisplayLongitude(site)},
            {"flag-id", site.flagId},
            {"rev-id", site.revId},
        });
    }
    json groupArray = json::array();
    for (const auto& group : groups)
        groupArray.push_back({{"group", group.groupId}, {"display-name", group.displayName}});
    // Both arrays are complete before the target is touched.
    object["sites"] = std::move(siteArray);
    object["groups"] = std::move(groupArray);
}
