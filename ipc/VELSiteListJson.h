// The JSON form of the site and group records ("sites" and "groups").
//
// Two readers use the form: the client reads the lists of the "site_list"
// event with every member optional, and the engine reads the backend's site
// list with members required. The engine writes the event's lists with
// writeSiteListJson, which carries only what a client needs for display and
// selection (no gateway, no OpenVPN settings, the display position in place
// of the position).
#pragma once

#include "ipc/VELSiteList.h"

#include <nlohmann/json_fwd.hpp>

// The lists of the object's "sites" / "groups" array; an empty pointer when the
// member is absent or not an array. With `required`, every member other than
// "flag-id", "vset" and "ui-location" must be present. Failures are
// exceptions: VELJsonException for a missing member, the library's type error
// for a wrong type; nothing is returned then.
//
// An OpenVPN entry ("vset" / "v2") that openvpn could not use (a protocol
// other than "tcp" or "udp", a port outside 1 to 65535) is dropped with a
// log line naming the site; a site whose every entry was dropped is left out
// of the list, so it cannot be chosen. Everything else stays as sent.
VELSiteConfigList parseSitesFromJson(const nlohmann::json& object, bool required);
VELSiteGroupList parseSiteGroupsFromJson(const nlohmann::json& object, bool required);
// One record per object element of the array, in order; other elements are skipped.
VELSiteConfigList parseSiteConfigs(const nlohmann::json& array, bool required);
VELSiteGroupList parseSiteGroups(const nlohmann::json& array, bool required);

// Sets "sites" and "groups" of `object` (an object, or null which becomes one),
// replacing earlier values and leaving other members alone.
void writeSiteListJson(nlohmann::json& object, const std::vector<VELSiteConfigPriv>& sites,
                       const std::vector<VELSiteGroupPriv>& groups);
