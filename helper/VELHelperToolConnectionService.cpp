#include "helper/VELHelperToolConnectionService.h"

#include "common/Log.h"
#include "common/VELSettingsDelegate.h"
#include "helper/VELHelperTool.h"
#include "helper/VELKillSwitchCommand.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELNetworkSetup.h"
#include "helper/protocol/VELHelperToolProtocols.h"

using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

OM::Xpc::Interface VELHelperToolConnectionService::interface() const
{
    return VELHelperToolProtocolService();
}

void VELHelperToolConnectionService::addHandlers(ExportedObject& object)
{
    VELHelperToolConnectionUser::addHandlers(object);
    auto self = std::static_pointer_cast<VELHelperToolConnectionService>(shared_from_this());
    object.on(S::kEnableKillSwitch, [self](Invocation& invocation) { self->enableKillSwitchCommand(invocation); });
    object.on(S::kGetKillSwitchStatus, [self](Invocation& invocation) { self->getKillSwitchStatus(invocation); });
    object.on(S::kSetupNetwork, [self](Invocation& invocation) { self->setupNetworkCommand(invocation); });
    object.on(S::kGetVpnInterfaceName, [self](Invocation& invocation) { self->getVpnInterfaceName(invocation); });
}

bool VELHelperToolConnectionService::enableKillSwitch(bool enable, const std::vector<std::string>& allowedAddresses,
                                                      bool allowDnsBypass, bool isInitial, bool isLoweredProtection,
                                                      bool isIkev2InUse)
{
    const auto helper = mainHelper();
    if (!helper)
        return false;
    VELKillSwitchConfiguration killSwitch = helper->killSwitch();
    const auto settings = getSettingsDelegate();
    VELKillSwitchCommandContext context;
    context.killSwitch = &killSwitch;
    context.settings = settings.get();
    context.setupNetwork = [helper] { return helper->setupNetwork(); };
    context.vpnInterfaceInfo = [helper] { return helper->networkSetup().getVpnInterfaceInfo(); };
    VELKillSwitchRequest request;
    request.enable = enable;
    request.allowedAddresses = allowedAddresses;
    request.allowDnsBypass = allowDnsBypass;
    request.isInitial = isInitial;
    request.isLoweredProtection = isLoweredProtection;
    request.isIkev2InUse = isIkev2InUse;
    return runEnableKillSwitch(context, request);
}

void VELHelperToolConnectionService::enableKillSwitchCommand(Invocation& invocation)
{
    const ValueList& args = invocation.args;
    std::vector<std::string> addresses;
    for (const Value& item : args[1].asArray()) {
        if (item.kind() != ValueKind::String) {
            OM::Log(OM::LogError, "enableKillSwitch") << "An allowed address is not a string";
            invocation.reply({Value(false)});
            return;
        }
        addresses.push_back(item.asString());
    }
    OM::Log(OM::LogInfo, "enableKillSwitch")
        << "enable:" << (args[0].asBool() ? "yes" : "no") << " allowedAddresses:" << addresses.size()
        << " allowDnsBypass:" << (args[2].asBool() ? "yes" : "no") << " isInitial:" << (args[3].asBool() ? "yes" : "no")
        << " isLoweredProtection:" << (args[4].asBool() ? "yes" : "no") << " isIkev2InUse" << args[5].asBool();
    const bool result = enableKillSwitch(args[0].asBool(), addresses, args[2].asBool(), args[3].asBool(),
                                         args[4].asBool(), args[5].asBool());
    invocation.reply({Value(result)});
}

void VELHelperToolConnectionService::getKillSwitchStatus(Invocation& invocation)
{
    const auto helper = mainHelper();
    invocation.reply({Value(helper ? helper->killSwitch().isEnabled() : false)});
}

void VELHelperToolConnectionService::setupNetworkCommand(Invocation& invocation)
{
    const auto helper = mainHelper();
    invocation.reply({Value(helper ? helper->setupNetworkExplicit(invocation.args[0].asBool()) : false)});
}

void VELHelperToolConnectionService::getVpnInterfaceName(Invocation& invocation)
{
    OM::Log(OM::LogDebug, "getVpnInterfaceName") << "Get VPN interface name";
    const auto helper = mainHelper();
    const auto info = helper ? helper->networkSetup().getVpnInterfaceInfo() : nullptr;
    invocation.reply({Value(info ? info->interfaceName : std::string())});
}
