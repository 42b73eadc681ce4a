/*
 * Applies a backend configuration to the site and group lists and then brings the stored default
 * and nearest site into line with them. The type checks come first, then both arrays are parsed
 * into temporaries, and the lists are swapped in only if both succeeded. The default site is
 * settled next, because the nearest-site step needs to know whether a default was removed. JSON
 * errors raised by the early checks end the update in the public wrapper, before any setting is
 * written.
 */
#include "engine/provisioning/VELSitesFromConfig.h"

#include "common/Log.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "ipc/VELJsonException.h"
#include "ipc/VELSiteListJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {
const char kDefaultSite[] = "DefaultSite";
const char kNearestSite[] = "NearestSite";
const char kAutomaticSelection[] = "AutomaticSelectionEnabled";
const char kLogName[] = "updateSitesFromConfig";

// A member that must be a string when present; a wrong type raises the
// library's type error.
std::string optionalString(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? std::string() : it->get<std::string>();
}
// Returns a copy, or a default-constructed record when nothing matches; update() recognizes the
// latter by its empty id.
VELSiteConfigPriv findSite(const std::vector<VELSiteConfigPriv>& sites, const std::string& id)
{
    const auto it = std::find_if(sites.begin(), sites.end(), [&](const VELSiteConfigPriv& s) { return s.id == id; });
    return it == sites.end() ? VELSiteConfigPriv() : *it;
}
} // namespace

VELSitesFromConfig::VELSitesFromConfig(std::shared_ptr<IProvisioningSettings> settings) : m_settings(std::move(settings)) {}

VELSiteConfigPriv VELSitesFromConfig::getSiteConfigById(const std::string& id) const
{
    return findSite(m_sites, id);
}

bool VELSitesFromConfig::updateSitesFromConfig(const nlohmann::json& config, bool updateNearestSite)
{
    // Cleared before parsing so that a refused configuration cannot leave the previous update's
    // true behind.
    m_listsReplaced = false;
    try {
        return update(config, updateNearestSite);
    } catch (const nlohmann::json::exception& error) {
        OM::Log(OM::LogError, kLogName) << "Malformed site selection in config:" << error.what();
        return false;
    }
}

bool VELSitesFromConfig::update(const nlohmann::json& config, bool updateNearestSite)
{
    const bool isObject = config.is_object();

    std::string nearestFromConfig;
    if (isObject) {
        const auto selection = config.find("auto-selection");
        if (selection != config.end() && selection->is_object())
            nearestFromConfig = optionalString(*selection, "nearest-site");
        // Checked before anything changes, so a malformed default id cannot
        // leave new lists behind without the default that goes with them.
        const auto defaultSite = config.find("default");
        // The result is dropped on purpose: the call is made for the type error it raises when
        // "id" is not a string.
        if (defaultSite != config.end() && defaultSite->is_object())
            optionalString(*defaultSite, "id");
    }

    VELSiteConfigList newSites;
    try {
        newSites = parseSitesFromJson(config, true);
        if (!newSites)
            OM::Log(OM::LogWarning, kLogName) << "No sites in config";
    } catch (const std::exception&) {
        // The getter's text names a member of backend data; the fact is enough.
        OM::Log(OM::LogError, kLogName) << "Failed to parse sitelist";
        // Parse errors stop here and count like a missing array, so the default-site handling
        // below still runs, against the lists already held.
        newSites.reset();
    }

    const std::string oldDefault = m_settings->stringValue(kDefaultSite, std::string());

    VELSiteGroupList newGroups;
    try {
        newGroups = parseSiteGroupsFromJson(config, true);
        if (!newGroups)
            OM::Log(OM::LogWarning, kLogName) << "No groups in config";
    } catch (const std::exception&) {
        OM::Log(OM::LogError, kLogName) << "Failed to parse sitegroups";
        newGroups.reset();
    }

    if (newSites && newGroups) {
        m_sites = std::move(*newSites);
        m_groups = std::move(*newGroups);
        m_listsReplaced = true;
    }

    std::string removedDefault;
    // m_sites is the new list if it was installed, otherwise the kept one. Example: the default is
    // "fra" and the new list holds "ams" and "lon"; the lookup gives an empty id, so "fra" is
    // removed and remembered.
    if (!oldDefault.empty() && findSite(m_sites, oldDefault).id.empty()) {
        OM::Log(OM::LogInfo, kLogName) << "current site not available anymore, change to new default site";
        removedDefault = oldDefault;
        m_settings->removeValue(kDefaultSite);
    }

    // True both when no default was ever stored and when it was removed just above; removedDefault
    // tells the two apart.
    if (m_settings->stringValue(kDefaultSite, std::string()).empty()) {
        std::string newDefault;
        const auto defaultSite = isObject ? config.find("default") : config.end();
        if (!nearestFromConfig.empty()) {
            // Automatic selection is switched on only when there was no default before. In the
            // "fra" example with nearest site "ams", the default becomes "ams" but the user's
            // automatic setting is left alone.
            if (removedDefault.empty()) {
                OM::Log(OM::LogInfo, kLogName) << "Enabling automatic site selection";
                m_settings->setBoolValue(kAutomaticSelection, true);
            }
            newDefault = nearestFromConfig;
        } else if (isObject && defaultSite != config.end() && defaultSite->is_object()) {
            // Cannot raise a type error here, as the same member passed the check at the top.
            newDefault = optionalString(*defaultSite, "id");
        } else {
            OM::Log(OM::LogWarning, kLogName) << "Default site missing from config!";
        }
        OM::Log(OM::LogInfo, kLogName) << "New default site:" << newDefault;
        // May store an empty string when the configuration names no site; the next update reads
        // that as no default and tries again.
        m_settings->setStringValue(kDefaultSite, newDefault);
    }

    if (updateNearestSite) {
        OM::Log(OM::LogDebug, kLogName) << "Set nearest site:" << nearestFromConfig;
        // Written even when empty, so a configuration without a nearest site clears the stored
        // one.
        m_settings->setStringValue(kNearestSite, nearestFromConfig);
    } else if (!removedDefault.empty() && m_settings->stringValue(kNearestSite, std::string()) == removedDefault) {
        OM::Log(OM::LogDebug, kLogName) << "Change nearest site because old was removed, old:" << removedDefault
                                        << ", new:" << nearestFromConfig;
        // With updateNearestSite false, a stored nearest site changes only if it equals the
        // removed default: "fra" becomes "ams", while "lon" would stay.
        m_settings->setStringValue(kNearestSite, nearestFromConfig);
    }

    // Kept lists count too, so true does not prove that this configuration was installed;
    // listsReplaced() tells that.
    return !m_sites.empty();
}
