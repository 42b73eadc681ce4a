// Status codes of the authorization calls, with the values of the platform
// the system was first written for, so callers that compare or log them read
// the same everywhere. 0 is success.
#pragma once

#include <cstdint>

namespace OM {

using AuthorizationStatus = int32_t;

enum : AuthorizationStatus {
    errAuthorizationSuccess = 0,
    errAuthorizationParam = -50, // a malformed argument, refused before any look-up
    errAuthorizationInvalidSet = -60001,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationInvalidPointer = -60004,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationInteractionNotAllowed = -60007,
    errAuthorizationInternal = -60008,
    errAuthorizationInvalidFlags = -60011,
};

// Flags of copyRights.
enum : uint32_t {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1 << 0,
    kAuthorizationFlagExtendRights = 1 << 1,
    kAuthorizationFlagPartialRights = 1 << 2,
    kAuthorizationFlagDestroyRights = 1 << 3,
    kAuthorizationFlagPreAuthorize = 1 << 4,
};

} // namespace OM
