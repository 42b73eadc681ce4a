#include "ipc/VELSiteListJson.h"

#include "ipc/VELJsonGetters.h"

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

VELSiteOpenVpnPort parsePort(const json& entry, bool required)
{
    VELSiteOpenVpnPort port;
    // Some configurations name the protocol member "prot"; "proto" wins when
    // both are there, and a missing protocol is reported as "proto".
    const bool olderName = entry.is_object() && !entry.contains("proto") && entry.contains("prot");
    const std::string proto = getJsonString(entry, olderName ? "prot" : "proto", required);
    // Exact, case-sensitive names: anything else is kept as an all-zero entry
    // so the list still mirrors the backend's entries one to one.
    if (proto == "tcp") {
        port.tcpPort = getJsonInt(entry, "port", required);
    } else if (proto == "udp") {
        port.udpPort = getJsonInt(entry, "port", required);
        if (entry.is_object() && entry.contains("fragment"))
            port.fragmentSize = getJsonInt(entry, "fragment", required);
    }
    return port;
}

VELSiteConfigPriv parseSite(const json& object, bool required)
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
                site.openVpnExtraConfig = kVELSiteOpenVpnExtraConfig;
                site.openVpnPorts.push_back(parsePort(entry, required));
            }
        }
    }

    const auto uiLocation = object.find("ui-location");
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
    auto sites = std::make_shared<std::vector<VELSiteConfigPriv>>();
    if (!array.is_array())
        return sites;
    for (const auto& element : array) {
        if (element.is_object())
            sites->push_back(parseSite(element, required));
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
    object["sites"] = std::move(siteArray);
    object["groups"] = std::move(groupArray);
}
