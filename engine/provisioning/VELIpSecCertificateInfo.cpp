/*
 * Finds the installed IPsec identity and compares it with the current client certificate. update
 * settles the client's common name first, then looks for the identity and remembers its common
 * name, and last remembers the local identifier. The search needs both keychains: the system one
 * holds the secret that reopens the product one, the product one holds the local identifier, and
 * that in turn selects the identity in the system one.
 */
#include "engine/provisioning/VELIpSecCertificateInfo.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELSystemUtil.h"
#include "common/VELSystemKeychain.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <filesystem>

namespace {

// The secret is looked up by service name and this exact account name, so a change here would no
// longer find an item stored under the old one.
const char kAccessAccount[] = "OmVpn Access";

// Gives an empty string when the subject has no common name; callers take that as having no name.
std::string commonNameOf(const VELCertificate& certificate)
{
    const auto subject = certificate.subject();
    const auto cn = subject.find("CN");
    return cn == subject.end() ? std::string() : cn->second;
}

// Whether one of the subject's values is exactly `text`.
bool subjectHasWhole(const VELCertificate& certificate, const std::string& text)
{
    for (const auto& [field, value] : certificate.subject()) {
        (void)field;
        // Values are compared whole: "ab12" does not match a subject value "ab123", so one
        // identifier cannot select an identity whose name merely begins with it.
        if (value == text)
            return true;
    }
    return false;
}

} // namespace

VELIpSecCertificateInfo::VELIpSecCertificateInfo(std::shared_ptr<VELCredentialsContext> context)
    : m_context(std::move(context))
{
}

bool VELIpSecCertificateInfo::update()
{
    if (!m_context->isIpSecSupported() || m_context->ipsecDisabledByBackend()) {
        OM::Log(OM::LogDebug, "updateIpSecCertificateInfo") << "Ipsec not supported";
        return false;
    }
    const VELCertificate client = m_context->clientCertificate();
    if (!client.isInitialized()) {
        OM::Log(OM::LogDebug, "updateIpSecCertificateInfo") << "No client cert";
        return false;
    }
    // The client side is checked before a keychain is opened, since without a name there is
    // nothing to compare.
    const std::string clientCN = commonNameOf(client);
    if (clientCN.empty()) {
        OM::Log(OM::LogDebug, "updateIpSecCertificateInfo") << "No identity";
        return false;
    }
    const bool found = copyIpsecCertificateCommonName();
    if (!found || m_commonName.empty()) {
        OM::Log(OM::LogDebug, "loadIpsecData") << "Could not get IPSec Certificate name";
        return false;
    }
    if (!loadIpsecData())
        return false;
    // False can also mean that an identity was found under another name. Both values are
    // remembered by then, and identityMatchesClient compares the name again.
    return m_commonName == clientCN;
}

// Copies the secret from the system keychain into the product keychain object. A failed open or
// lookup is logged and leaves the secret empty, and the product keychain is initialized all the
// same.
void VELIpSecCertificateInfo::refreshProductKeychainSecret()
{
    std::shared_ptr<OM::Keychain> system;
    const OM::OSStatus opened = VELSystemKeychain::open(m_context->systemKeychainPath, system);
    std::string secret;
    if (opened != OM::errSecSuccess) {
        OM::Log(OM::LogError, "getOmVpnSecretFromSystemKeychain") << "Failed to open system keychain";
    } else {
        OM::SecretBytes data;
        const OM::OSStatus status = system->findGenericPassword(getKeychainServiceName(), kAccessAccount, data);
        if (status == OM::errSecSuccess) {
            secret.assign(data.begin(), data.end());
        } else if (status == OM::errSecAuthFailed || status == -128) {
            OM::Log record(OM::LogWarning, "getOmVpnSecretFromSystemKeychain");
            OM::appendOSStatus(record, "User canceled.", status);
        } else {
            OM::Log record(OM::LogInfo, "getOmVpnSecretFromSystemKeychain");
            OM::appendOSStatus(record, "Password not found in system keychain.", status);
        }
        system->lock();
    }
    // Reopens the product keychain with the secret (kept also when empty).
    m_context->productKeychain->initializeForUserProcess(secret);
    OPENSSL_cleanse(&secret[0], secret.size());
}

