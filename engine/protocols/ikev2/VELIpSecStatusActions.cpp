#include "engine/protocols/ikev2/VELIpSecStatusActions.h"

#include <iterator>

namespace {

using Facts = VELIpSecStatusFacts;
using Action = VELIpSecStatusAction;

// Platform status numbers of a personal VPN connection.
constexpr int32_t kInvalid = 0;
constexpr int32_t kDisconnected = 1;
constexpr int32_t kConnecting = 2;
constexpr int32_t kConnected = 3;
constexpr int32_t kReasserting = 4;
constexpr int32_t kDisconnecting = 5;

struct StatusRow {
    int32_t status;
    int32_t alsoStatus;  // a second status the row serves (-1: none)
    bool (*matches)(const Facts&);
    const char* message;
    Action action;
};

// A (operations allowed), M (manually turned off) and D (on demand) decide
// first. The agent's own state keeps the object from repeating a state it
// already has, and from taking the state away from another protocol.
const StatusRow kRows[] = {
    // The configuration is gone while we still claim a tunnel: the user must
    // save it again, so the VPN is off.
    {kInvalid, -1,
     [](const Facts& f) {
         return f.operationsAllowed && !f.vpnNotStarted && !f.vpnOff && f.vpnConnectingOrConnected;
     },
     "set VpnOff", Action::SetVpnOff},

    // On demand re-connects by itself; the user's stop must win over it.
    {kDisconnected, -1, [](const Facts& f) { return f.operationsAllowed && f.onDemand && f.manuallyTurnedOff; },
     "do disconnectVpn", Action::DisconnectVpn},
    {kDisconnected, -1,
     [](const Facts& f) { return f.operationsAllowed && f.onDemand && !f.manuallyTurnedOff && !f.vpnConnecting; },
     "set VpnConnecting", Action::SetVpnConnecting},
    // Without on demand nothing brings the tunnel back while we wait for it
    // (the platform drops it when the user logs out): try again later.
    {kDisconnected, -1,
     [](const Facts& f) { return f.operationsAllowed && !f.onDemand && !f.manuallyTurnedOff && f.vpnConnecting; },
     "scheduling reconnect. Is user logging out?", Action::ScheduleReconnect},
    {kDisconnected, -1,
     [](const Facts& f) {
         return f.operationsAllowed && !f.onDemand && (f.manuallyTurnedOff || !f.vpnConnecting) && !f.vpnOff;
     },
     "set VpnOff", Action::SetVpnOff},
    // Another protocol is current: an on-demand configuration of ours would
    // fight it, so it goes.
    {kDisconnected, -1, [](const Facts& f) { return !f.operationsAllowed && f.onDemand; }, "do removeConfiguration",
     Action::RemoveConfiguration},

    {kConnecting, kReasserting, [](const Facts& f) { return f.operationsAllowed && f.manuallyTurnedOff; },
     "do disconnectVpn", Action::DisconnectVpn},
    {kConnecting, kReasserting,
     [](const Facts& f) { return f.operationsAllowed && !f.manuallyTurnedOff && !f.vpnConnecting; },
     "set VpnConnecting", Action::SetVpnConnecting},
    {kConnecting, kReasserting, [](const Facts& f) { return !f.operationsAllowed; }, "do removeConfiguration",
     Action::RemoveConfiguration},

    {kConnected, -1, [](const Facts& f) { return f.operationsAllowed && f.manuallyTurnedOff; }, "do disconnectVpn",
     Action::DisconnectVpn},
    {kConnected, -1,
     [](const Facts& f) { return f.operationsAllowed && !f.manuallyTurnedOff && f.onDemand && !f.vpnConnected; },
     "set VpnConnected", Action::SetVpnConnected},
    // Connected without on demand is a configuration saved by an older
    // request: connect again so the saved one has on demand.
    {kConnected, -1, [](const Facts& f) { return f.operationsAllowed && !f.manuallyTurnedOff && !f.onDemand; },
     "Re-Connect", Action::RestartVpn},
    {kConnected, -1, [](const Facts& f) { return !f.operationsAllowed; }, "do removeConfiguration",
     Action::RemoveConfiguration},

    {kDisconnecting, -1, [](const Facts& f) { return f.operationsAllowed && f.onDemand && !f.vpnConnecting; },
     "set VpnConnecting", Action::SetVpnConnecting},
};

} // namespace

VELIpSecStatusDecision decideIpSecStatusAction(const VELIpSecStatusFacts& facts)
{
    for (const StatusRow& row : kRows) {
        if (row.status != facts.status && row.alsoStatus != facts.status)
            continue;
        if (row.matches(facts))
            return {row.action, row.message};
    }
    return {VELIpSecStatusAction::None, "VELPvpn No suitable action could be taken"};
}
