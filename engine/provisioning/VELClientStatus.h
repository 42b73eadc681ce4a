// VELClientStatus: the backend's account of this client — the protection
// counters and the backend's time — fetched on request.
//
// - The stored counters "AntiTrackingCounter" and "BrowsingProtectionCounter"
//   only grow: each holds the largest total ("stats" plus "stats-session")
//   ever reported.
// - Every request made with a request id ends in exactly one observer call
//   (provisioningUpdate, type 2, that id): success, a transport failure, a
//   reply that is not a usable JSON object (108), a "result":"fail" refusal
//   (108), a duplicate in the queue (122), or a request with an id that
//   follows the previous one with an id within 21 seconds (122).
// - The backend's "now" goes to the manager's backend clock.
// - Runs on the scheduler thread; "now" is the scheduler's clock.
#pragma once

#include "engine/provisioning/PvpnError.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ProvisioningManager;

class VELClientStatus {
public:
    static constexpr int kStatusRequestRetryCount = 2;
    static constexpr int kStatusRequestRetryDelayMs = 10000;
    // A client's status request (one with an id) within this time after the
    // previous one, or this little before it by the clock, is refused.
    static constexpr int64_t kMinIdRequestIntervalMicros = 20999999;
    static constexpr int64_t kMaxIdRequestFutureMicros = 999999;

    // Takes the backend's time ("now", 0 when the reply has none); by
    // default the manager's backend clock.
    using BackendClockSink = std::function<void(int64_t now)>;

    explicit VELClientStatus(ProvisioningManager& manager);
    ~VELClientStatus();
    VELClientStatus(const VELClientStatus&) = delete;
    VELClientStatus& operator=(const VELClientStatus&) = delete;

    void setBackendClockSink(BackendClockSink sink) { m_backendClock = std::move(sink); }

    bool createStatusRequest(const std::string& requestId, bool withRetry);
    void errorReceivingClientStatus(const std::string& requestId, PvpnError error, int httpStatus);
    void receivedClientStatus(const std::string& requestId, const nlohmann::json& reply);

private:
    ProvisioningManager& m_manager;
    BackendClockSink m_backendClock;
    int64_t m_lastIdRequestMicros = 0;
    bool m_hasIdRequest = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
