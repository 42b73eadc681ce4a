/*
 * Loads, stores and generates the small key files that unlock keychains, reporting failure by a
 * plain bool. Creating fills the caller's buffer with random bytes and then uses the same
 * exclusive write, so on success the caller holds exactly the key that was stored.
 */
#include "platform/keychain/KeychainKeyFile.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

namespace OM {

bool readKeychainKeyFile(const std::string& path, std::vector<uint8_t>& key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    key.assign(kKeychainKeyFileSize, 0);
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    // A short read is wiped before clear(), because clear() alone would leave the partial key in
    // the buffer.
    if (n != static_cast<ssize_t>(kKeychainKeyFileSize)) {
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
        return false;
    }
    return true;
}

bool writeKeychainKeyFile(const std::string& path, const std::vector<uint8_t>& key)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool createKeychainKeyFile(const std::string& path, std::vector<uint8_t>& key)
{
    key.assign(kKeychainKeyFileSize, 0);
    return RAND_bytes(key.data(), static_cast<int>(key.size())) == 1 && writeKeychainKeyFile(path, key);
}

} // namespace OM
