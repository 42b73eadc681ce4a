/*
 * Opens or creates a keychain that is unlocked by a random 32-byte key, kept in a file named
 * SystemKey in the keychain's own directory. An existing keychain is opened and unlocked with the
 * key read from there. For a new one the key file is written first and the keychain is then
 * created with the same bytes.
 */
#include "common/VELSystemKeychain.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace {

constexpr size_t kKeySize = 32;

bool readKey(const std::string& path, std::vector<uint8_t>& key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    key.assign(kKeySize, 0);
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    // Fewer than 32 bytes is no usable key; what was read is wiped before the buffer is emptied.
    if (n != static_cast<ssize_t>(kKeySize)) {
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
        return false;
    }
    return true;
}

bool writeKey(const std::string& path, const std::vector<uint8_t>& key)
{
    // O_EXCL: an existing key is never replaced, or the keychain it opens
    // would be lost.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // fsync makes success mean that the key has been flushed to disk before a keychain depending
    // on it is created.
    const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::string VELSystemKeychain::keyPath(const std::string& keychainPath)
{
    return (std::filesystem::path(keychainPath).parent_path() / "SystemKey").string();
}

OM::OSStatus VELSystemKeychain::open(const std::string& keychainPath, std::shared_ptr<OM::Keychain>& keychain)
{
    // Opened into a local pointer, so the caller's pointer changes only after the unlock has
    // succeeded.
    std::shared_ptr<OM::Keychain> opened;
    OM::OSStatus status = OM::Keychain::open(keychainPath, opened);
    if (status != OM::errSecSuccess)
        return status;
    std::vector<uint8_t> key;
    if (!readKey(keyPath(keychainPath), key))
        return OM::errSecAuthFailed;
    status = opened->unlock(key.data(), key.size());
    // Wiped whether or not the unlock worked. OPENSSL_cleanse is used because a compiler may drop
    // a plain memset on memory about to be freed.
    OPENSSL_cleanse(key.data(), key.size());
    if (status == OM::errSecSuccess)
        keychain = opened;
    return status;
}

OM::OSStatus VELSystemKeychain::openOrCreate(const std::string& keychainPath, std::shared_ptr<OM::Keychain>& keychain)
{
    if (std::filesystem::exists(keychainPath))
        return open(keychainPath, keychain);
    // The error is not examined here: without the directory, writeKey cannot create its file and
    // the result is errSecIO.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(keychainPath).parent_path(), ignored);
    std::vector<uint8_t> key(kKeySize);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1 || !writeKey(keyPath(keychainPath), key))
        return OM::errSecIO;
    const OM::OSStatus status = OM::Keychain::create(keychainPath, key.data(), key.size(), keychain);
    OPENSSL_cleanse(key.data(), key.size());
    return status;
}
