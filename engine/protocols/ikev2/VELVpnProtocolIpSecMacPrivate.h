// What the IKEv2 protocol shares with the personal VPN client's thread: the
// requestor and its logger, and the newest status the agent reported.
//
// The status fields are read and written only under mIpcQueue, from the
// client's notification thread and from the scheduler thread. The owner
// pointer is cleared (under mOwnerLock) when the object goes or releases its
// resources, so a notification already on its way posts nothing for it.
#pragma once

#include "engine/protocols/ikev2/VELPersonalVpnClientLogger.h"
#include "personalvpn/VELPersonalVpnRequestor.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VELVpnProtocolIpSecMac;

// One status notification as the scheduler thread handles it.
struct VELIpSecStatusNote {
    std::string name;
    int32_t number = 0;
    bool onDemand = false;
    std::optional<int64_t> date;  // microseconds since 1970 UTC
    uint64_t sequence = 0;

    // Missing or mistyped values of the agent's map read as their defaults.
    static VELIpSecStatusNote fromMap(const VELPersonalVpnRequestor::StatusMap& status);
};

struct VELVpnProtocolIpSecMacPrivate {
    std::shared_ptr<VELPersonalVpnClientLogger> mLogger;
    std::shared_ptr<VELPersonalVpnRequestor> mRequestor;

    std::mutex mIpcQueue;  // guards the four fields below
    std::optional<int64_t> mLastSyncDate;
    std::optional<int64_t> mLastStatusDate;
    bool mStatusKnown = false;
    int32_t mStatusNumber = 0;

    std::mutex mOwnerLock;  // guards mOwner
    VELVpnProtocolIpSecMac* mOwner = nullptr;

    // The notification handler: records the status and posts its handling
    // to the owner's scheduler.
    static void onStatus(const std::weak_ptr<VELVpnProtocolIpSecMacPrivate>& weak,
                         const VELPersonalVpnRequestor::StatusMap& status);
    // Keeps the newest date a synchronous answer carried.
    void updateLastSyncEvent(const std::optional<VELPersonalVpnRequestor::StatusMap>& status);
    void detachOwner();
};

// "y-MM-dd H:mm:ss.SSSSSS" in local time, as the status records show dates.
std::string formatIpSecStatusDate(const std::optional<int64_t>& micros);
