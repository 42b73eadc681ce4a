// A keychain's unlock key kept in a file of its own (the system keychain's
// "SystemKey", a user's "login.key"): 32 random bytes, mode 0600.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace OM {

inline constexpr size_t kKeychainKeyFileSize = 32;

// The whole key; false (and `key` empty) when the file is missing, unreadable
// or shorter than a key.
bool readKeychainKeyFile(const std::string& path, std::vector<uint8_t>& key);
// Writes a new key file (0600). An existing file is never replaced, or the
// keychain it opens would be lost.
bool writeKeychainKeyFile(const std::string& path, const std::vector<uint8_t>& key);
// A fresh random key written to `path`; the key is wiped before returning.
bool createKeychainKeyFile(const std::string& path, std::vector<uint8_t>& key);

} // namespace OM
