// The helper's kill switch and network set-up, shared by every command.
#include "helper/VELHelperTool.h"

#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELNetworkSetup.h"

// Makes the configuration on first use and returns a copy, taken while the lock is still held.
VELKillSwitchConfiguration VELHelperTool::killSwitch()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_killSwitch)
        m_killSwitch = std::make_shared<VELKillSwitchConfiguration>();
    return *m_killSwitch;
}

// Returns a reference, so the lock covers only the creation and not what callers then do with the
// object.
VELNetworkSetup& VELHelperTool::networkSetup()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_networkSetup)
        m_networkSetup = std::make_unique<VELNetworkSetup>(VELNetworkSetup::hostEnvironment());
    return *m_networkSetup;
}

bool VELHelperTool::setupNetwork()
{
    // networkSetup() has released m_mutex by the time it returns, so the set-up itself runs
    // without it.
    VELNetworkSetup& setup = networkSetup();
    return setup.setupNetwork(setup.getVpnInterfaceInfo());
}

bool VELHelperTool::setupNetworkExplicit(bool forVpn)
{
    VELNetworkSetup& setup = networkSetup();
    // A null interface asks for the set-up without the VPN.
    return setup.setupNetwork(forVpn ? setup.getVpnInterfaceInfo() : nullptr);
}
