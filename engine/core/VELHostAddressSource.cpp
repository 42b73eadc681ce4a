/*
 * Lists the host's addresses with the tunnel's interface name as input to the lookup, and reports
 * interface changes through an observer that runs between startWatching and stopWatching.
 */
#include "engine/core/VELHostAddressSource.h"

#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/uiipc/network/VELNetworkInfoProvider.h"

VELHostAddressSource::~VELHostAddressSource()
{
    mObserver.stop();
}

std::vector<VELIpAddressInfo> VELHostAddressSource::getCurrentIpAddresses()
{
    IVELServiceStateProvider* agent = mAgent.load();
    std::string tunnel = agent ? agent->currentVpnProtocol().getInterfaceIdentifier() : std::string();
    // The protocol's own identifier comes first; the callback is asked only when that is empty and
    // a connection is up or being made.
    if (tunnel.empty() && agent && mRunningTunnel && agent->isVpnConnectingOrConnected())
        tunnel = mRunningTunnel();
    VELNetworkInfoProvider provider;
    std::vector<VELIpAddressInfo> out;
    for (const auto& entry : provider.getCurrentIpAddresses(tunnel))
        out.push_back({entry.address, entry.interfaceName, entry.family});
    return out;
}

bool VELHostAddressSource::startWatching(std::function<void()> onChange)
{
    mObserver.start([onChange = std::move(onChange)](const VELNetworkInterfaceObserver::ChangeArgs&) { onChange(); });
    // Tells the caller whether the observer really started.
    return mObserver.isListening();
}

void VELHostAddressSource::stopWatching()
{
    mObserver.stop();
}
