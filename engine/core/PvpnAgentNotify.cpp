// PvpnAgent: status notifications to the clients. Every sender first asks
// whether any client is registered and builds nothing when none is.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "ipc/VELIpcEventMessages.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Keys = VELSettingsKeys;

bool PvpnAgent::hasClients() const
{
    return mCollaborators.events->clientCount() > 0;
}

void PvpnAgent::sendToClients(VELIpcMessageBase& message)
{
    size_t length = 0;
    const char* data = message.serializeAsEvent(length);
    if (!data || length == 0)
        return;
    mCollaborators.events->sendEventToClients(std::vector<uint8_t>(data, data + length),
                                              IVELAgentEventSink::kMessageTypeCatalogue);
}

int PvpnAgent::convertVpnProtocol(int protocolType)
{
    // Type 2 names no protocol object, so clients never see it.
    if (protocolType == IVELVpnProtocolBase::kTypeOpenVpnUdp || protocolType == IVELVpnProtocolBase::kTypeIkev2 ||
        protocolType == IVELVpnProtocolBase::kTypeOpenVpnTcp)
        return protocolType;
    OMLOG(OM::LogWarning) << "Cannot convert protocol value";
    return 0;
}

void PvpnAgent::notifyCurrentServiceStatus()
{
    if (!hasClients())
        return;
    OMLOG(OM::LogDebug) << "notifyCurrentServiceStatus";
    VELIpcMessageCurrentServiceStatus status;
    status.mState = vpnState();
    status.mTrackingProtectionEnabled = mSettings.getBoolValue(Keys::kTrackingProtection, false);
    status.mBrowsingProtectionEnabled = mSettings.getBoolValue(Keys::kBrowsingProtection, false);
    status.mTrackingProtectionHttpsMode = mSettings.getIntValue(Keys::kTrackingProtectionHttpsMode, 0);
    status.mBrowsingProtectionHttpsMode = mSettings.getIntValue(Keys::kBrowsingProtectionHttpsMode, 0);
    status.mBytesTransferred = static_cast<uint64_t>(mSettings.getLongLongValue(Keys::kTrafficCounterIn) +
                                                     mSettings.getLongLongValue(Keys::kTrafficCounterOut));
    status.mHarmfulSites = static_cast<uint64_t>(mSettings.getLongLongValue(Keys::kBrowsingProtectionCounter));
    status.mTrackingAttempts = static_cast<uint64_t>(mSettings.getLongLongValue(Keys::kAntiTrackingCounter));
    status.mSelectedSiteId = mCurrentSite.id;
    status.mCurrentVpnProtocol = convertVpnProtocol(mCurrentProtocolType);

    std::vector<std::pair<int, std::shared_ptr<IVELVpnProtocolBase>>> protocols(mProtocols.begin(), mProtocols.end());
    std::stable_sort(protocols.begin(), protocols.end(), [](const auto& a, const auto& b) {
        return a.second->protocolId() > b.second->protocolId();
    });
    for (const auto& entry : protocols)
        status.mSupportedVpnProtocols.push_back(convertVpnProtocol(entry.first));

    status.mKillswitchEnabled = mSettings.useKillSwitchByDefault();
    status.mBypassSupported = false;
    status.mLoweredProtectionEnabled = mCollaborators.killswitch->isLoweredProtectionEnabled();
    status.mAutomaticSiteSelectionEnabled = mSettings.getBoolValue(Keys::kAutomaticSelectionEnabled, false);
    status.mConnectAtStartupEnabled = mSettings.getBoolValue(Keys::kLaunchAtStartup, false);
    status.mRebootRequired = false;
    sendToClients(status);
}

void PvpnAgent::notifyError(VELIpcMessageErrorInfo& error)
{
    OMLOG(OM::LogWarning) << "notifyError" << error.mError;
    if (hasClients())
        sendToClients(error);
}

void PvpnAgent::notifyError(int errorCode)
{
    VELIpcMessageErrorInfo error;
    error.mError = errorCode;
    error.mHasSiteList = VELTriStateFalse;
    notifyError(error);
}

void PvpnAgent::notifyServerRequestFailure(const std::string& requestId, int error, int httpCode)
{
    if (!hasClients())
        return;
    OMLOG(OM::LogInfo) << "notifyServerRequestFailure";
    VELIpcServerRequestCompletionInfo info;
    info.mRequestId = requestId;
    info.mError = error;
    info.mHttpCode = httpCode;
    sendToClients(info);
}

void PvpnAgent::notifyConnectionRestored()
{
    OMLOG(OM::LogInfo) << "notifyConnectionRestored";
    if (!hasClients())
        return;
    const std::string text = nlohmann::json{{"connection_restored", true}}.dump();
    mCollaborators.events->sendEventToClients(std::vector<uint8_t>(text.begin(), text.end()),
                                              IVELAgentEventSink::kMessageTypeRawJson);
}
