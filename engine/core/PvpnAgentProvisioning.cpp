// PvpnAgent: what the provisioning manager reports (request results, backend
// messages, the health check) turned into agent actions and client events,
// the clients' acknowledgements of backend messages, the periodic
// certificate-renewal check and the client's server configuration.
//
// The manager calls from scheduler tasks, so all of this runs on the
// scheduler thread. A backend message that arrives while no client is
// connected waits in one slot (a newer one replaces it) until a client says
// it is ready for "backend_message". A client acknowledges a message by its
// id, which is stored as a settings key: only ids of messages the engine
// handed on in this run are taken.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/VELAgentPrivate.h"

#include <algorithm>

namespace Keys = VELSettingsKeys;

namespace {
const char* const kNotReady = "Not yet ready for provisioning updates";
}

void PvpnAgent::provisioningUpdate(PvpnError error, int requestType, int httpStatus, const std::string& requestId,
                                   const std::string& reasonTitle, const std::string& reason)
{
    if (!mReadyForProvisioningUpdates) {
        OMLOG(OM::LogWarning) << kNotReady;
        return;
    }
    if (mShuttingDown) {
        OMLOG(OM::LogInfo) << "Ignore on shutdown";
        return;
    }
    {
        OM::Log record(OM::LogDebug, __func__);
        record << "req type:" << requestType;
        if (!requestId.empty())
            record << ", req id:" << requestId;
    }
    if (error != PvpnErrorNone) {
        OMLOG(OM::LogDebug) << "reason title:" << reasonTitle << ", reason:" << reason;
        handleProvisioningError(error, requestType, httpStatus, requestId);
        return;
    }

    d->stopCaptivePortalCheck();
    if (mBackendConnectionLost) {
        notifyConnectionRestored();
        mBackendConnectionLost = false;
    }
    IVELAgentProvisioning& provisioning = *mCollaborators.provisioning;
    switch (requestType) {
    case RequestCredentials:
        provisioning.createStatusRequest(std::string(), false);
        OMLOG(OM::LogDebug) << "credentialsRequestCompleted";
        provisioning.updateServerConfig(std::string(), 0);
        break;
    case RequestClientStatus: {
        mEvents.sendVpnStatusChanged(vpnStateWireValue(vpnState()), mSites.currentSite().id);
        sendStatisticsUpdate();
        if (!requestId.empty() && hasClients()) {
            OMLOG(OM::LogDebug) << "notifyServerRequestSuccess";
            mEvents.sendServerRequestCompleted(requestId, 0, 0);
        }
        if (!isVpnConnected()) {
            OMLOG(OM::LogDebug) << "refreshIfNeeded";
            provisioning.downloadConfigIfNeeded(false);
        }
        break;
    }
    case RequestConfiguration:
        handleSiteListUpdated();
        updateAvailableVpnProtocols();
        break;
    default:
        break;
    }
}

void PvpnAgent::handleProvisioningError(PvpnError error, int requestType, int httpStatus, const std::string& requestId)
{
    if (requestType == RequestClientStatus && !requestId.empty())
        notifyServerRequestFailure(requestId, error, httpStatus);
    if (requestType == RequestProtectionLogData) {
        OMLOG(OM::LogInfo) << "Ignore protection log data request errors";
        return;
    }
    if (error == PvpnErrorNoConnection)
        mBackendConnectionLost = true;
    if (error == PvpnErrorTls) {
        // A TLS failure is most often a captive portal answering for the
        // backend; the check reports instead of a bare error.
        checkCaptivePortalIfNeeded(1);
        return;
    }
    // Only a failed configuration load says whether a site list is left.
    if (error == PvpnErrorHttpStatus)
        mEvents.sendError(error, mCollaborators.provisioning->hasSiteList());
    else
        mEvents.sendError(error);
}

void PvpnAgent::handleSiteListUpdated()
{
    if (!isVpnConnected()) {
        notifySiteList();
        return;
    }
    const VELSiteConfigPriv updated = mCollaborators.provisioning->getSiteConfigById(mSites.currentSite().id);
    if (!updated.id.empty() && updated.revId == mSites.currentSite().revId) {
        notifySiteList();
        return;
    }
    handleSiteConfigChangeWhileConnected();
}

void PvpnAgent::handleSiteConfigChangeWhileConnected()
{
    OMLOG(OM::LogInfo) << "site config changed, requires reconnect";
    if (!isVpnConnected()) {
        OMLOG(OM::LogWarning) << "Not connected, ignore";
        notifySiteList();
        return;
    }
    VELSiteConfigPriv site = mCollaborators.provisioning->getSiteConfigById(mSites.currentSite().id);
    if (site.id.empty()) {
        OMLOG(OM::LogInfo) << "current site not available anymore, change to new default site";
        const std::string defaultSite = mSettings.getStringValue(Keys::kDefaultSite, std::string());
        site = mCollaborators.provisioning->getSiteConfigById(defaultSite);
        OMLOG(OM::LogInfo) << "Old site:" << mSites.currentSite().id << ", new default site:" << site.id;
        if (site.id.empty())
            OMLOG(OM::LogWarning) << "current site removed and no new site to connect!";
    }
    mSites.setCurrentSite(site);
    notifySiteList();
    if (!mSites.currentSite().id.empty())
        startVpn();
    else
        uiDisconnectVpn();
}

