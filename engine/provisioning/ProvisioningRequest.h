// ProvisioningRequest: one backend request as the provisioning client sees
// it.
//
// - Built from a URL, a JSON body (POST when not empty) and the client's
//   language; its `requestHash` (MD5 of method, URL, hash key or body, user
//   agent, language and salt) lets the request queue recognise repeats.
// - Only HTTP 200 without a transfer error is success. Failures: 101 (status
//   500 or above), 108 (any other status), 110 (TLS), 103 (no connection or
//   refused by the session; the only one retried, `maxRetries` times after
//   `retryDelayMs`).
// - Every outcome reaches the owner as a task on the scheduler: onSuccess or
//   onFailure, then onCompleted, never inside `send` or on the worker thread.
// - Destroying the request waits for a completion in progress and cancels
//   its pending tasks; no callback runs afterwards.
#pragma once

#include "engine/provisioning/PvpnError.h"
#include "engine/provisioning/VELRequest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VEL {
class TaskScheduler;
}

class ProvisioningRequest {
public:
    using SuccessCallback = std::function<void(const std::vector<uint8_t>& body)>;
    using FailureCallback = std::function<void(PvpnError error, int value)>;
    using CompletedCallback = std::function<void(const std::string& url, bool succeeded)>;

    ProvisioningRequest(std::shared_ptr<VEL::TaskScheduler> scheduler,
                        std::shared_ptr<Ombrix::VEL::HttpSession> session, const std::string& url,
                        const std::string& userAgent, const std::string& acceptLanguage, const std::string& body,
                        const std::string& hashSalt = std::string(), const std::string& hashKey = std::string());
    ~ProvisioningRequest();
    ProvisioningRequest(const ProvisioningRequest&) = delete;
    ProvisioningRequest& operator=(const ProvisioningRequest&) = delete;

    void send();
    void setUrl(const std::string& url);
    void setRetry(int count, int delayMs);
    void setTimeout(int ms) { m_timeoutMs = ms; }
    void setSuccessCallback(SuccessCallback callback) { m_onSuccess = std::move(callback); }
    void setFailureCallback(FailureCallback callback) { m_onFailure = std::move(callback); }
    void setCompletedCallback(CompletedCallback callback) { m_onCompleted = std::move(callback); }
    void useETag(bool use) { m_useETag = use; }
    void useExpiry(bool use) { m_useExpiry = use; }

    // Read by the owner in its handlers, not while a transfer runs.
    const std::string& etag() const { return m_etag; }
    int64_t expiryTime() const { return m_expiryTime; }
    int attempts() const { return m_attempts; }

    const std::string& requestHash() const { return m_requestHash; }
    const std::string& url() const { return m_url; }
    uint32_t method() const { return m_method; }
    const std::string& body() const { return m_body; }
    int timeoutMs() const { return m_timeoutMs; }
    VELRequest& velRequest() { return *m_velRequest; }

    // The text after the last '/' that is not the final character; the
    // whole URL when there is none. Log records name requests by it.
    static std::string shortName(const std::string& url);

private:
    void completed(const std::shared_ptr<VELRequestResponse>& response);
    void handleResponseHeaders(const std::map<std::string, std::string>& headers);
    void handleRequestFailed(PvpnError error, int value);
    void doRequestFailed(PvpnError error, int value);
    void postTask(std::function<void()> work, int64_t delayMs);
    int64_t nowSeconds() const;

    uint32_t m_method = 0;
    std::string m_body;
    std::string m_url;
    std::string m_hashSalt;
    int m_timeoutMs = 30000;
    std::string m_requestHash;
    std::unique_ptr<VELRequest> m_velRequest;
    std::shared_ptr<VEL::TaskScheduler> m_scheduler;
    std::shared_ptr<Ombrix::VEL::HttpSession> m_session;
    SuccessCallback m_onSuccess;
    FailureCallback m_onFailure;
    CompletedCallback m_onCompleted;
    bool m_useExpiry = false;
    bool m_useETag = false;
    int64_t m_expiryTime = 0;
    std::string m_etag;
    int m_maxRetries = 0;
    int m_retryDelayMs = 0;
    int m_attempts = 0;
};
