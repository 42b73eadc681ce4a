// VELConnectionHealthCheck: asks the VPN gateway's own endpoint, reachable
// only inside the tunnel, whether traffic really flows through the tunnel.
//
// - At most one check runs at a time; each started check ends in exactly
//   one observer report (onConnectionHealthCheckRequestCompleted).
// - The request bypasses the queue: never refused as a duplicate, never
//   redirected to the API address, and bounded by a 5000 ms time-out.
// - Only a JSON object whose "result" is exactly "ok" is healthy.
// - Runs on the scheduler thread.
#pragma once

#include "engine/provisioning/PvpnError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ProvisioningManager;
class ProvisioningRequest;

class VELConnectionHealthCheck {
public:
    static constexpr int kTimeoutMs = 5000;

    explicit VELConnectionHealthCheck(ProvisioningManager& manager);
    ~VELConnectionHealthCheck();
    VELConnectionHealthCheck(const VELConnectionHealthCheck&) = delete;
    VELConnectionHealthCheck& operator=(const VELConnectionHealthCheck&) = delete;

    bool sendConnectionHealthCheckRequest();
    bool healthCheckActive() const { return m_healthCheckActive; }

private:
    void received(const std::string& url, const std::vector<uint8_t>& body);
    void failed(PvpnError error, int httpStatus);
    void report(bool healthy);

    ProvisioningManager& m_manager;
    std::shared_ptr<ProvisioningRequest> m_healthCheckRequest;
    bool m_healthCheckActive = false;
};
