/*
 * Passes each command of the OpenVPN protocol object straight on to the process-wide helper-tool
 * client, and unpacks the client's response objects into the plain success flag and pid that the
 * callers' replies take.
 */
#include "engine/protocols/openvpn/protocol/VELOpenVpnHelperToolLink.h"

#include "sdk/helpertool/VELHelperToolClient.h"

void VELOpenVpnHelperToolLink::launchOpenVpn(LaunchReply reply)
{
    // The reply is moved into the callback, so it lives as long as the callback does, however late
    // the helper's answer comes.
    VELHelperToolClient::instance().launchOpenVpn([reply = std::move(reply)](VELHelperToolLaunchOpenVpnResponse& r) {
        reply(r.isSuccess(), r.pid);
    });
}

void VELOpenVpnHelperToolLink::setOpenVpnConfig(const std::string& configText, Reply reply)
{
    VELHelperToolClient::instance().setOpenVpnConfig(
        configText, [reply = std::move(reply)](VELHelperToolClientEventArgs& r) { reply(r.isSuccess()); });
}

void VELOpenVpnHelperToolLink::stopOpenVpn()
{
    // The response is dropped here: the interface has no reply for a stop, and the end of openvpn
    // arrives through the termination callback.
    VELHelperToolClient::instance().stopOpenVpn([](VELHelperToolClientEventArgs&) {});
}

void VELOpenVpnHelperToolLink::setOpenVpnTerminatedCallback(TerminationCallback callback)
{
    VELHelperToolClient::instance().setOpenVpnTerminatedCallback(std::move(callback));
}

bool VELOpenVpnHelperToolLink::isKillSwitchEnabled()
{
    return VELHelperToolClient::instance().isKillSwitchEnabled();
}

void VELOpenVpnHelperToolLink::enableKillSwitch(bool enable, const std::vector<std::string>& allowedAddresses,
                                                bool dnsBypassAllowed, bool isInitial, bool isLoweredProtection,
                                                bool isIkev2InUse)
{
    VELHelperToolClient::instance().enableKillSwitch(enable, allowedAddresses, dnsBypassAllowed, isInitial,
                                                     isLoweredProtection, isIkev2InUse);
}
