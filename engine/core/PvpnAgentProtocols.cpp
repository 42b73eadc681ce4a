// PvpnAgent: which protocol objects exist and which one is current.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"

IVELVpnProtocolBase& PvpnAgent::currentVpnProtocol()
{
    auto it = mProtocols.find(mCurrentProtocolType);
    if (it != mProtocols.end())
        return *it->second;
    OMLOG(OM::LogWarning) << "No matching protocol, return default";
    return *mProtocols.begin()->second;
}

bool PvpnAgent::isVpnOperationsAllowed(const IVELVpnProtocolBase& requester)
{
    if (mShuttingDown)
        return false;
    IVELVpnProtocolBase& current = currentVpnProtocol();
    OMLOG(OM::LogTrace) << "curr type:" << current.protocolType() << ", requested by type:" << requester.protocolType();
    return requester.isSameProtocol(current);
}

std::vector<int> PvpnAgent::protocolTypes() const
{
    std::vector<int> types;
    for (const auto& entry : mProtocols)
        types.push_back(entry.first);
    return types;
}

void PvpnAgent::updateAvailableVpnProtocols()
{
    if (mShuttingDown)
        return;
    OMLOG(OM::LogDebug) << "updateAvailableVpnProtocols";
    bool changed = false;

    const bool ipsecWanted = mSettings.isIpSecSupported() && !mCollaborators.provisioning->isIpSecDisabledByBackend();
    const bool hasIpsec = mProtocols.count(IVELVpnProtocolBase::kTypeIkev2) != 0;
    if (ipsecWanted && !hasIpsec) {
        OMLOG(OM::LogInfo) << "Adding IPsec protocol";
        auto protocol = makeProtocol(IVELVpnProtocolBase::kTypeIkev2);
        if (protocol && protocol->init()) {
            mProtocols[IVELVpnProtocolBase::kTypeIkev2] = protocol;
            changed = true;
        } else {
            OMLOG(OM::LogError) << "Failed to initialize IPsec";
        }
    } else if (!ipsecWanted && hasIpsec) {
        OMLOG(OM::LogInfo) << "Removing IPsec protocol";
        uiSetVpnProtocol(IVELVpnProtocolBase::kTypeOpenVpnUdp);
        mProtocols.erase(IVELVpnProtocolBase::kTypeIkev2);
        changed = true;
    }

    const bool tcpWanted = !mCollaborators.provisioning->isOpenVpnTcpOnlyDisabledByBackend();
    const bool hasTcp = mProtocols.count(IVELVpnProtocolBase::kTypeOpenVpnTcp) != 0;
    if (tcpWanted && !hasTcp) {
        OMLOG(OM::LogInfo) << "Adding OpenVPN-TCP-only protocol";
        auto protocol = makeProtocol(IVELVpnProtocolBase::kTypeOpenVpnTcp);
        if (protocol && protocol->init()) {
            mProtocols[IVELVpnProtocolBase::kTypeOpenVpnTcp] = protocol;
            changed = true;
        } else {
            OMLOG(OM::LogError) << "Failed to initialize OpenVPN-TCP-only";
        }
    } else if (!tcpWanted && hasTcp) {
        OMLOG(OM::LogInfo) << "Removing OpenVPN-TCP-only protocol";
        uiSetVpnProtocol(IVELVpnProtocolBase::kTypeOpenVpnUdp);
        mProtocols.erase(IVELVpnProtocolBase::kTypeOpenVpnTcp);
        changed = true;
    }

    if (changed) {
        OMLOG(OM::LogDebug) << "Notifying protocols change";
        notifyCurrentServiceStatus();
    }
}

void PvpnAgent::updateProtocolStatus(const VELProtocolStatus& status)
{
    mEvents.sendProtocolStatus(static_cast<uint32_t>(status.protocolType), status.mRequiresUserInteractionToSaveConfig);
}
