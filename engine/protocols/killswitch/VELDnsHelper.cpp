#include "engine/protocols/killswitch/VELDnsHelper.h"

#include "common/Log.h"
#include "sdk/helpertool/VELHelperToolClient.h"

VELDnsHelper::VELDnsHelper() : VELDnsHelper(VELHelperToolClient::instance()) {}

VELDnsHelper::VELDnsHelper(VELHelperToolClient& helper) : m_helper(helper) {}

bool VELDnsHelper::restoreDnsSettings()
{
    OMLOG(OM::LogInfo) << "Restore DNS";
    // Not for the VPN: the helper puts the network's own DNS settings back.
    m_lastRestoreSucceeded = m_helper.setupNetwork(false);
    OMLOG(OM::LogDebug) << "restoreDnsSettings done, succeeded:" << (m_lastRestoreSucceeded ? "yes" : "no");
    return m_lastRestoreSucceeded;
}
