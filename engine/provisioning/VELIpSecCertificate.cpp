/*
 * Gets an IPsec identity from the backend when the installed one is missing or belongs to another
 * client certificate. The request method consults the shared info object, then queues a request
 * whose callbacks come back to this object. A usable reply goes to the helper for storing; after
 * that the info object reads the keychains again and the IKE agent job is requested. The ongoing
 * flag holds off a second request until a callback or a refused enqueue clears it.
 */
#include "engine/provisioning/VELIpSecCertificate.h"

#include "common/Log.h"
#include "common/OMAsyncUtil.h"
#include "common/VELCrypto.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/ProvisioningRequest.h"

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>

namespace {

// A member's text; empty when absent or not a string.
std::string textMember(const nlohmann::json& reply, const char* name)
{
    // The lookup uses find because operator[] on a const JSON object is undefined for an absent
    // key.
    const auto it = reply.find(name);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void wipe(std::string& text)
{
    // A plain memset before clear could be optimised away; OPENSSL_cleanse is not. It has to run
    // before clear, while size still covers the secret. For an empty string the length is 0 and
    // nothing is written.
    OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

} // namespace

VELIpSecCertificate::VELIpSecCertificate(std::shared_ptr<VELCredentialsContext> context,
                                         std::shared_ptr<VELIpSecCertificateInfo> info)
    : m_context(std::move(context)), m_info(std::move(info))
{
}

bool VELIpSecCertificate::identityMatchesClient() const
{
    // A missing certificate or an empty common name is never a match; otherwise two empty names
    // would compare equal and keep an unknown identity.
    const VELCertificate client = m_context->clientCertificate();
    if (!client.isInitialized())
        return false;
    const auto subject = client.subject();
    const auto cn = subject.find("CN");
    return cn != subject.end() && !cn->second.empty() && cn->second == m_info->ipsecCertificateCommonName();
}

void VELIpSecCertificate::requestIpSecCertificateIfNeeded()
{
    if (!m_context->isIpSecSupported() || m_context->ipsecDisabledByBackend()) {
        OMLOG(OM::LogDebug) << "Ipsec not supported";
        return;
    }
    ProvisioningManager& manager = *m_context->manager;
    if (manager.credentialsState() != ProvisioningManager::CredentialsAvailable)
        return;
    // A known identity is kept only while it belongs to the current client
    // certificate; one of an older certificate is replaced.
    if (!m_info->ipsecLocalIdentifier().empty() && identityMatchesClient())
        return;
    // The remembered values did not settle it, so the keychains are read. After a start the info
    // object is empty, and an identity stored by an earlier run is found here without a request.
    if (m_info->update())
        return;
    if (m_ipsecCertRequestOngoing) {
        OM::Log(OM::LogDebug, "createIpSecCertificateRequest") << "Cert request already ongoing";
        return;
    }
    OM::Log(OM::LogInfo, "createIpSecCertificateRequest") << "request ipsec certificate";
    // Raised before enqueueRequest, so that a callback running inside that call would still clear
    // it last.
    m_ipsecCertRequestOngoing = true;
    auto request = manager.createRequest(manager.apiUrl(ProvisioningApi::IpsecIdentity), std::string());
    // The queued request does not keep this object alive, and a reply after its destruction does
    // nothing. The object must be owned by a shared_ptr, or this pointer is empty and the
    // callbacks are ignored.
    std::weak_ptr<VELIpSecCertificate> weak = weak_from_this();
    const bool queued = manager.enqueueRequest(
        request,
        [weak](const std::vector<uint8_t>& reply) {
            if (auto self = weak.lock())
                self->receivedIpsecCertResponse(reply);
        },
        [weak](PvpnError error, int status) {
            if (auto self = weak.lock())
                self->errorReceivingIpSecCert(error, status);
        },
        false);
    // A refused request has to lower the flag here, or later calls would stop at the ongoing
    // check.
    if (!queued) {
        m_ipsecCertRequestOngoing = false;
        OM::Log(OM::LogError, "createIpSecCertificateRequest") << "Failed to create ipsec certificate request";
    }
}

void VELIpSecCertificate::receivedIpsecCertResponse(const std::vector<uint8_t>& body)
{
    // Cleared before the reply is examined, so that each early return below leaves the way open
    // for a new request.
    m_ipsecCertRequestOngoing = false;
    const auto reply = ProvisioningManager::getConfigAsJson(body);
    if (!reply->is_object()) {
        OMLOG(OM::LogError) << "Invalid ipsec cert response";
        return;
    }
    std::string identityData = textMember(*reply, "identity-data");
    std::string password = textMember(*reply, "password");
    const std::string localIdentifier = textMember(*reply, "local-identifier");
    // The parsed reply holds the secrets too; it is not needed any more.
    *reply = nlohmann::json::object();
    if (identityData.empty() || password.empty()) {
        OMLOG(OM::LogError) << "Invalid ipsec cert response";
        wipe(identityData);
        wipe(password);
        return;
    }
    // Decoding only tests the text: the helper receives the Base64 form, and the decoded bytes are
    // wiped at once. An empty result counts as undecodable.
    std::vector<uint8_t> decoded = VELCrypto::decodeBase64Encoded(identityData);
    const bool decodable = !decoded.empty();
    OPENSSL_cleanse(decoded.data(), decoded.size());
    if (!decodable) {
        OMLOG(OM::LogError) << "Failed to decode identity data from response";
        wipe(identityData);
        wipe(password);
        return;
    }
    // The helper command reads both strings by reference, so they are wiped after the call,
    // whether or not it succeeded.
    const bool stored = saveIpsecParameters(identityData, password, localIdentifier);
    wipe(identityData);
    wipe(password);
    if (!stored) {
        OMLOG(OM::LogError) << "Failed to store ipsec certificate to system store";
        return;
    }
    // Reads the new identity back from the keychains, so that the next request check can find a
    // match and return early. The agent job is requested whatever this returns.
    m_info->update();
    createIkeAgentPlistIfNeeded();
}

void VELIpSecCertificate::errorReceivingIpSecCert(PvpnError error, int httpStatus)
{
    OMLOG(OM::LogError) << "Failed to get ipsec cert, err:" << static_cast<int>(error) << ", http resp:" << httpStatus;
    // Nothing is retried here; a later call of requestIpSecCertificateIfNeeded may ask again.
    m_ipsecCertRequestOngoing = false;
}

bool VELIpSecCertificate::saveIpsecParameters(const std::string& identityData, const std::string& password,
                                              const std::string& localIdentifier)
{
    // With no helper the identity counts as not stored, and the caller stops before the update and
    // the agent job.
    if (!m_context->helper)
        return false;
    VELHelperToolClientEventArgs result;
    OMAsyncUtil::waitAsync<VELHelperToolClientEventArgs>(
        [&](const std::function<void(VELHelperToolClientEventArgs)>& callback) {
            m_context->helper->storeIpsecData(identityData, password, localIdentifier, callback);
        },
        result);
    return result.success;
}

void VELIpSecCertificate::createIkeAgentPlistIfNeeded()
{
    if (!m_context->helper)
        return;
    VELHelperToolClientEventArgs result;
    OMAsyncUtil::waitAsync<VELHelperToolClientEventArgs>(
        [&](const std::function<void(VELHelperToolClientEventArgs)>& callback) {
            m_context->helper->createIkeAgentPlist(callback);
        },
        result);
    // The result is only logged; a refused job does not undo the stored identity.
    OMLOG(OM::LogDebug) << "IKE agent job requested, result:" << result.success;
}
