/*
 * Supplies the shared steps for work on the keychains: logging a status, reading the product
 * secret, importing a PKCS#12 and making a pass phrase for one operation. Failures are logged here
 * where a keychain call returns a status, and callers see just an empty or false result.
 */
#include "helper/VELKeyChainSupport.h"

#include "common/VELCustomization.h"
#include "common/VELStringUtil.h"
#include "common/VELSystemUtil.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace keychainhelper {

void logStatus(OM::LogLevel level, const char* function, const char* label, OM::OSStatus status)
{
    OM::Log record(level, function);
    OM::appendOSStatus(record, label, status);
}

std::string getOmVpnSecretFromSystemKeychain(OM::Keychain& system)
{
    OM::SecretBytes data;
    const OM::OSStatus status = system.findGenericPassword(getKeychainServiceName(), kSecretAccount, data);
    if (status == OM::errSecSuccess)
        return std::string(data.begin(), data.end());
    // Both statuses are logged as a cancelled request, at warning level. The caller gets an empty
    // string in either case and cannot tell a refusal from a missing item.
    if (status == OM::errSecAuthFailed || status == -128)
        logStatus(OM::LogWarning, __func__, "User canceled.", status);
    else
        logStatus(OM::LogInfo, __func__, "Password not found in system keychain.", status);
    return {};
}

bool importPkcs12(OM::Keychain& keychain, const std::vector<uint8_t>& archive, const OM::KeychainAccess& access,
                  const std::string& passphrase)
{
    const OM::OSStatus status = keychain.importPkcs12(archive, passphrase, "", access);
    if (status != OM::errSecSuccess) {
        logStatus(OM::LogError, __func__, "Failed to import certificate.", status);
        return false;
    }
    OM::Log(OM::LogInfo, __func__) << "PKCS12 succesfully imported";
    return true;
}

OneTimePassphrase::OneTimePassphrase()
{
    uint8_t bytes[32];
    // On failure m_text stays empty, which callers can test for. On success 32 random bytes become
    // 64 hexadecimal digits.
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
        return;
    m_text = bytesToHexString(bytes, sizeof(bytes));
    OPENSSL_cleanse(bytes, sizeof(bytes));
}

OneTimePassphrase::~OneTimePassphrase() { OPENSSL_cleanse(&m_text[0], m_text.size()); }

} // namespace keychainhelper
