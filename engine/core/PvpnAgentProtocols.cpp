// PvpnAgent: which protocol objects exist and which one is current.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"

// Gives access to the current protocol and keeps the set of protocols in step with what the
// settings and the backend allow. The protocol list owns the lookup, while the code here decides
// on additions and removals and tells the clients. A protocol's request to act is checked against
// the current one, so one that has been switched away from is refused.
IVELVpnProtocolBase& PvpnAgent::currentVpnProtocol()
{
    return mProtocols.currentVpnProtocol();
}

bool PvpnAgent::isVpnOperationsAllowed(const IVELVpnProtocolBase& requester)
{
    if (mShuttingDown)
        return false;
    IVELVpnProtocolBase& current = currentVpnProtocol();
    OMLOG(OM::LogTrace) << "curr type:" << current.getProtocolType() << ", requested by type:" << requester.getProtocolType();
    return requester.isSameProtocol(current);
}

std::vector<int> PvpnAgent::protocolTypes() const
{
    return mProtocols.types();
}

// Safe to repeat: each protocol is touched only when wanted and present differ, so a second call
// with the same inputs changes nothing and sends no status.
void PvpnAgent::updateAvailableVpnProtocols()
{
    if (mShuttingDown)
        return;
    OMLOG(OM::LogDebug) << "updateAvailableVpnProtocols";
    bool changed = false;

    // Needs both sides to agree: IPsec supported by the settings and not disabled by the backend.
    const bool ipsecWanted = mSettings.isIpSecSupported() && !mCollaborators.provisioning->isIpSecDisabledByBackend();
    const bool hasIpsec = mProtocols.contains(IVELVpnProtocolBase::kTypeIkev2);
    if (ipsecWanted && !hasIpsec) {
        OMLOG(OM::LogInfo) << "Adding IPsec protocol";
        // A failed add does not count as a change, so on its own it causes no notification.
        if (mProtocols.add(IVELVpnProtocolBase::kTypeIkev2, true)) {
            changed = true;
        } else {
            OMLOG(OM::LogError) << "Failed to initialize IPsec";
        }
    } else if (!ipsecWanted && hasIpsec) {
        OMLOG(OM::LogInfo) << "Removing IPsec protocol";
        // The switch to UDP comes before the removal, so the current protocol is not the one being
        // taken away. UDP is a usable fallback because this method does not remove it.
        uiSetVpnProtocol(IVELVpnProtocolBase::kTypeOpenVpnUdp);
        mProtocols.remove(IVELVpnProtocolBase::kTypeIkev2);
        changed = true;
    }

    // Only the backend decides here; no local support test is made as for IPsec.
    const bool tcpWanted = !mCollaborators.provisioning->isOpenVpnTcpOnlyDisabledByBackend();
    const bool hasTcp = mProtocols.contains(IVELVpnProtocolBase::kTypeOpenVpnTcp);
    if (tcpWanted && !hasTcp) {
        OMLOG(OM::LogInfo) << "Adding OpenVPN-TCP-only protocol";
        if (mProtocols.add(IVELVpnProtocolBase::kTypeOpenVpnTcp, true)) {
            changed = true;
        } else {
            OMLOG(OM::LogError) << "Failed to initialize OpenVPN-TCP-only";
        }
    } else if (!tcpWanted && hasTcp) {
        OMLOG(OM::LogInfo) << "Removing OpenVPN-TCP-only protocol";
        uiSetVpnProtocol(IVELVpnProtocolBase::kTypeOpenVpnUdp);
        mProtocols.remove(IVELVpnProtocolBase::kTypeOpenVpnTcp);
        changed = true;
    }

    // One status covers both protocols, even if one was added and the other removed in the same
    // call.
    if (changed) {
        OMLOG(OM::LogDebug) << "Notifying protocols change";
        notifyCurrentServiceStatus();
    }
}

// Sends the state of a single protocol and leaves the full service status alone.
void PvpnAgent::updateProtocolStatus(const VELProtocolStatus& status)
{
    mEvents.sendProtocolStatus(static_cast<uint32_t>(status.protocolType), status.mRequiresUserInteractionToSaveConfig);
}
