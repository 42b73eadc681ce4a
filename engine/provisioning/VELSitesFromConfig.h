// VELSitesFromConfig: the site list and group list of the provisioning
// manager, and how a backend configuration replaces them.
//
// - A list is replaced only as a whole: a malformed site or group, or a
//   configuration missing either array, leaves BOTH lists as they were.
// - "DefaultSite" stays the user's (or an earlier) choice while the new list
//   still holds it; a vanished default is replaced by the backend's nearest
//   site, else its default site. "NearestSite" follows the backend while
//   the VPN is down, and a nearest site that vanished with the default.
// - Runs on the scheduler thread only; readers copy records out.
#pragma once

#include "ipc/VELSiteList.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <vector>

class IProvisioningSettings;

class VELSitesFromConfig {
public:
    explicit VELSitesFromConfig(std::shared_ptr<IProvisioningSettings> settings);

    // Returns true when the site list is non-empty afterwards. A "nearest-site"
    // or default "id" that is not a string refuses the whole configuration
    // before anything changes (false), without an error escaping.
    bool updateSitesFromConfig(const nlohmann::json& config, bool updateNearestSite);

    // Whether the last update installed new lists (both arrays present and
    // well-formed). A configuration whose lists were not installed must not
    // replace a stored one: the next start would load it and have no sites.
    bool listsReplaced() const { return m_listsReplaced; }

    const std::vector<VELSiteConfigPriv>& siteList() const { return m_sites; }
    const std::vector<VELSiteGroupPriv>& groupList() const { return m_groups; }
    VELSiteConfigPriv getSiteConfigById(const std::string& id) const;

private:
    bool update(const nlohmann::json& config, bool updateNearestSite);

    std::shared_ptr<IProvisioningSettings> m_settings;
    std::vector<VELSiteConfigPriv> m_sites;
    std::vector<VELSiteGroupPriv> m_groups;
    bool m_listsReplaced = false;
};
