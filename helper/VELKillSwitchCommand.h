// The kill-switch command as the helper carries it out for the engine:
// enabling stores the flags, takes the addresses (or keeps the earlier ones
// when none are given), loads the rules and keeps the reference token in
// the setting "PacketFilterEnabledToken", so that a later helper process can
// release it; disabling releases that token and our own.
//
// Addresses that are not IPv4 or IPv6 addresses refuse the whole command
// before anything changes. A disable that could not release the token keeps
// it stored and answers false, so the token is neither lost nor reported as
// released.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class VELKillSwitchConfiguration;
class VELSettingsDelegate;
struct VELNetworkInterfaceInfo;

struct VELKillSwitchRequest {
    bool enable = false;
    std::vector<std::string> allowedAddresses;
    bool allowDnsBypass = false;
    bool isInitial = false;
    bool isLoweredProtection = false;
    bool isIkev2InUse = false;
};

struct VELKillSwitchCommandContext {
    VELKillSwitchConfiguration* killSwitch = nullptr;
    VELSettingsDelegate* settings = nullptr;
    std::function<bool()> setupNetwork;
    std::function<std::shared_ptr<VELNetworkInterfaceInfo>()> vpnInterfaceInfo;
};

constexpr const char* kPacketFilterEnabledTokenKey = "PacketFilterEnabledToken";

bool runEnableKillSwitch(const VELKillSwitchCommandContext& context, const VELKillSwitchRequest& request);