void PvpnAgent::onMOTDOrBackendAPIFailWithTextExplanation(const std::string& messageId, const std::string& reason,
                                                          const std::string& title, const std::string& message,
                                                          const std::string& url, const std::string& urlText)
{
    OMLOG(OM::LogInfo) << "reason:" << reason << ", title:" << title << ", message:" << message << ", url:" << url
                       << ", url text:" << urlText;
    if (mReadyForProvisioningUpdates && !messageId.empty() && !isKnownBackendMessageId(messageId)) {
        mKnownBackendMessageIds.push_back(messageId);
        if (mKnownBackendMessageIds.size() > kKnownBackendMessageIds)
            mKnownBackendMessageIds.pop_front();
    }
    mBackendMessages.onBackendMessage({messageId, reason, title, message, url, urlText}, mReadyForProvisioningUpdates);
}

void PvpnAgent::uiReadyForEvent(const std::string& userId, const std::string& eventName)
{
    OMLOG(OM::LogDebug) << "userId:" << userId << " eventName:" << eventName;
    mBackendMessages.onClientReadyForEvent(eventName, mReadyForProvisioningUpdates);
}

bool PvpnAgent::isKnownBackendMessageId(const std::string& messageId) const
{
    return std::find(mKnownBackendMessageIds.begin(), mKnownBackendMessageIds.end(), messageId) !=
           mKnownBackendMessageIds.end();
}

// The id becomes a settings key, so only the id of a message this engine
// handed on is taken: never one of the engine's own keys, nor a name the
// client made up.
bool PvpnAgent::acceptsBackendMessageAcknowledgement(const std::string& messageId) const
{
    if (messageId.empty())
        return false;
    if (!isKnownBackendMessageId(messageId)) {
        OMLOG(OM::LogWarning) << "Not a backend message of this engine, nothing stored";
        return false;
    }
    return true;
}

void PvpnAgent::acknowledgeBackendMessageAsSeen(const std::string& messageId)
{
    OMLOG(OM::LogInfo) << "backend message show for id:" << messageId;
    if (acceptsBackendMessageAcknowledgement(messageId))
        mSettings.storeCurrentTime(messageId);
}

void PvpnAgent::systemNotificationShownForBackendMessage(const std::string& messageId)
{
    OMLOG(OM::LogInfo) << "system nofication for backend message show for id:" << messageId;
    if (acceptsBackendMessageAcknowledgement(messageId))
        mSettings.storeSystemNotificationTime(messageId);
}

void PvpnAgent::onConnectionHealthCheckRequestCompleted(bool healthy)
{
    OMLOG(OM::LogInfo) << "healthy:" << (healthy ? "yes" : "no");
    if (!mReadyForProvisioningUpdates) {
        OMLOG(OM::LogWarning) << kNotReady;
        return;
    }
    mHealthCheckState = healthy ? 4 : 3;
    if (!isVpnConnected() || mShuttingDown || mManuallyTurnedOff || !mSettings.isOpenVpnPeerIdEnabled())
        return;
    if (!healthy) {
        OMLOG(OM::LogInfo) << "Restart VPN due health check failure!";
        setVpnState(kVpnStateConnecting);
        restoreDnsSettings();
        currentVpnProtocol().restartVpn();
    } else if (!mSettings.useKillSwitchByDefault()) {
        changeDnsSettings();
    } else {
        mCollaborators.killswitch->handleConnectedStateBlocking(true);
    }
}

void PvpnAgent::checkCertRenewal()
{
    const int64_t nowSecs = mScheduler->now() / 1000000;
    const int64_t last = mSettings.getLongLongValue(Keys::kCertRenewalCheckTime);
    // Unsigned on purpose: a stored time in the future counts as long ago.
    const uint64_t elapsed = static_cast<uint64_t>(nowSecs - last);
    if (elapsed <= static_cast<uint64_t>(kCertRenewalCheckIntervalSecs)) {
        OMLOG(OM::LogDebug) << "No enough since last check, secs:" << elapsed;
        return;
    }
    OMLOG(OM::LogDebug) << "Enough time since last check, secs:" << elapsed;
    mSettings.setLongLongValue(Keys::kCertRenewalCheckTime, nowSecs);
    mCollaborators.provisioning->doCertRenewal();
}

void PvpnAgent::setServerConfiguration(const std::string& backendUrl, const std::string& backendCaPem)
{
    OMLOG(OM::LogDebug) << "setting server configuration";
    VELClientInitializationParams params;
    params.backendUrlFromClient = backendUrl;
    params.backendCaPemFromClient = backendCaPem;
    if (!d->handlePostStart(params))
        OM::Log(OM::LogWarning, "ensurePostStart") << "postStart failed";
}

// The manager names the protection-log client by its record; the answers go
// to that user's connections only.
void PvpnAgent::protectionLogConfigResponse(ProtLogClientInfo client, const std::vector<uint8_t>& reply)
{
    if (!mReadyForProvisioningUpdates) {
        OMLOG(OM::LogWarning) << kNotReady;
        return;
    }
    mProtectionSettings.protectionLogConfigResponse(client.userAccountId, reply);
}

void PvpnAgent::protectionLogDataResponse(ProtLogClientInfo client, const std::vector<uint8_t>& reply)
{
    if (!mReadyForProvisioningUpdates) {
        OMLOG(OM::LogWarning) << kNotReady;
        return;
    }
    mProtectionSettings.protectionLogDataResponse(client.userAccountId, reply);
}
