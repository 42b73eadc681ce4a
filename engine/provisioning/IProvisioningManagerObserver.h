// IProvisioningManagerObserver: how the provisioning manager reports to the
// engine agent. Every call comes on the scheduler thread.
#pragma once

#include "engine/provisioning/PvpnError.h"

#include <string>
#include <vector>

// The protection-log client an answer is addressed to; valid when
// `hashedUserId` is not empty.
struct ProtLogClientInfo {
    std::string userAccountId;
    std::string hashedUserId;

    bool isValid() const { return !hashedUserId.empty(); }
    static bool isSameUser(const ProtLogClientInfo& a, const ProtLogClientInfo& b)
    {
        return !a.hashedUserId.empty() && a.hashedUserId == b.hashedUserId;
    }
};

class IProvisioningManagerObserver {
public:
    // Request types of provisioningUpdate.
    enum RequestType : int {
        RequestCredentials = 1,
        RequestClientStatus = 2,
        RequestConfiguration = 3,
        RequestProtectionLogConfig = 5,
        RequestProtectionLogData = 6,
    };

    virtual ~IProvisioningManagerObserver() = default;
    virtual void provisioningUpdate(PvpnError error, int requestType, int httpStatus, const std::string& text1,
                                    const std::string& text2, const std::string& text3) = 0;
    virtual void onMOTDOrBackendAPIFailWithTextExplanation(const std::string& messageId, const std::string& reason,
                                                           const std::string& title, const std::string& message,
                                                           const std::string& url, const std::string& urlText) = 0;
    virtual void protectionLogConfigResponse(ProtLogClientInfo client, const std::vector<uint8_t>& reply) = 0;
    virtual void protectionLogDataResponse(ProtLogClientInfo client, const std::vector<uint8_t>& reply) = 0;
    virtual void onConnectionHealthCheckRequestCompleted(bool healthy) = 0;
};
