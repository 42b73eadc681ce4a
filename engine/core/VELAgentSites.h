// VELAgentSites: the agent's current site and the client requests about
// sites and their flags.
//
// Contract:
// - Holds the current site: the record the VPN connects to, a copy of one
//   entry of the provisioned site list (an empty id means none). Selecting a
//   site stores its id in "DefaultSite", pushes the site list and, while the
//   VPN is connecting or connected, reconnects to the new site.
// - Automatic site selection follows the backend's suggested site
//   ("NearestSite"); a client choosing a site switches it off.
// - A flag image is downloaded only for a plain flag id, into the engine's
//   own cache; every client label waiting for the id gets the outcome once,
//   and a label stays registered while a retry is scheduled.
// Owned by the agent and called on its scheduler thread.
#pragma once

#include "ipc/VELSiteList.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IVELAgentHost;
class IVELAgentProvisioning;
class IVELServiceStateControl;
class IVELServiceStateProvider;
class SettingsManager;
class VELIpcEventSender;

class VELAgentSites {
public:
    VELAgentSites(SettingsManager& settings, IVELAgentProvisioning& provisioning, VELIpcEventSender& events,
                  IVELServiceStateProvider& state, IVELServiceStateControl& control, IVELAgentHost& host);
    VELAgentSites(const VELAgentSites&) = delete;
    VELAgentSites& operator=(const VELAgentSites&) = delete;

    const VELSiteConfigPriv& currentSite() const { return mCurrentSite; }
    void setCurrentSite(const VELSiteConfigPriv& site) { mCurrentSite = site; }

    // Client requests.
    void uiSetAutomaticSiteSelection(bool automatic);
    void uiSetCurrentSiteId(const std::string& siteId);
    void notifySiteList();
    void getSiteFlag(const std::string& flagId, const std::string& flagFilePath, bool forceDownload);

    // Makes the site current and reconnects to it while the VPN is active.
    void doSetCurrentSiteId(const std::string& siteId);
    // Makes the site current and pushes the site list; true when it differs
    // from the previous one. An empty id changes nothing.
    bool setCurrentSiteIdValueAndNotify(const std::string& siteId);
    // Picks the stored or suggested site when none is current yet.
    void ensureCurrentSite();

    // A flag download ended: tells the clients that asked, under their own
    // label for the image.
    void siteFlagDownloadFinished(const std::string& flagId, bool succeeded, bool retryScheduled,
                                  const std::vector<uint8_t>& flagData);
    // Where the engine keeps a downloaded flag image; never a client's path.
    static std::string siteFlagCachePath(const std::string& flagId);

private:
    void notifySiteFlagUpdated(const std::string& flagId, const std::string& flagFilePath, bool succeeded,
                               bool retryScheduled, const std::vector<uint8_t>& flagData);

    SettingsManager& mSettings;
    IVELAgentProvisioning& mProvisioning;
    VELIpcEventSender& mEvents;
    IVELServiceStateProvider& mState;
    IVELServiceStateControl& mControl;
    IVELAgentHost& mHost;

    VELSiteConfigPriv mCurrentSite;
    // The client labels of each flag download in flight.
    std::map<std::string, std::vector<std::string>> mPendingFlagLabels;
};
