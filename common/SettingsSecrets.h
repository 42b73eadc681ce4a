// Fixed values built into the program for the settings manager. The build
// may replace each one (-D on the compiler command line); none is ever logged.
#pragma once

#include <cstdint>

// Salt appended to the machine GUID before hashing it into the RID (24 characters).
#ifndef OMVPN_RID_SALT
#define OMVPN_RID_SALT "Tv7#qLw2!mZp9Rx4@Kd6sN8e"
#endif

// Salt appended to the machine GUID before hashing it into the device id
// that keys the desktop client's single-instance locks (24 characters).
#ifndef OMVPN_DEVICE_ID_SALT
#define OMVPN_DEVICE_ID_SALT "h3Qz8WkR2vLp6TnY9cFm4XbJ"
#endif

namespace SettingsSecrets {
inline constexpr const char* kRidSalt = OMVPN_RID_SALT;
static_assert(sizeof(OMVPN_RID_SALT) - 1 == 24, "the RID salt has 24 characters");
inline constexpr const char* kDeviceIdSalt = OMVPN_DEVICE_ID_SALT;
static_assert(sizeof(OMVPN_DEVICE_ID_SALT) - 1 == 24, "the device-id salt has 24 characters");

// AES-128-CBC key and IV of the backend address and CA bundle a client supplies.
#ifdef OMVPN_CLIENT_OVERRIDE_KEY_BYTES
inline constexpr uint8_t kClientOverrideKey[16] = {OMVPN_CLIENT_OVERRIDE_KEY_BYTES};
#else
inline constexpr uint8_t kClientOverrideKey[16] = {0x3c, 0x91, 0x5e, 0x07, 0xa2, 0x4f, 0xd8, 0x16,
                                                   0x6b, 0xe3, 0x29, 0x70, 0xc5, 0x1a, 0x84, 0xfd};
#endif
#ifdef OMVPN_CLIENT_OVERRIDE_IV_BYTES
inline constexpr uint8_t kClientOverrideIv[16] = {OMVPN_CLIENT_OVERRIDE_IV_BYTES};
#else
inline constexpr uint8_t kClientOverrideIv[16] = {0x58, 0x0e, 0xb4, 0x23, 0x9f, 0x61, 0xca, 0x37,
                                                  0x12, 0x8d, 0x46, 0xf0, 0x7b, 0xa9, 0x35, 0xe2};
#endif
} // namespace SettingsSecrets
