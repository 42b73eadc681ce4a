// VELIpSecStatusActions: what the IKEv2 protocol does with one connection
// status that the IKE agent reported.
//
// The decision depends only on the status number, the notification's
// on-demand flag and the agent's answers at that moment, so it is kept as a
// table of rows apart from the object that carries the action out. The rows
// of one status are tried in order and the first match acts; no match (and
// any status the platform does not define) takes no action.
#pragma once

#include <cstdint>

enum class VELIpSecStatusAction {
    None,
    SetVpnOff,
    SetVpnConnecting,
    SetVpnConnected,
    DisconnectVpn,
    ScheduleReconnect,
    RestartVpn,
    RemoveConfiguration,
};

// The agent's answers and the notification's flag, as the decision reads them.
struct VELIpSecStatusFacts {
    int32_t status = 0;
    bool onDemand = false;            // the notification's isOnDemandEnabled
    bool operationsAllowed = false;   // isVpnOperationsAllowed for this protocol
    bool manuallyTurnedOff = false;
    bool vpnOff = false;
    bool vpnNotStarted = false;
    bool vpnConnecting = false;
    bool vpnConnected = false;
    bool vpnConnectingOrConnected = false;
};

struct VELIpSecStatusDecision {
    VELIpSecStatusAction action = VELIpSecStatusAction::None;
    // The record written before the action.
    const char* message = "";
};

VELIpSecStatusDecision decideIpSecStatusAction(const VELIpSecStatusFacts& facts);