bool VELIpSecCertificateInfo::copyIpsecCertificateCommonName()
{
    const char* step = "copyIpsecCertificateCommonName";
    std::shared_ptr<OM::Keychain> system;
    const OM::OSStatus opened = VELSystemKeychain::open(m_context->systemKeychainPath, system);
    if (opened != OM::errSecSuccess) {
        OM::Log(OM::LogError, step) << "Unable to open System Keychain. Error:" << static_cast<int>(opened);
        return false;
    }
    // Locks the system keychain on each way out below. It is set up only after a successful open,
    // because its destructor uses the pointer unchecked.
    struct Relock {
        std::shared_ptr<OM::Keychain> k;
        ~Relock() { k->lock(); }
    } relock{system};
    // The refresh comes before copyString, which reads from the product keychain that it reopens.
    // Without a keychain file there is nothing to reopen.
    if (std::filesystem::exists(m_context->productKeychain->productKeychainPath())) {
        OM::Log(OM::LogDebug, step) << "Opening keychain";
        refreshProductKeychainSecret();
    }
    std::string localId;
    if (!m_context->productKeychain->copyString(localId)) {
        OM::Log(OM::LogWarning, step) << "Unable to get localid";
        return false;
    }
    // "ab12@host" gives "ab12". Without an "@", find returns npos and substr keeps the whole text.
    const std::string subjectName = localId.substr(0, localId.find('@'));
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Identity;
    query.matchLimit = 0;
    std::vector<OM::KeychainItem> identities;
    const OM::OSStatus status = system->copyMatching(query, identities);
    if (status != OM::errSecSuccess) {
        OM::Log(OM::LogWarning, step) << "Failed to get ipsec identity from system keychain with error:"
                                      << static_cast<int>(status);
        return false;
    }
    for (const auto& identity : identities) {
        OM::KeychainItem item;
        // An identity whose certificate cannot be read or parsed is passed over, so one bad item
        // does not end the search.
        if (system->copyCertificate(identity, item) != OM::errSecSuccess)
            continue;
        const std::vector<uint8_t> der = item.publicData();
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate one
        // and der stays untouched.
        const unsigned char* p = der.data();
        X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (!x509)
            continue;
        VELCertificate certificate;
        certificate.setX509(x509);
        if (!subjectHasWhole(certificate, subjectName))
            continue;
        OM::Log(OM::LogDebug, step) << "IPSec Identity retrieved from system";
        // The first match decides. If it has no common name the search ends with false, and later
        // identities are not tried.
        m_commonName = commonNameOf(certificate);
        if (m_commonName.empty())
            OM::Log(OM::LogWarning, step) << "Failed to get ipsec certificate common name from system keychain with error:"
                                          << static_cast<int>(OM::errSecItemNotFound);
        return !m_commonName.empty();
    }
    OM::Log(OM::LogWarning, step) << "Failed to get ipsec identity from system keychain with error:"
                                  << static_cast<int>(OM::errSecItemNotFound);
    return false;
}

bool VELIpSecCertificateInfo::loadIpsecData()
{
    std::string localId;
    // An empty identifier is refused as well, because requestIpSecCertificateIfNeeded takes an
    // empty one to mean that no identity is known.
    if (!m_context->productKeychain->copyString(localId) || localId.empty()) {
        OM::Log(OM::LogDebug, "loadIpsecData") << "Could not get IPSec Local Identifier";
        return false;
    }
    m_localIdentifier = localId;
    OM::Log(OM::LogDebug, "loadIpsecData") << "Loaded IPSec Data successfully!";
    return true;
}
