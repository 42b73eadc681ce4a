// IManagementInterfaceObserver: what the management-interface server tells
// its owner. Every call runs on the owner's task scheduler thread, as a task
// the server posted and owns, never on a socket thread; no call arrives once
// the server is destroyed.
#pragma once

#include "engine/protocols/openvpn/management/VPNState.h"
#include "engine/provisioning/PvpnError.h"

#include <cstdint>

class IManagementInterfaceObserver {
public:
    virtual ~IManagementInterfaceObserver() = default;
    // A ">STATE:" line whose description is not "ERROR".
    virtual void VPNStateChanged(const VPNState& state) = 0;
    // A ">STATE:" line with description "ERROR", or a known ">FATAL:" text.
    virtual void managementInterfaceError(PvpnError code) = 0;
    // A ">BYTECOUNT:" line with two fields.
    virtual void updateTrafficCount(long long bytesIn, long long bytesOut) = 0;
    // Not raised by this server.
    virtual void exitForUpdateRequested() = 0;
    // A "network_change ret:" answer.
    virtual void networkChangeHandled() = 0;
    // A "change_routes ret:" answer with three fields.
    virtual void changeRoutesHandled(int ret, unsigned first, unsigned second) = 0;
    // openvpn's management connection closed; `pid`: the openvpn pid the
    // server held then (0: none).
    virtual void managementClientDisconnected(int64_t pid) = 0;
};
