// VELTrustedNetworkCheck: whether the host is on a network the user trusts,
// where the kill switch need not block while the VPN is connected.
//
// Every network counts as trusted when "IsTrustedNetworkAlways" is set;
// otherwise the first known network that is both connected and trusted by
// the "TrustedNetworks" record makes the answer true. An empty or unreadable
// record trusts nothing.
#pragma once

#include "ipc/VELNetworkInfoHelper.h"

#include <cstdint>
#include <functional>
#include <vector>

class SettingsManager;

class VELTrustedNetworkCheck {
public:
    // The networks the host knows, their trusted flags taken from `record`
    // (the "TrustedNetworks" bytes).
    using KnownNetworks = std::function<VELNetworkInfoHelper::NetInfoList(const std::vector<uint8_t>& record)>;

    // `knownNetworks` empty: the host's networks (VELNetworkInfoProvider).
    explicit VELTrustedNetworkCheck(KnownNetworks knownNetworks = {});

    bool isConnectedToTrustedNetwork(const SettingsManager& settings) const;

private:
    KnownNetworks m_knownNetworks;
};
