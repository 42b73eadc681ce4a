// VELKeyChainPrivate: the state behind one VELKeyChain, shared by the
// engine's side (common) and the privileged helper's side (helper), which
// alone creates, repairs and clears the keychain files.
#pragma once

#include "platform/keychain/Keychain.h"
#include "platform/paths/OmPaths.h"

#include <openssl/crypto.h>

#include <memory>
#include <string>
#include <unistd.h>

class VELKeyChainPrivate {
public:
    VELKeyChainPrivate(bool temporary, std::string path)
        : root(::getuid() == 0)
        , systemKeychainPath(OmPaths::underRoot("/etc/ombrix/keychains/System.keychain"))
        , productKeychainPath(std::move(path))
        , temporary(temporary)
    {
    }
    ~VELKeyChainPrivate() { wipeSecret(); }
    void wipeSecret()
    {
        OPENSSL_cleanse(&secret[0], secret.size());
        secret.clear();
    }

    bool root;
    std::shared_ptr<OM::Keychain> keychain;
    std::string secret;
    std::string systemKeychainPath;
    std::string productKeychainPath;
    bool temporary;
};

