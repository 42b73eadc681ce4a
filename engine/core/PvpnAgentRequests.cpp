// PvpnAgent: the client requests that drive the VPN itself (connect,
// disconnect, protocol choice).
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/VELAgentPrivate.h"

void PvpnAgent::uiConnectVpn(const std::string& requestedSiteId)
{
    if (mShuttingDown) {
        OMLOG(OM::LogInfo) << "Ignore, shutting down";
        return;
    }
    OMLOG(OM::LogInfo) << "uiConnectVpn" << requestedSiteId;
    resetAutoRetries();
    mManuallyTurnedOff = false;
    OM::Log(OM::LogDebug, "handleUiConnectVpn") << "handleUiConnectVpn";
    d->mCheckHealthAfterConnect = false;
    d->mConsecutiveError113Count = 0;

    std::string siteId = requestedSiteId;
    if (siteId.empty()) {
        siteId = d->getCurrentSiteIdOrDefault();
    } else {
        OMLOG(OM::LogDebug) << "Using client provided site id:" << siteId;
        mSettings.addRecentlyUsedSite(siteId);
    }

    const int state = vpnState();
    if (state == kVpnStateConnected || state == kVpnStateConnecting) {
        if (!mCurrentSite.id.empty() && mCurrentSite.id == siteId) {
            OMLOG(OM::LogInfo) << "same site";
            return;
        }
        mCurrentSite = mCollaborators.provisioning->getSiteConfigById(siteId);
        if (mCurrentSite.id.empty()) {
            OMLOG(OM::LogError) << "no site selected";
            return;
        }
        OMLOG(OM::LogInfo) << "change site while active, new site:" << mCurrentSite.id;
        startVpn();
    } else if (state == kVpnStateOff || state == kVpnStateNotStarted) {
        OMLOG(OM::LogInfo) << "connect to " << siteId;
        mCurrentSite = mCollaborators.provisioning->getSiteConfigById(siteId);
        setVpnState(kVpnStateConnecting);
        startVpn();
    } else {
        notifyError(kErrorConnectInErrorState);
    }
}

void PvpnAgent::uiDisconnectVpn()
{
    OMLOG(OM::LogInfo) << "uiDisconnectVpn";
    mManuallyTurnedOff = true;
    d->mCheckHealthAfterConnect = false;
    resetAutoRetries();
    disconnectVpn();
}

void PvpnAgent::uiSetVpnProtocol(int protocolValue)
{
    OMLOG(OM::LogInfo) << "ui vpn protocol:" << protocolValue;
    if (protocolValue > 4) {
        OM::Log(OM::LogWarning, "convertVpnProtocolToServiceSideValue") << "Cannot convert protocol value";
        return;
    }
    if (protocolValue <= 0 || protocolValue == mCurrentProtocolType)
        return;
    if (!isVpnConnectingOrConnected()) {
        mCurrentProtocolType = protocolValue;
        mSettings.setIntValue(VELSettingsKeys::kVpnProtocol, protocolValue);
        notifyCurrentServiceStatus();
        return;
    }
    OMLOG(OM::LogInfo) << "Protocol changed while VPN is active, disconnect current protocol";
    uiDisconnectVpn();
    mCurrentProtocolType = protocolValue;
    mSettings.setIntValue(VELSettingsKeys::kVpnProtocol, protocolValue);
    notifyCurrentServiceStatus();
    OMLOG(OM::LogInfo) << "Connect new protocol";
    uiConnectVpn(mCurrentSite.id);
}
