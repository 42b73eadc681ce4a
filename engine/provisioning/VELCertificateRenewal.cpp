/*
 * Decides from the client certificate's validity dates whether to renew it, and carries a renewal
 * through to the HTTPS session. checkCertRenewal compares the dates with the backend clock and,
 * past the halfway point, calls doCertRenewal, which creates a key and queues its public half. The
 * reply comes back to receivedRenewedCredentials, which has the helper adopt the new key and
 * certificate, then updates the session, then runs the renewed handler. Each step runs only if the
 * one before it succeeded.
 */
#include "engine/provisioning/VELCertificateRenewal.h"

#include "common/Log.h"
#include "common/VELStringUtil.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "engine/provisioning/VELBackendTime.h"
#include "engine/provisioning/VELClientCredentials.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace {

std::string formatSeconds(int64_t seconds)
{
    return formatTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)), true);
}

} // namespace

VELCertificateRenewal::VELCertificateRenewal(std::shared_ptr<VELCredentialsContext> context,
                                             std::shared_ptr<VELBackendTime> backendTime)
    : m_context(std::move(context)), m_backendTime(std::move(backendTime))
{
}

// True only when a renewal request was queued. The expired case returns false even though it may
// have asked for new credentials.
bool VELCertificateRenewal::checkCertRenewal()
{
    OMLOG(OM::LogDebug);
    const VELCertificate cert = m_context->clientCertificate();
    if (!cert.isInitialized()) {
        OMLOG(OM::LogWarning) << "No existing client cert";
        return false;
    }
    const int64_t now = m_backendTime->getComputedBackendNow();
    const int64_t expiry = static_cast<int64_t>(cert.expiryDate());
    if (expiry <= now) {
        OMLOG(OM::LogError) << "Client certificate has expired";
        OMLOG(OM::LogWarning) << "now:" << static_cast<long long>(now) << ", expired:" << static_cast<long long>(expiry);
        // Only new credentials help now: the state goes back to "none" so the
        // request is really made.
        ProvisioningManager& manager = *m_context->manager;
        manager.setCredentialsState(ProvisioningManager::NoCredentials);
        // The requester is optional, and calling an empty std::function would throw.
        if (m_requestCredentials) {
            OMLOG(OM::LogInfo) << "new credentials request";
            m_requestCredentials();
        }
        return false;
    }
    const int64_t effective = static_cast<int64_t>(cert.effectiveDate());
    const int64_t span = expiry - effective;
    // Without a positive span there is no midpoint to wait for, so such a certificate is not
    // renewed here.
    if (span <= 0) {
        OMLOG(OM::LogWarning) << "Cert validity period incorrect, valid from:" << formatSeconds(effective)
                              << ", valid to:" << formatSeconds(expiry);
        return false;
    }
    // For a certificate valid from 1000 to 3000 the midpoint is 2000: a check at 2000 still waits,
    // one at 2001 renews.
    const int64_t renewAfter = effective + span / 2;
    if (now <= renewAfter) {
        OMLOG(OM::LogDebug) << "No need to renew yet, renew after:" << formatSeconds(renewAfter);
        return false;
    }
    OMLOG(OM::LogInfo) << "Cert renewal needed, now:" << formatSeconds(now) << ", renew after:" << formatSeconds(renewAfter);
    return doCertRenewal();
}

bool VELCertificateRenewal::doCertRenewal()
{
    OMLOG(OM::LogDebug);
    std::string publicKey;
    if (!generateRsaKey(*m_context, publicKey, true)) {
        OMLOG(OM::LogWarning) << "Failed to create keypair for cert renewal";
        return false;
    }
    OMLOG(OM::LogDebug) << "publicKey " << publicKey;
    ProvisioningManager& manager = *m_context->manager;
    const nlohmann::json body = {{"key", publicKey}};
    auto request = manager.createRequest(manager.apiUrl(ProvisioningApi::Renew), body.dump());
    // The callbacks must not keep this object alive, so a reply that arrives after its end is
    // dropped. weak_from_this needs a shared_ptr owner; without one the pointer is empty and every
    // reply would be ignored.
    std::weak_ptr<VELCertificateRenewal> weak = weak_from_this();
    return manager.enqueueRequest(
        request,
        [weak](const std::vector<uint8_t>& reply) {
            if (auto self = weak.lock())
                self->receivedRenewedCredentials(reply);
        },
        [weak](PvpnError error, int status) {
            if (auto self = weak.lock())
                self->errorInCredentialsRenewal(error, status);
        },
        false);
}

// Expects {"client_credentials": {"cert": "..."}}. Any other shape leaves `cert` empty and ends
// the renewal before the helper is called, so the current identity is untouched.
void VELCertificateRenewal::receivedRenewedCredentials(const std::vector<uint8_t>& body)
{
    // The reply is a certificate, public by nature; its size is enough here.
    OMLOG(OM::LogDebug) << "renewal response size:" << body.size();
    const auto reply = ProvisioningManager::getConfigAsJson(body);
    std::string cert;
    if (reply->is_object()) {
        const auto credentials = reply->find("client_credentials");
        if (credentials != reply->end() && credentials->is_object()) {
            const auto value = credentials->find("cert");
            if (value != credentials->end() && value->is_string())
                cert = value->get<std::string>();
        }
    }
    if (cert.empty()) {
        OMLOG(OM::LogWarning) << "No cert data received";
        return;
    }
    if (!handleRenewedCertificate(cert))
        return;
    OMLOG(OM::LogInfo) << "Renewed certificate, update SSL config";
    // This must follow the key switch, since the session is to present the identity the helper has
    // just put in place. The handler runs only once the session has accepted it.
    if (!m_context->manager->setupClientCertificate()) {
        OMLOG(OM::LogError) << "Failed to update SSL config after cert renewal";
        return;
    }
    if (m_onRenewed)
        m_onRenewed();
}

// A missing helper counts as a failure, the same as a refused certificate.
bool VELCertificateRenewal::handleRenewedCertificate(const std::string& certificatePem)
{
    const bool ok = m_context->helper && m_context->helper->startUsingTemporaryPrivateKey(certificatePem);
    if (!ok) {
        OMLOG(OM::LogWarning) << "Failed to take temporary private key in use";
        return false;
    }
    OMLOG(OM::LogInfo) << "Saved renewed certificate";
    return true;
}

// Only logs: the identity is switched on the success path alone, so there is nothing to undo.
void VELCertificateRenewal::errorInCredentialsRenewal(PvpnError error, int httpStatus)
{
    OMLOG(OM::LogError) << "certificate renewal request failed, err:" << static_cast<int>(error)
                        << ", http resp:" << httpStatus;
}
