// PvpnAgent: the current site, automatic site selection, the site-list event
// and flag images for the clients.
//
// The current site survives restarts through "DefaultSite". A flag image is
// downloaded into the engine's own cache under a name built from the checked
// flag id; the client's path is only its label for the image and is echoed
// back in the event, never written to.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/VELAgentPrivate.h"
#include "platform/paths/OmPaths.h"

#include <algorithm>

namespace Keys = VELSettingsKeys;

namespace {

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

// Flag ids become part of a URL path and of a file name, so only a plain
// token is accepted: [A-Za-z0-9_-]{1,64}.
bool isValidFlagId(const std::string& flagId)
{
    // The length limit is inclusive: 64 characters pass, 65 do not.
    if (flagId.empty() || flagId.size() > 64)
        return false;
    // Dots and slashes are outside the set, so an id such as "../de" is refused and cannot leave
    // the flag directory. The explicit ranges do not depend on the locale, as isalnum would.
    for (const char c : flagId) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Choosing a site by hand ends automatic selection, even when the chosen site is already the
// current one.
void PvpnAgent::uiSetCurrentSiteId(const std::string& siteId)
{
    OMLOG(OM::LogInfo) << "UI selected new site: " << siteId;
    doSetCurrentSiteId(siteId);
    if (mSettings.getBoolValue(Keys::kAutomaticSelectionEnabled, false)) {
        OMLOG(OM::LogInfo) << "Disabling automatic site selection due setCurrentSite";
        mSettings.setBoolValue(Keys::kAutomaticSelectionEnabled, false);
        notifyCurrentServiceStatus();
    }
}

void PvpnAgent::uiSetAutomaticSiteSelection(bool automatic)
{
    OMLOG(OM::LogInfo) << "Is enabled:" << yesNo(automatic);
    if (mSettings.getBoolValue(Keys::kAutomaticSelectionEnabled, false) == automatic)
        return;
    // Stored before the site changes, so the site list sent by doSetCurrentSiteId already carries
    // the new mode.
    mSettings.setBoolValue(Keys::kAutomaticSelectionEnabled, automatic);
    const std::string suggested = mSettings.getStringValue(Keys::kNearestSite, std::string());
    if (automatic && !suggested.empty() && suggested != mCurrentSite.id) {
        OMLOG(OM::LogInfo) << "Automatic site selection enabled, changing from current site:" << mCurrentSite.id
                           << " to suggested site:" << suggested;
        // Calls doSetCurrentSiteId and not uiSetCurrentSiteId, which would switch automatic
        // selection straight off again.
        doSetCurrentSiteId(suggested);
    }
    notifyCurrentServiceStatus();
}

// Restarts the VPN only if the site really changed and the VPN is connecting or connected. When it
// is off, the choice is just stored for the next connect.
void PvpnAgent::doSetCurrentSiteId(const std::string& siteId)
{
    OMLOG(OM::LogInfo) << "setting new current site: " << siteId;
    ensurePostStart();
    if (!setCurrentSiteIdValueAndNotify(siteId)) {
        OMLOG(OM::LogInfo) << "same site";
        return;
    }
    if (!isVpnConnectingOrConnected())
        return;
    if (mCurrentSite.id.empty()) {
        OMLOG(OM::LogError) << "no site selected";
        return;
    }
    OMLOG(OM::LogInfo) << "changing site";
    mSettings.addRecentlyUsedSite(mCurrentSite.id);
    startVpn();
}

bool PvpnAgent::setCurrentSiteIdValueAndNotify(const std::string& siteId)
{
    if (siteId.empty()) {
        OMLOG(OM::LogDebug) << "Cannot set empty site id";
        return false;
    }
    OMLOG(OM::LogDebug) << "set current site id:" << siteId;
    // Compared before mCurrentSite is overwritten. Having no current site counts as a change. The
    // configuration is fetched again even for the same id, so a newer revision of the site is
    // picked up.
    const bool changed = mCurrentSite.id.empty() || mCurrentSite.id != siteId;
    mCurrentSite = mCollaborators.provisioning->getSiteConfigById(siteId);
    mSettings.setStringValue(Keys::kDefaultSite, mCurrentSite.id);
    notifySiteList();
    return changed;
}

// Goes through the normal setter, so filling in the default also stores it and sends the site
// list. A site already set is left alone.
void PvpnAgent::ensureCurrentSite()
{
    if (!mCurrentSite.id.empty())
        return;
    const std::string siteId = d->getCurrentSiteIdOrDefault();
    OMLOG(OM::LogInfo) << "Current site not set yet, use default:" << siteId;
    setCurrentSiteIdValueAndNotify(siteId);
}

void PvpnAgent::notifySiteList()
{
    // Nothing is queued for later; a client that registers afterwards gets the list from uiInit.
    if (!hasClients())
        return;
    VELSiteListValues values;
    values.sites = mCollaborators.provisioning->siteList();
    values.groups = mCollaborators.provisioning->siteGroups();
    values.currentSiteOrDefault = d->getCurrentSiteIdOrDefault();
    values.suggestedSite = mSettings.getStringValue(Keys::kNearestSite, std::string());
    values.automatic = mSettings.getBoolValue(Keys::kAutomaticSelectionEnabled, false);
    mEvents.sendSiteList(values);
}

// The id "de" gives SiteFlags/de.png below the credentials path. The id is not checked here, so
// callers must pass one that isValidFlagId accepted.
std::string PvpnAgent::siteFlagCachePath(const std::string& flagId)
{
    return OmPaths::join(OmPaths::join(SettingsManager::credentialsPath(), "SiteFlags"), flagId + ".png");
}

// Every refusal is answered at once with a failed event. Otherwise the label is kept in
// mPendingFlagLabels until siteFlagDownloadFinished reports the outcome. Labels are grouped by
// flag id, so several clients can wait for the same flag.
void PvpnAgent::getSiteFlag(const std::string& flagId, const std::string& flagFilePath, bool forceDownload)
{
    OMLOG(OM::LogInfo) << "flagId:" << flagId << ", path:" << flagFilePath << ", force:" << yesNo(forceDownload);
    if (!isValidFlagId(flagId)) {
        OMLOG(OM::LogWarning) << "Invalid flag id, not downloaded";
        notifySiteFlagUpdated(flagId, flagFilePath, false, false, {});
        return;
    }
    const std::string apiAddress = mSettings.getApiAddress();
    if (apiAddress.empty()) {
        OMLOG(OM::LogWarning) << "API address not available yet, cannot download flag";
        notifySiteFlagUpdated(flagId, flagFilePath, false, false, {});
        return;
    }
    const std::string url = apiAddress + "/vel-data/0/flags/globe/0/128x128/" + flagId + ".png";
    // One entry per label, so a client that asks again is answered once.
    auto& labels = mPendingFlagLabels[flagId];
    const bool added = std::find(labels.begin(), labels.end(), flagFilePath) == labels.end();
    if (added)
        labels.push_back(flagFilePath);
    if (mCollaborators.provisioning->downloadSiteFlag(flagId, url, mCollaborators.provisioning->userAgent(),
                                                      siteFlagCachePath(flagId), forceDownload))
        return;
    // Takes back only the label this call added, which is the last one. With "a" waiting and "b"
    // added, a failed start leaves "a" in place; a label that was there before belongs to an
    // earlier request and stays.
    if (added)
        labels.pop_back();
    // An empty entry would look like a waiting client to siteFlagDownloadFinished. The labels
    // reference is invalid after the erase.
    if (labels.empty())
        mPendingFlagLabels.erase(flagId);
    notifySiteFlagUpdated(flagId, flagFilePath, false, false, {});
}

void PvpnAgent::siteFlagDownloadFinished(const std::string& flagId, bool succeeded, bool retryScheduled,
                                         const std::vector<uint8_t>& flagData)
{
    const auto it = mPendingFlagLabels.find(flagId);
    if (it == mPendingFlagLabels.end()) {
        OMLOG(OM::LogDebug) << "No client waits for flag:" << flagId;
        return;
    }
    // While a retry is scheduled the clients stay registered for the final
    // outcome as well.
    const std::vector<std::string> labels = it->second;
    // The loop below runs over a copy of the labels, so erasing the entry first does not affect
    // it. A failure with a retry scheduled keeps the entry, so each label gets one event now and
    // another when the retry reports.
    if (!retryScheduled)
        mPendingFlagLabels.erase(it);
    for (const auto& label : labels)
        notifySiteFlagUpdated(flagId, label, succeeded, retryScheduled, flagData);
}

void PvpnAgent::notifySiteFlagUpdated(const std::string& flagId, const std::string& flagFilePath, bool succeeded,
                                      bool retryScheduled, const std::vector<uint8_t>& flagData)
{
    mEvents.sendSiteFlag(flagId, flagFilePath, succeeded, retryScheduled, flagData);
}
