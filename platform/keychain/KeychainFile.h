// KeychainFile: the on-disk form of one keychain.
//
//   "OMKEYCH1" | iterations (u32, big-endian) | salt (16) | nonce (12) | ciphertext | tag (16)
//
// The content is encrypted with AES-256-GCM under a key derived from the
// keychain password with PBKDF2-HMAC-SHA256 over the salt; the 40 header
// bytes are authenticated too, so a changed header fails like a wrong
// password. Every write draws a fresh nonce. Files are replaced atomically
// (temporary file, fsync, rename, fsync of the folder) and keep the owner and
// mode of the file they replace; a new file is 0600, owned by its creator.
// Writers serialise on an flock of "<path>.lock"; readers need no lock since
// they always see a whole file.
#pragma once

#include "platform/keychain/KeychainStatus.h"
#include "platform/keychain/SecretBytes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace OM {

class KeychainFile {
public:
    static constexpr uint32_t kDefaultIterations = 100000;
    static constexpr size_t kHeaderSize = 40;

    struct Header {
        uint32_t iterations = kDefaultIterations;
        std::array<uint8_t, 16> salt{};
    };

    // A header with a fresh random salt.
    static OSStatus newHeader(Header& header);

    // The whole file: errSecNoSuchKeychain when it is missing, errSecIO when
    // it cannot be read, errSecInvalidKeychain when it is not a keychain.
    static OSStatus read(const std::string& path, std::vector<uint8_t>& raw, Header& header);

    static OSStatus deriveKey(const void* password, size_t length, const Header& header, SecretBytes& key);

    // errSecAuthFailed when the key does not open the file (or it was altered).
    static OSStatus decrypt(const std::vector<uint8_t>& raw, const SecretBytes& key, SecretBytes& plaintext);
    static OSStatus encrypt(const Header& header, const SecretBytes& key, const SecretBytes& plaintext,
                            std::vector<uint8_t>& raw);

    // Replaces the file atomically; with `exclusive`, fails with
    // errSecDuplicateKeychain instead when the file exists.
    static OSStatus write(const std::string& path, const std::vector<uint8_t>& raw, bool exclusive);

    static std::string lockPath(const std::string& path) { return path + ".lock"; }
};

// Holds the writers' lock of one keychain file for its lifetime. Waits at
// most `timeoutMs` for another writer; `status()` tells whether it got it.
class KeychainWriteLock {
public:
    explicit KeychainWriteLock(const std::string& path, int timeoutMs = 10000);
    ~KeychainWriteLock();
    KeychainWriteLock(const KeychainWriteLock&) = delete;
    KeychainWriteLock& operator=(const KeychainWriteLock&) = delete;
    OSStatus status() const { return m_status; }

private:
    int m_fd = -1;
    OSStatus m_status = errSecIO;
};

} // namespace OM
