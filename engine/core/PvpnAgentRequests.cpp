// PvpnAgent: the client requests that drive the VPN itself (initialization,
// connect, disconnect, status polls, protocol choice, status and saves).
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/VELAgentPrivate.h"

#include <optional>

// Turns client requests into VPN actions. Connect, disconnect and protocol change first record
// what the user wants in mManuallyTurnedOff and rememberVpnWanted, then act; changing the protocol
// of an active VPN is a full disconnect followed by a connect. Initialization runs the set-up,
// tells the client about sites and status, and may start the VPN itself. Status polls are
// throttled by stored time points, and the backend's answers come back through provisioningUpdate.
// Both uiInit and uiConnectVpn run ensurePostStart before they ask the provisioning manager for
// sites.
void PvpnAgent::uiConnectVpn(const std::string& requestedSiteId)
{
    if (mShuttingDown) {
        OMLOG(OM::LogInfo) << "Ignore, shutting down";
        return;
    }
    OMLOG(OM::LogInfo) << "uiConnectVpn" << requestedSiteId;
    ensurePostStart();
    resetAutoRetries();
    mManuallyTurnedOff = false;
    rememberVpnWanted(true);
    OM::Log(OM::LogDebug, "handleUiConnectVpn") << "handleUiConnectVpn";
    // handleSuccessfulVpnConnect uses up this flag to schedule a health check, so clearing it
    // keeps a request left from an earlier connection from firing after this one.
    d->mCheckHealthAfterConnect = false;
    d->mConsecutiveError113Count = 0;
    d->handleUiConnectVpn();

    std::string siteId = requestedSiteId;
    // An empty id means the current or default site. Only an id the client named is added to the
    // recently used sites.
    if (siteId.empty()) {
        siteId = d->getCurrentSiteIdOrDefault();
    } else {
        OMLOG(OM::LogDebug) << "Using client provided site id:" << siteId;
        mSettings.addRecentlyUsedSite(siteId);
    }

    const VELVpnState state = vpnState();
    if (state == kVpnStateConnected || state == kVpnStateConnecting) {
        if (!mSites.currentSite().id.empty() && mSites.currentSite().id == siteId) {
            OMLOG(OM::LogInfo) << "same site";
            return;
        }
        mSites.setCurrentSite(mCollaborators.provisioning->getSiteConfigById(siteId));
        if (mSites.currentSite().id.empty()) {
            OMLOG(OM::LogError) << "no site selected";
            return;
        }
        OMLOG(OM::LogInfo) << "change site while active, new site:" << mSites.currentSite().id;
        startVpn();
    } else if (state == kVpnStateOff || state == kVpnStateNotStarted) {
        OMLOG(OM::LogInfo) << "connect to " << siteId;
        // The site is set before the state, because setVpnState sends the current site's id with
        // the status event. Entering the connecting state also prepares the kill switch, so that
        // happens before startVpn.
        mSites.setCurrentSite(mCollaborators.provisioning->getSiteConfigById(siteId));
        setVpnState(kVpnStateConnecting);
        startVpn();
    } else {
        // What is left, such as kVpnStateError, is answered with an error and starts nothing.
        notifyError(kErrorConnectInErrorState);
    }
}

void PvpnAgent::uiDisconnectVpn()
{
    OMLOG(OM::LogInfo) << "uiDisconnectVpn";
    // While this flag is set, a failed health check does not restart the VPN; uiConnectVpn clears
    // it again.
    mManuallyTurnedOff = true;
    rememberVpnWanted(false);
    d->mCheckHealthAfterConnect = false;
    d->handleUiDisconnectVpn();
    resetAutoRetries();
    disconnectVpn();
}

