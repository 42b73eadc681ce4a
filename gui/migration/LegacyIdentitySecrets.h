// Fixed values of the legacy-identity check. They are build settings: the
// build may replace each one (-D on the compiler command line, from the CMake
// cache variables of the same names); none is ever logged. A build that keeps
// no legacy installations to detect may use any values.
#pragma once

#include <cstdint>

// AES-128-CBC key and IV that enciphered a legacy private key kept in the keychain.
#ifndef OMVPN_LEGACY_KEY_CIPHER_KEY_BYTES
#define OMVPN_LEGACY_KEY_CIPHER_KEY_BYTES \
    0x6e, 0x21, 0xc4, 0x9a, 0x03, 0x5d, 0xb7, 0x48, 0xf2, 0x1c, 0x86, 0x3b, 0xd9, 0x70, 0x0a, 0xe5
#endif
#ifndef OMVPN_LEGACY_KEY_CIPHER_IV_BYTES
#define OMVPN_LEGACY_KEY_CIPHER_IV_BYTES \
    0x94, 0x37, 0x0f, 0xa8, 0x5b, 0xe1, 0x26, 0xcd, 0x71, 0x4e, 0xb3, 0x02, 0x68, 0xfa, 0x19, 0x8c
#endif
// MD5 (lower-case hexadecimal) of the name of the legacy configuration that
// counts as "staging".
#ifndef OMVPN_LEGACY_CONFIG_DIGEST
#define OMVPN_LEGACY_CONFIG_DIGEST "30af437350fcd99754323fc6d8012442"
#endif
// Protects an identity while it moves from the keychain into memory (four
// lower-case letters).
#ifndef OMVPN_LEGACY_EXPORT_PASSPHRASE
#define OMVPN_LEGACY_EXPORT_PASSPHRASE "qzrv"
#endif

namespace LegacyIdentitySecrets {
inline constexpr uint8_t kKeyCipherKey[16] = {OMVPN_LEGACY_KEY_CIPHER_KEY_BYTES};
inline constexpr uint8_t kKeyCipherIv[16] = {OMVPN_LEGACY_KEY_CIPHER_IV_BYTES};
inline constexpr const char* kConfigDigest = OMVPN_LEGACY_CONFIG_DIGEST;
static_assert(sizeof(OMVPN_LEGACY_CONFIG_DIGEST) - 1 == 32, "the configuration digest has 32 hexadecimal digits");
inline constexpr const char* kExportPassphrase = OMVPN_LEGACY_EXPORT_PASSPHRASE;
static_assert(sizeof(OMVPN_LEGACY_EXPORT_PASSPHRASE) - 1 == 4, "the export pass phrase has four letters");
} // namespace LegacyIdentitySecrets
