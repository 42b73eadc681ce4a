// VELVpnProtocolOpenVpnTcp: OpenVPN over TCP connection entries only. The
// same object as VELVpnProtocolOpenVpn apart from its numbers, its
// management socket (the secondary one) and the UDP entries it leaves out.
#pragma once

#include "engine/protocols/openvpn/protocol/VELVpnProtocolOpenVpn.h"

class VELVpnProtocolOpenVpnTcp : public VELVpnProtocolOpenVpn {
public:
    VELVpnProtocolOpenVpnTcp(SettingsManager* settings, IVELServiceStateProvider& stateProvider,
                             IVELServiceStateControl& stateControl, Options options);
    ~VELVpnProtocolOpenVpnTcp() override;

    int getProtocolId() const override;
    int getProtocolType() const override;
};