void PvpnAgent::uiSetVpnProtocol(int protocolValue)
{
    OMLOG(OM::LogInfo) << "ui vpn protocol:" << protocolValue;
    // Values 1 to 4 pass. A 5 is refused with a warning, while 0, negative values and the current
    // type are ignored silently.
    if (protocolValue > 4) {
        OM::Log(OM::LogWarning, "convertVpnProtocolToServiceSideValue") << "Cannot convert protocol value";
        return;
    }
    if (protocolValue <= 0 || protocolValue == mProtocols.currentType())
        return;
    if (!isVpnConnectingOrConnected()) {
        mProtocols.setCurrentType(protocolValue);
        mSettings.setIntValue(VELSettingsKeys::kVpnProtocol, protocolValue);
        notifyCurrentServiceStatus();
        return;
    }
    OMLOG(OM::LogInfo) << "Protocol changed while VPN is active, disconnect current protocol";
    // The disconnect comes before the type changes, so it still acts on the protocol that is
    // running. It also marks the VPN as turned off by the user, which the connect at the end
    // reverts.
    uiDisconnectVpn();
    mProtocols.setCurrentType(protocolValue);
    mSettings.setIntValue(VELSettingsKeys::kVpnProtocol, protocolValue);
    notifyCurrentServiceStatus();
    OMLOG(OM::LogInfo) << "Connect new protocol";
    uiConnectVpn(mSites.currentSite().id);
}

// A failed set-up is only logged and the caller carries on, so callers that depend on the result
// have to check for themselves, as uiInit does with isReady.
void PvpnAgent::ensurePostStart(const VELClientInitializationParams& params)
{
    if (!d->handlePostStart(params))
        OM::Log(OM::LogWarning, "ensurePostStart") << "postStart failed";
}

void PvpnAgent::ensurePostStart()
{
    ensurePostStart(VELClientInitializationParams());
}

void PvpnAgent::clearVpnStoppedStateIfAllowed()
{
    OMLOG(OM::LogDebug) << "clearVpnStoppedStateIfAllowed";
    if (!mManuallyTurnedOff)
        return;
    // Another client may have turned the VPN off on purpose; only a lone
    // client may undo that by starting.
    if (mCollaborators.events->clientCount() < 2)
        mManuallyTurnedOff = false;
    else
        OMLOG(OM::LogDebug) << "Clear not allowed due multiple connected clients";
}

void PvpnAgent::uiInit(const UiInitInfo& info)
{
    OMLOG(OM::LogInfo) << "vpn state:" << vpnStateWireValue(vpnState());
    VELClientInitializationParams params;
    params.appUserAgent = info.appUserAgent;
    params.currentLanguage = info.currentLanguage;
    params.backendUrlFromClient = info.backendUrlFromClient;
    params.backendCaPemFromClient = info.backendCaPemFromClient;
    // Read before the set-up, which makes its own credentials request. If this call is the one
    // that sets up, the value is false and no second request follows.
    const bool wasSetUp = mCollaborators.provisioning->isReady();
    ensurePostStart(params);
    if (mShuttingDown)
        return;
    // The set-up made its credentials request only once, maybe to a backend
    // that failed it; this client may have named another backend since, and
    // without credentials no configuration (no site list) ever comes.
    if (wasSetUp && mCollaborators.provisioning->isReady() &&
        mCollaborators.provisioning->credentialsState() != IVELAgentProvisioning::kCredentialsReady) {
        OMLOG(OM::LogInfo) << "new credentials request";
        mCollaborators.provisioning->createCredentialsRequest();
    }
    notifyCurrentServiceStatus();

    // Without sites there is nothing to start, and the status push waits
    // for the site list.
    bool skipStatusPush = false;
    if (mCollaborators.provisioning->siteList().empty()) {
        OMLOG(OM::LogInfo) << "missing site list";
        skipStatusPush = true;
    } else {
        // Events reach only the clients registered when they are sent: a
        // client that registers after the list arrived hears it now, or it
        // would show no sites until the list changes.
        notifySiteList();
        const bool autoConnect =
            mSettings.getBoolValue(VELSettingsKeys::kLaunchAtStartup, false) && d->mIsInHouseClient;
        // Auto-start needs an idle VPN plus either the launch setting with an in-house client or a
        // pending resume. The stopped mark is cleared beforehand where allowed, and the result of
        // doVpnAutoStart decides whether the status push below is left out.
        if ((isVpnOff() || isVpnNotStarted()) && (autoConnect || d->mResumePending)) {
            clearVpnStoppedStateIfAllowed();
            resetAutoRetries();
            skipStatusPush = doVpnAutoStart();
        }
    }
    if (!skipStatusPush)
        mEvents.sendVpnStatusChanged(vpnStateWireValue(vpnState()), mSites.currentSite().id);

    OMLOG(OM::LogDebug) << "uiInitialized";
    mCollaborators.provisioning->updateServerConfigIfNeeded();
    checkCertRenewal();
}

