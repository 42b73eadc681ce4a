/*
 * Sets up the base class as the secondary OpenVPN object and bars UDP before any connect can write
 * a configuration.
 */
#include "engine/protocols/openvpn/protocol/VELVpnProtocolOpenVpnTcp.h"

#include "common/Log.h"

namespace {
constexpr int kProtocolIdOpenVpnTcp = 200;
}

VELVpnProtocolOpenVpnTcp::VELVpnProtocolOpenVpnTcp(SettingsManager* settings,
                                                   IVELServiceStateProvider& stateProvider,
                                                   IVELServiceStateControl& stateControl, Options options)
    : VELVpnProtocolOpenVpn(settings, stateProvider, stateControl, std::move(options), true)
{
    setUdpAllowed(false);
}

VELVpnProtocolOpenVpnTcp::~VELVpnProtocolOpenVpnTcp()
{
    OM::Log(OM::LogDebug, "~VELVpnProtocolOpenVpnTcp");
}

int VELVpnProtocolOpenVpnTcp::getProtocolId() const
{
    return kProtocolIdOpenVpnTcp;
}

int VELVpnProtocolOpenVpnTcp::getProtocolType() const
{
    return kTypeOpenVpnTcp;
}
