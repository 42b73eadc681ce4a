// DerivedKeys: the keychain keys this process has derived, so that a
// keychain opened again (the system keychain is opened for each item read)
// costs no second key derivation.
//
// Deriving a key is deliberately slow (KeychainFile's PBKDF2 iterations);
// that protects the file, not a process that already holds the key. A key
// is remembered for the header it was derived under (salt and iterations)
// and the password, which itself is not kept: only its HMAC under a random
// secret of this process. Keys stay in memory (SecretBytes, wiped when
// dropped), never on disk. Only keys that opened their file are remembered,
// so a wrong password is derived and refused as before. At most kMaxKeys are
// kept. Safe to call from any thread.
#pragma once

#include "platform/keychain/KeychainFile.h"

namespace OM {

class DerivedKeys {
public:
    static constexpr size_t kMaxKeys = 16;

    static bool find(const void* password, size_t length, const KeychainFile::Header& header, SecretBytes& key);
    static void remember(const void* password, size_t length, const KeychainFile::Header& header,
                         const SecretBytes& key);
};

} // namespace OM