// The request id is left empty, so provisioningUpdate sends no completion event for it; clients
// see the outcome as a status change. Returns false on shutdown, which uiGetStatus takes as not
// sent.
bool PvpnAgent::requestClientStatusFromBackend(bool force)
{
    if (mShuttingDown)
        return false;
    OMLOG(OM::LogInfo) << "request client status from backend";
    return mCollaborators.provisioning->createStatusRequest(std::string(), force);
}

void PvpnAgent::uiGetStatus(bool periodic, bool foreground)
{
    if (!periodic) {
        OMLOG(OM::LogDebug) << "get client status";
        requestClientStatusFromBackend(false);
        return;
    }
    OMLOG(OM::LogDebug) << "get client status periodically, is at fg:" << (foreground ? "yes" : "no");
    // A reference, so the assignment below updates the matching member. Foreground and background
    // polls are throttled separately and do not use up each other's interval.
    int64_t& last = foreground ? mLastForegroundStatusRequest : mLastBackgroundStatusRequest;
    const int64_t intervalMs = foreground ? kForegroundStatusIntervalMs : kBackgroundStatusIntervalMs;
    const int64_t now = mScheduler->now();
    const int64_t elapsedMs = (now - last) / 1000;
    // A time point in the future means the clock went back: poll again.
    if (last > now || elapsedMs >= intervalMs) {
        // The time is stored only when a request was made, so a refused attempt does not delay the
        // next poll.
        if (requestClientStatusFromBackend(false))
            last = now;
        return;
    }
    OMLOG(OM::LogDebug) << "client status query ignored as too frequent, " << elapsedMs
                        << " millisecs since last attempt";
}

void PvpnAgent::uiGetStatusWithResult(const std::string& requestId)
{
    if (mShuttingDown)
        return;
    OMLOG(OM::LogDebug) << "get client status, req id:" << requestId;
    const int64_t now = mScheduler->now();
    const int64_t elapsed = now - mLastStatusRequestWithResult;
    // Times are in microseconds and 0 means no request yet. The refused range is what truncates to
    // 0 to 20 whole seconds: 20999999 is still too early, 21000000 passes. A clock set back by a
    // second or more passes too, or the client could be locked out until the old time is reached
    // again.
    if (mLastStatusRequestWithResult == 0 || elapsed < -999999 || elapsed > 20999999) {
        mLastStatusRequestWithResult = now;
        mCollaborators.provisioning->createStatusRequest(requestId, false);
        return;
    }
    OMLOG(OM::LogWarning) << "Client status requested too frequently, secs since last:" << elapsed / 1000000;
    // The client waits for an answer to its id, so a throttled request is answered with a failure
    // instead of being dropped.
    notifyServerRequestFailure(requestId, kErrorRequestTooFrequent, 0);
}

int PvpnAgent::getProtocolStatus(int protocol, VELProtocolStatusRecord& status)
{
    // Clients use their own protocol numbers, so the value is converted before the lookup. Without
    // a matching object, status is left untouched; otherwise it is filled even if the result is an
    // error.
    IVELVpnProtocolBase* object = mProtocols.find(VELIpcEventSender::convertVpnProtocolToServiceSideValue(protocol));
    if (!object)
        return kErrorNoProtocolForStatus;
    VELProtocolStatus protocolStatus;
    const int result = object->getProtocolStatus(protocolStatus);
    status.requiresUserInteractionToSaveConfig = protocolStatus.mRequiresUserInteractionToSaveConfig;
    return result;
}

void PvpnAgent::saveProtocolConfiguration(int protocolId)
{
    // The answer carries the client's own id; no object of the id answers 134.
    mEvents.answerSaveProtocolConfiguration(protocolId, [this](int type) -> std::optional<int> {
        IVELVpnProtocolBase* object = mProtocols.find(type);
        if (!object)
            return std::nullopt;
        mSites.ensureCurrentSite();
        return object->saveProtocolConfiguration(mSites.currentSite(),
                                             mCollaborators.provisioning->ipsecCertificateCommonName());
    });
}
