// IProvisioningRequestSendHandler: what a request queue hands each request to
// when it may go out. An implementation installs its own completion handler
// on the request (to learn when it is finished), may rewrite its URL, and
// calls `send`.
#pragma once

#include <memory>

class ProvisioningRequest;

class IProvisioningRequestSendHandler {
public:
    virtual void sendRequest(std::shared_ptr<ProvisioningRequest> request) = 0;
    virtual ~IProvisioningRequestSendHandler() = default;
};
