/*
 * Carries out one kill-switch request for the helper. A disable reads the stored token, hands it
 * to the shared configuration object and clears the setting once that object reports success. An
 * enable checks the addresses, runs the network setup, sets flags and interface, generates the
 * rules text, applies it and then stores the token the object holds. Bad addresses, an empty text
 * or a failed apply end the command before the token is written.
 */
#include "helper/VELKillSwitchCommand.h"

#include "common/Log.h"
#include "common/VELSettingsDelegate.h"
#include "common/VELStringUtil.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELNetworkSetup.h"

#include <set>

bool runEnableKillSwitch(const VELKillSwitchCommandContext& context, const VELKillSwitchRequest& request)
{
    OM::Log(OM::LogDebug, "enableKillSwitch")
        << "enableKillSwitch, enabled:" << yesNo(request.enable) << ", allow dns bypass:" << yesNo(request.allowDnsBypass)
        << ", is initial:" << yesNo(request.isInitial) << ", is lowered:" << yesNo(request.isLoweredProtection)
        << ", is ikev2:" << yesNo(request.isIkev2InUse);
    // The configuration object must be given; settings and both callbacks may be null.
    VELKillSwitchConfiguration& killSwitch = *context.killSwitch;
    VELSettingsDelegate* settings = context.settings;

    if (!request.enable) {
        const std::string stored =
            settings ? VELSettingsDelegate::getString(*settings, kPacketFilterEnabledTokenKey, "") : std::string();
        OM::Log(OM::LogDebug, "enableKillSwitch") << "packetfilter enabled token:" << stored;
        if (!killSwitch.disableKillswitch(stored)) {
            // The reference is still held: keep the token for the next try.
            OM::Log(OM::LogWarning, "enableKillSwitch") << "Failed to disable, token kept";
            return false;
        }
        if (settings) {
            settings->setString(kPacketFilterEnabledTokenKey, "");
            settings->synchronize();
        }
        return true;
    }

    std::set<std::string> addresses;
    if (!VELKillSwitchConfiguration::canonicalAddresses(request.allowedAddresses, addresses))
        return false;
    if (context.setupNetwork)
        context.setupNetwork();
    killSwitch.setAllowDnsBypass(request.allowDnsBypass);
    killSwitch.setLoweredProtection(request.isLoweredProtection);
    killSwitch.setIkev2InUse(request.isIkev2InUse);
    // An empty list leaves the addresses and the interface of the earlier call in place, while the
    // flags above are replaced all the same. A null tunnel gives an empty name, which makes
    // generate() pick one itself.
    if (!addresses.empty()) {
        killSwitch.setAllowedAddresses(std::move(addresses));
        const auto tunnel = context.vpnInterfaceInfo ? context.vpnInterfaceInfo() : nullptr;
        killSwitch.setVpnInterface(tunnel ? tunnel->interfaceName : std::string());
    }
    const std::string text = killSwitch.generate();
    if (text.empty()) {
        OM::Log(OM::LogError, "enableKillSwitch") << "Failed to generate killswitch config";
        return false;
    }
    if (!killSwitch.applyConfigAndEnable(text))
        return false;
    const std::string token = killSwitch.enableToken();
    OM::Log(OM::LogInfo, "enableKillSwitch") << "Store enable token:" << token;
    if (settings) {
        settings->setString(kPacketFilterEnabledTokenKey, token);
        settings->synchronize();
    }
    return true;
}
