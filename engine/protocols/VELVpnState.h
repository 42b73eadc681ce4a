// VELVpnState: the engine's one VPN state.
//
// The numbers are what clients read in "state" of "vpn_status_changed" and
// "current_service_status" and must never change. The engine itself never
// enters VpnError nor returns to VpnNotStarted, but clients know both.
#pragma once

#include <cstdint>
#include <iosfwd>

enum class VELVpnState : int32_t {
    VpnError = 4001,
    VpnNotStarted = 4002,
    VpnConnecting = 4003,
    VpnOff = 4004,
    VpnConnected = 4005,
};

// The number a client sees for the state.
constexpr int32_t vpnStateWireValue(VELVpnState state)
{
    return static_cast<int32_t>(state);
}

// Writes the wire number, so a log line or a test failure reads as a client
// would see the state.
std::ostream& operator<<(std::ostream& out, VELVpnState state);
