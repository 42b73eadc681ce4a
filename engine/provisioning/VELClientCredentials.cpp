/*
 * Obtains a client certificate for the product keychain's key and installs it as the TLS identity.
 * The credentials state held by the manager drives the flow: a request is made only from
 * NoCredentials, CredentialsRequested covers the wait, and the reply or failure handler moves it
 * to CredentialsAvailable or back to NoCredentials. A usable reply goes from JSON through the
 * privileged helper into the keychain and then into the session, in that order, because the
 * session reads what the keychain holds. Outcomes that are reported reach the manager's observer
 * as credentials updates.
 */
#include "engine/provisioning/VELClientCredentials.h"

#include "common/Log.h"
#include "common/OMAsyncUtil.h"
#include "common/VELKeyChain.h"
#include "common/VELPrivateKey.h"
#include "common/VELPublicKey.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/ProvisioningRequest.h"

#include <nlohmann/json.hpp>

namespace {

void report(ProvisioningManager& manager, PvpnError error, int httpStatus)
{
    // Without an observer the outcome is dropped; the credentials state still records it.
    if (IProvisioningManagerObserver* observer = manager.observer())
        observer->provisioningUpdate(error, IProvisioningManagerObserver::RequestCredentials, httpStatus,
                                     std::string(), std::string(), std::string());
}

// The "cert" text of "client_credentials"; empty when the reply is not an
// object of that shape.
std::string certificateOf(const nlohmann::json& reply)
{
    // Each level is checked before it is read, so a malformed reply yields an empty text instead
    // of an exception. {"client_credentials":{"cert":"X"}} gives "X"; a null or numeric "cert"
    // gives an empty text, which callers cannot tell from an empty "cert".
    if (!reply.is_object())
        return std::string();
    const auto credentials = reply.find("client_credentials");
    if (credentials == reply.end() || !credentials->is_object())
        return std::string();
    const auto cert = credentials->find("cert");
    if (cert == credentials->end() || !cert->is_string())
        return std::string();
    return cert->get<std::string>();
}

} // namespace

// On failure it returns false and leaves publicKeyPem as the caller passed it. Only the public
// half leaves this function.
bool generateRsaKey(const VELCredentialsContext& context, std::string& publicKeyPem, bool temporary)
{
    VELPrivateKey key;
    if (!temporary) {
        key = context.productKeychain->privateKey();
    } else {
        // The helper makes the temporary key and returns the secret that opens its keychain, so
        // this call must precede initializeForUserProcess. A missing helper takes the same path as
        // a refused creation: an empty secret.
        const std::string secret = context.helper ? context.helper->createTemporaryPrivateKey() : std::string();
        if (secret.empty()) {
            OM::Log(OM::LogError, "generateRsaKey") << "Failed to create temporary private key";
            return false;
        }
        if (!context.temporaryKeychain->initializeForUserProcess(secret)) {
            OM::Log(OM::LogError, "generateRsaKey") << "Failed to initialize temp keychain for cert renewal";
            return false;
        }
        key = context.temporaryKeychain->privateKey();
    }
    if (!key.isInitialized()) {
        OM::Log(OM::LogError, "generateRsaKey") << "No private key";
        return false;
    }
    VELPublicKey publicKey(key);
    // An uninitialized public key is never exported; it shares the empty-text failure below.
    const std::string pem = publicKey.isInitialized() ? publicKey.exportPem() : std::string();
    if (pem.empty()) {
        OM::Log(OM::LogError, "generateRsaKey") << "Failed to extract public key from private";
        return false;
    }
    publicKeyPem = pem;
    return true;
}

VELClientCredentials::VELClientCredentials(std::shared_ptr<VELCredentialsContext> context)
    : m_context(std::move(context))
{
}

