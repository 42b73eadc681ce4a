/*
 * Sends one health request at a time and turns its outcome into a yes or no for the manager's
 * observer. Sending stores the request and raises the active flag. The success callback judges the
 * body and the failure callback logs the error; their verdict goes through report, which lowers
 * the flag before it tells the observer.
 */
#include "engine/provisioning/VELConnectionHealthCheck.h"

#include "common/Log.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/ProvisioningApi.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/ProvisioningRequest.h"

#include <nlohmann/json.hpp>

VELConnectionHealthCheck::VELConnectionHealthCheck(ProvisioningManager& manager) : m_manager(manager) {}

// The request's destructor cancels its pending callbacks, so none reaches a
// destroyed check.
VELConnectionHealthCheck::~VELConnectionHealthCheck() = default;

// False means that this call sent nothing and reports nothing to the observer, so the caller has
// to act on the return value itself.
bool VELConnectionHealthCheck::sendConnectionHealthCheckRequest()
{
    if (m_manager.credentialsState() != ProvisioningManager::CredentialsAvailable) {
        OMLOG(OM::LogDebug) << "Cannot send health check without credentials";
        return false;
    }
    if (m_healthCheckActive) {
        OMLOG(OM::LogDebug) << "Health check request already active";
        return false;
    }
    OMLOG(OM::LogDebug);
    const std::string url = m_manager.apiUrl(ProvisioningApi::Health);
    m_healthCheckRequest = m_manager.createRequest(url, std::string());
    m_healthCheckRequest->setTimeout(kTimeoutMs);
    // The address is copied into the callback so that received can compare it with that of the
    // request held when the reply arrives.
    m_healthCheckRequest->setSuccessCallback([this, url](const std::vector<uint8_t>& body) { received(url, body); });
    m_healthCheckRequest->setFailureCallback([this](PvpnError error, int status) { failed(error, status); });
    // Raised before send: if a callback ran inside send, its report would clear the flag last.
    // Raised afterwards, the flag would stay up and block later checks.
    m_healthCheckActive = true;
    m_healthCheckRequest->send();
    return true;
}

void VELConnectionHealthCheck::received(const std::string& url, const std::vector<uint8_t>& body)
{
    const auto reply = ProvisioningManager::getConfigAsJson(body);
    if (!m_healthCheckRequest || m_healthCheckRequest->url() != url) {
        OM::Log(OM::LogWarning, "operator()") << "Url not matching";
        return;
    }
    // In this JSON library null, {} and [] all count as empty; a bare number or string goes on to
    // the type check below.
    if (reply->empty()) {
        OM::Log(OM::LogInfo, "operator()") << "Empty health check response";
        report(false);
        return;
    }
    // Anything but an object with "result" exactly "ok" is unhealthy; a
    // reply of another JSON type must not end the check without a report.
    const bool ok = reply->is_object() && reply->contains("result") && (*reply)["result"].is_string() &&
                    (*reply)["result"].get<std::string>() == "ok";
    OM::Log(OM::LogInfo, "operator()") << (ok ? "Health check result ok" : "Health check result not ok");
    report(ok);
}

void VELConnectionHealthCheck::failed(PvpnError error, int httpStatus)
{
    OM::Log(OM::LogInfo, "operator()") << "Health check failed:" << static_cast<int>(error) << ", http resp:" << httpStatus;
    report(false);
}

void VELConnectionHealthCheck::report(bool healthy)
{
    // Lowered first, so an observer that reads healthCheckActive from within the call sees this
    // check as over.
    m_healthCheckActive = false;
    if (auto* observer = m_manager.observer())
        observer->onConnectionHealthCheckRequestCompleted(healthy);
}
