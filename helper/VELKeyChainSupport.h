// Pieces the helper's keychain operations share: status log lines, the
// keychain secret in the system keychain, PKCS#12 import and the pass
// phrase of one export and re-import.
#pragma once

#include "common/Log.h"
#include "platform/keychain/Keychain.h"

#include <string>
#include <vector>

namespace keychainhelper {

// Account of the secret item; its service is the customization's
// "KeychainServiceName".
inline constexpr const char* kSecretAccount = "OmVpn Access";

void logStatus(OM::LogLevel level, const char* function, const char* label, OM::OSStatus status);

// The keychain secret, or "" (with a log line) when it cannot be read.
std::string getOmVpnSecretFromSystemKeychain(OM::Keychain& system);

// Imports a PKCS#12's certificate and private key with `access` given to the key.
bool importPkcs12(OM::Keychain& keychain, const std::vector<uint8_t>& archive, const OM::KeychainAccess& access,
                  const std::string& passphrase);

// A random pass phrase for one PKCS#12 that the helper makes and imports
// itself: nobody else needs to open it, so no fixed phrase is built in. It
// is wiped when the object goes; empty when no random bytes were to be had.
class OneTimePassphrase {
public:
    OneTimePassphrase();
    ~OneTimePassphrase();
    OneTimePassphrase(const OneTimePassphrase&) = delete;
    OneTimePassphrase& operator=(const OneTimePassphrase&) = delete;
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace keychainhelper