bool VELClientCredentials::createCredentialsRequest()
{
    ProvisioningManager& manager = *m_context->manager;
    // Both a pending request and available credentials count as done and return true, so repeated
    // calls do not send a second request. A new certificate can be requested only after the state
    // is back at NoCredentials.
    if (manager.credentialsState() != ProvisioningManager::NoCredentials) {
        OMLOG(OM::LogInfo) << "already made";
        return true;
    }
    std::string publicKey;
    // The key is read before the state changes, so a missing key leaves NoCredentials in place and
    // a later call can try again.
    if (!generateRsaKey(*m_context, publicKey, false)) {
        OMLOG(OM::LogError) << "Failed to generate RSA key";
        report(manager, PvpnErrorMissingData, 0);
        return false;
    }
    OMLOG(OM::LogDebug) << "publicKey " << publicKey;
    // nlohmann's object keeps its members in name order: "key", then "rid".
    const nlohmann::json body = {{"key", publicKey}, {"rid", m_context->rid()}};
    auto request = manager.createRequest(manager.apiUrl(ProvisioningApi::Credentials), body.dump());
    const int32_t previous = manager.credentialsState();
    // Set before queueing because a refusal runs the failure handler inside enqueueRequest. Set
    // afterwards, it would overwrite that handler's 0 with 1, and each later call would stop at
    // the guard above with nothing pending.
    manager.setCredentialsState(ProvisioningManager::CredentialsRequested);
    // Weak, so a pending request does not keep this object alive; a reply arriving after its end
    // is ignored. The object must be owned by a shared_ptr, otherwise lock() yields nothing and
    // replies are lost.
    std::weak_ptr<VELClientCredentials> weak = weak_from_this();
    const bool queued = manager.enqueueRequest(
        request,
        [weak](const std::vector<uint8_t>& reply) {
            if (auto self = weak.lock())
                self->receivedCredentials(reply);
        },
        [weak](PvpnError error, int status) {
            if (auto self = weak.lock())
                self->errorReceivingCredentials(error, status);
        },
        false);
    if (!queued) {
        OMLOG(OM::LogInfo) << "Credential request failed";
        // The refusal already ran the failure handler (state 0); a state set
        // meanwhile by someone else is kept.
        if (manager.credentialsState() == ProvisioningManager::CredentialsRequested)
            manager.setCredentialsState(previous);
    }
    return queued;
}

void VELClientCredentials::receivedCredentials(const std::vector<uint8_t>& body)
{
    ProvisioningManager& manager = *m_context->manager;
    OMLOG(OM::LogInfo);
    const auto reply = ProvisioningManager::getConfigAsJson(body);
    // Checked ahead of the plain "fail" test, since this hook deals with failures that carry a
    // text for the user. Both exits return before the keychain or the session is touched.
    if (m_context->verifyFailWithMessage && reply->is_object() && m_context->verifyFailWithMessage(*reply)) {
        manager.setCredentialsState(ProvisioningManager::NoCredentials);
        return;
    }
    if (reply->is_object()) {
        const auto result = reply->find("result");
        if (result != reply->end() && result->is_string() && result->get<std::string>() == "fail") {
            OMLOG(OM::LogInfo) << "result=fail";
            manager.setCredentialsState(ProvisioningManager::NoCredentials);
            return;
        }
    }
    const std::string cert = certificateOf(*reply);
    // Remembered rather than reported at once, because the session setup below has to run first
    // and its own failure takes precedence. Each path from here sends one report.
    PvpnError failure = PvpnErrorNone;
    if (cert.empty()) {
        OM::Log(OM::LogWarning, "saveClientCertificate") << "No certificate data";
        manager.setCredentialsState(ProvisioningManager::NoCredentials);
        failure = PvpnErrorHttpStatus;
    } else if (saveClientCertificate(cert)) {
        manager.setCredentialsState(ProvisioningManager::CredentialsAvailable);
    } else {
        OM::Log(OM::LogError, "saveClientCertificate") << "Failed to update client certificate";
        manager.setCredentialsState(ProvisioningManager::NoCredentials);
        failure = PvpnErrorSetupFailed;
    }
    // The session takes whatever identity the keychain now holds, so the
    // two never disagree, whether or not this reply changed it.
    if (!manager.setupClientCertificate()) {
        OMLOG(OM::LogError) << "error with client certificate";
        report(manager, PvpnErrorSetupFailed, 0);
        return;
    }
    if (failure != PvpnErrorNone) {
        OMLOG(OM::LogError) << "new client certificate not stored, error:" << static_cast<int>(failure);
        report(manager, failure, 0);
        return;
    }
    report(manager, PvpnErrorNone, 0);
    // Runs last, once the certificate is stored, the session is set up and the observer has been
    // told.
    if (m_onInstalled)
        m_onInstalled();
}

void VELClientCredentials::errorReceivingCredentials(PvpnError error, int httpStatus)
{
    OMLOG(OM::LogError) << "credentials request failed, err:" << static_cast<int>(error) << ", http resp:" << httpStatus;
    // Reset before reporting, so an observer that answers the error with a new
    // createCredentialsRequest gets past the state guard.
    m_context->manager->setCredentialsState(ProvisioningManager::NoCredentials);
    report(*m_context->manager, error, httpStatus);
}

bool VELClientCredentials::saveClientCertificate(const std::string& certificatePem)
{
    VELHelperToolClientEventArgs result;
    if (!m_context->helper)
        return false;
    // Turns the helper's callback into a blocking call: the answer lands in result, whose success
    // flag is the return value.
    OMAsyncUtil::waitAsync<VELHelperToolClientEventArgs>(
        [&](const std::function<void(VELHelperToolClientEventArgs)>& callback) {
            m_context->helper->storeClientCertificate(certificatePem, callback);
        },
        result);
    return result.success;
}
