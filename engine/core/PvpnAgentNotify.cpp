// PvpnAgent: status notifications to the clients. The agent gathers the
// values; the client IPC server's event senders build and send the events
// (nothing when no client is registered).
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "ipc/VELIpcEventMessages.h"

#include <nlohmann/json.hpp>

namespace Keys = VELSettingsKeys;

// Builds the outgoing notifications and hands most of them to the event senders. The full status
// is put together from settings, the site and protocol lists and the kill switch at the moment of
// sending, so callers must store a change before asking for it. Errors and failed requests carry
// only their own values, and the restored-connection message goes to the event sink directly as
// raw JSON.
bool PvpnAgent::hasClients() const
{
    return mEvents.hasClients();
}

void PvpnAgent::notifyCurrentServiceStatus()
{
    // Nothing is read for nobody.
    if (!hasClients())
        return;
    VELServiceStatusValues status;
    status.state = vpnStateWireValue(vpnState());
    // A setting that was never stored is reported as off, or as mode 0 for the HTTPS modes.
    status.trackingProtectionEnabled = mSettings.getBoolValue(Keys::kTrackingProtection, false);
    status.browsingProtectionEnabled = mSettings.getBoolValue(Keys::kBrowsingProtection, false);
    status.trackingProtectionHttpsMode = mSettings.getIntValue(Keys::kTrackingProtectionHttpsMode, 0);
    status.browsingProtectionHttpsMode = mSettings.getIntValue(Keys::kBrowsingProtectionHttpsMode, 0);
    // Clients get one total for both directions: 1000 bytes in and 250 out are sent as 1250.
    status.bytesTransferred =
        mSettings.getLongLongValue(Keys::kTrafficCounterIn) + mSettings.getLongLongValue(Keys::kTrafficCounterOut);
    status.harmfulSites = mSettings.getLongLongValue(Keys::kBrowsingProtectionCounter);
    status.trackingAttempts = mSettings.getLongLongValue(Keys::kAntiTrackingCounter);
    status.currentSiteId = mSites.currentSite().id;
    status.currentVpnProtocol = mProtocols.currentType();
    // Lists the protocols that exist now, so a protocol added or removed at run time shows up in
    // the next status.
    for (const auto& [type, protocol] : mProtocols.all())
        status.protocols.push_back({type, protocol->getProtocolId()});
    status.killswitchEnabled = mSettings.useKillSwitchByDefault();
    status.loweredProtectionEnabled = mCollaborators.killswitch->isLoweredProtectionEnabled();
    status.automaticSiteSelectionEnabled = mSettings.getBoolValue(Keys::kAutomaticSelectionEnabled, false);
    // Despite its name, this key holds the connect-at-startup choice; updateConnectAtStartup
    // writes it.
    status.connectAtStartupEnabled = mSettings.getBoolValue(Keys::kLaunchAtStartup, false);
    status.rebootRequired = false;
    mEvents.sendCurrentServiceStatus(status);
}

// Keeps three cases apart: an unset site list flag is left out of the call, while true and false
// are passed on explicitly.
void PvpnAgent::notifyError(VELIpcMessageErrorInfo& error)
{
    if (error.mHasSiteList == VELTriStateUnset)
        mEvents.sendError(error.mError);
    else
        mEvents.sendError(error.mError, error.mHasSiteList == VELTriStateTrue);
}

// Unlike an error object with an unset flag, a bare code explicitly says there is no site list.
void PvpnAgent::notifyError(int errorCode)
{
    mEvents.sendError(errorCode, false);
}

void PvpnAgent::notifyServerRequestFailure(const std::string& requestId, int error, int httpCode)
{
    if (!hasClients())
        return;
    OMLOG(OM::LogInfo) << "notifyServerRequestFailure";
    mEvents.sendServerRequestCompleted(requestId, error, httpCode);
}

void PvpnAgent::notifyConnectionRestored()
{
    OMLOG(OM::LogInfo) << "notifyConnectionRestored";
    if (!hasClients())
        return;
    const std::string text = nlohmann::json{{"connection_restored", true}}.dump();
    // The bytes are exactly the JSON text, with no terminating zero.
    mCollaborators.events->sendEventToClients(std::vector<uint8_t>(text.begin(), text.end()),
                                              IVELAgentEventSink::kMessageTypeRawJson);
}
