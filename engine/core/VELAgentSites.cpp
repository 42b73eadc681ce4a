// VELAgentSites: the current site, automatic site selection, the site-list
// event and flag images for the clients.
//
// The current site survives restarts through "DefaultSite". A flag image is
// downloaded into the engine's own cache under a name built from the checked
// flag id; the client's path is only its label for the image and is echoed
// back in the event, never written to.
#include "engine/core/VELAgentSites.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "common/VELStringUtil.h"
#include "engine/core/IVELAgentHost.h"
#include "engine/core/IVELAgentProvisioning.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/uiipc/VELIpcEventSender.h"
#include "platform/paths/OmPaths.h"

#include <algorithm>

namespace Keys = VELSettingsKeys;

namespace {

// Flag ids become part of a URL path and of a file name, so only a plain
// token is accepted: [A-Za-z0-9_-]{1,64}.
bool isValidFlagId(const std::string& flagId)
{
    if (flagId.empty() || flagId.size() > 64)
        return false;
    // Dots and slashes fail here, so an id cannot add a directory level: "../x" is rejected at its
    // first character.
    for (const char c : flagId) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Keeps references only, so the objects passed in must outlive this one.
VELAgentSites::VELAgentSites(SettingsManager& settings, IVELAgentProvisioning& provisioning, VELIpcEventSender& events,
                             IVELServiceStateProvider& state, IVELServiceStateControl& control, IVELAgentHost& host)
    : mSettings(settings), mProvisioning(provisioning), mEvents(events), mState(state), mControl(control), mHost(host)
{
}

// The site is switched first, and automatic selection is turned off even when the chosen site was
// already current. The extra service status goes out only if the mode really changed.
void VELAgentSites::uiSetCurrentSiteId(const std::string& siteId)
{
    OMLOG(OM::LogInfo) << "UI selected new site: " << siteId;
    doSetCurrentSiteId(siteId);
    if (mSettings.getBoolValue(Keys::kAutomaticSelectionEnabled, false)) {
        OMLOG(OM::LogInfo) << "Disabling automatic site selection due setCurrentSite";
        mSettings.setBoolValue(Keys::kAutomaticSelectionEnabled, false);
        mHost.notifyCurrentServiceStatus();
    }
}

void VELAgentSites::uiSetAutomaticSiteSelection(bool automatic)
{
    OMLOG(OM::LogInfo) << "Is enabled:" << yesNo(automatic);
    if (mSettings.getBoolValue(Keys::kAutomaticSelectionEnabled, false) == automatic)
        return;
    // Stored before the switch, because doSetCurrentSiteId may push the site list, and that list
    // reads the mode back from the settings.
    mSettings.setBoolValue(Keys::kAutomaticSelectionEnabled, automatic);
    const std::string suggested = mSettings.getStringValue(Keys::kNearestSite, std::string());
    // Only turning the mode on can move the site. Turning it off, or having no suggestion yet,
    // leaves the current site in place.
    if (automatic && !suggested.empty() && suggested != mCurrentSite.id) {
        OMLOG(OM::LogInfo) << "Automatic site selection enabled, changing from current site:" << mCurrentSite.id
                           << " to suggested site:" << suggested;
        doSetCurrentSiteId(suggested);
    }
    mHost.notifyCurrentServiceStatus();
}

void VELAgentSites::doSetCurrentSiteId(const std::string& siteId)
{
    OMLOG(OM::LogInfo) << "setting new current site: " << siteId;
    mHost.ensurePostStart();
    // False means an empty id or the site that was already current, so choosing the same site
    // again does not restart a running tunnel.
    if (!setCurrentSiteIdValueAndNotify(siteId)) {
        OMLOG(OM::LogInfo) << "same site";
        return;
    }
    if (!mState.isVpnConnectingOrConnected())
        return;
    // The current id comes from the provisioning lookup, not from the argument, so it is checked
    // again before a connection is started with it.
    if (mCurrentSite.id.empty()) {
        OMLOG(OM::LogError) << "no site selected";
        return;
    }
    OMLOG(OM::LogInfo) << "changing site";
    // Reached only with the VPN active, so a site picked while it is off is not added to the
    // recently used ones here.
    mSettings.addRecentlyUsedSite(mCurrentSite.id);
    mControl.startVpn();
}

bool VELAgentSites::setCurrentSiteIdValueAndNotify(const std::string& siteId)
{
    if (siteId.empty()) {
        OMLOG(OM::LogDebug) << "Cannot set empty site id";
        return false;
    }
    OMLOG(OM::LogDebug) << "set current site id:" << siteId;
    // Compared before the record is overwritten, since afterwards the old id is gone. With "a"
    // current, a request for "b" gives true and one for "a" gives false, yet both refresh the
    // record from provisioning and push the list.
    const bool changed = mCurrentSite.id.empty() || mCurrentSite.id != siteId;
    mCurrentSite = mProvisioning.getSiteConfigById(siteId);
    mSettings.setStringValue(Keys::kDefaultSite, mCurrentSite.id);
    notifySiteList();
    return changed;
}

// Goes straight to the setter and not through doSetCurrentSiteId, so filling in a default does not
// start or restart the VPN. If the default is empty too, the current site stays unset.
void VELAgentSites::ensureCurrentSite()
{
    if (!mCurrentSite.id.empty())
        return;
    const std::string siteId = mHost.getCurrentSiteIdOrDefault();
    OMLOG(OM::LogInfo) << "Current site not set yet, use default:" << siteId;
    setCurrentSiteIdValueAndNotify(siteId);
}

void VELAgentSites::notifySiteList()
{
    // Without clients nobody would receive the event, so the site and group lists are not
    // gathered.
    if (!mEvents.hasClients())
        return;
    VELSiteListValues values;
    values.sites = mProvisioning.siteList();
    values.groups = mProvisioning.siteGroups();
    values.currentSiteOrDefault = mHost.getCurrentSiteIdOrDefault();
    values.suggestedSite = mSettings.getStringValue(Keys::kNearestSite, std::string());
    values.automatic = mSettings.getBoolValue(Keys::kAutomaticSelectionEnabled, false);
    mEvents.sendSiteList(values);
}

// Does not check the id itself; getSiteFlag validates it before building the path. The id "de"
// gives SiteFlags/de.png below the credentials path.
std::string VELAgentSites::siteFlagCachePath(const std::string& flagId)
{
    return OmPaths::join(OmPaths::join(SettingsManager::credentialsPath(), "SiteFlags"), flagId + ".png");
}

void VELAgentSites::getSiteFlag(const std::string& flagId, const std::string& flagFilePath, bool forceDownload)
{
    OMLOG(OM::LogInfo) << "flagId:" << flagId << ", path:" << flagFilePath << ", force:" << yesNo(forceDownload);
    // Each failure in this method answers with no success, no retry and empty data, so the client
    // is not left waiting for a download that did not begin.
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
    // Remembers whether this call added the label, because a failed start may undo only its own
    // registration.
    const bool added = std::find(labels.begin(), labels.end(), flagFilePath) == labels.end();
    if (added)
        labels.push_back(flagFilePath);
    // The label is registered before the download is requested, so the outcome can find it. When
    // the request is accepted, the answer comes later through siteFlagDownloadFinished.
    if (mProvisioning.downloadSiteFlag(flagId, url, mProvisioning.userAgent(),
                                                      siteFlagCachePath(flagId), forceDownload))
        return;
    // The label was pushed last, so popping removes exactly that one. Labels from earlier requests
    // for the same flag keep waiting.
    if (added)
        labels.pop_back();
    // An id without labels must not stay in the map, because siteFlagDownloadFinished takes an
    // entry to mean that clients are waiting.
    if (labels.empty())
        mPendingFlagLabels.erase(flagId);
    notifySiteFlagUpdated(flagId, flagFilePath, false, false, {});
}

void VELAgentSites::siteFlagDownloadFinished(const std::string& flagId, bool succeeded, bool retryScheduled,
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
    // The labels were copied first because erasing the entry destroys its vector. The entry is
    // gone before clients are told, so a new request for the flag starts a fresh one.
    if (!retryScheduled)
        mPendingFlagLabels.erase(it);
    // Two clients that asked for one flag under different labels get two events with the same
    // image data, each carrying its own label.
    for (const auto& label : labels)
        notifySiteFlagUpdated(flagId, label, succeeded, retryScheduled, flagData);
}

void VELAgentSites::notifySiteFlagUpdated(const std::string& flagId, const std::string& flagFilePath, bool succeeded,
                                      bool retryScheduled, const std::vector<uint8_t>& flagData)
{
    mEvents.sendSiteFlag(flagId, flagFilePath, succeeded, retryScheduled, flagData);
}
