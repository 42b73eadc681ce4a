// VELOpenVpnHelperToolLink: the OpenVPN protocol object's helper commands,
// forwarded to the process-wide helper-tool client (a service connection,
// whose termination callback stays set across reconnections).
#pragma once

#include "engine/protocols/openvpn/protocol/IVELOpenVpnHelperTool.h"

class VELOpenVpnHelperToolLink : public IVELOpenVpnHelperTool {
public:
    void launchOpenVpn(LaunchReply reply) override;
    void setOpenVpnConfig(const std::string& configText, Reply reply) override;
    void stopOpenVpn() override;
    void setOpenVpnTerminatedCallback(TerminationCallback callback) override;
    bool isKillSwitchEnabled() override;
    void enableKillSwitch(bool enable, const std::vector<std::string>& allowedAddresses, bool dnsBypassAllowed,
                          bool isInitial, bool isLoweredProtection, bool isIkev2InUse) override;
};
