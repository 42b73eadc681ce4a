// Status codes of keychain operations. The values follow the platform the
// system was first written for, so log lines and callers that compare codes
// (errSecItemNotFound above all) read the same everywhere; 0 is success.
#pragma once

#include <cstdint>

namespace OM {

using OSStatus = int32_t;

enum : OSStatus {
    errSecSuccess = 0,
    errSecIO = -36,
    errSecParam = -50,
    errSecAllocate = -108,
    errSecUnsupportedFormat = -25256,
    errSecPassphraseRequired = -25260,
    errSecNotAvailable = -25291,
    errSecAuthFailed = -25293,
    errSecNoSuchKeychain = -25294,
    errSecInvalidKeychain = -25295,
    errSecDuplicateKeychain = -25296,
    errSecDuplicateItem = -25299,
    errSecItemNotFound = -25300,
    errSecInvalidItemRef = -25304,
    errSecInteractionNotAllowed = -25308,
    errSecDecode = -26275,
};

// The text for a status, for log lines; null for a code this module does
// not know (callers then write the number alone).
const char* keychainStatusMessage(OSStatus status);

} // namespace OM
