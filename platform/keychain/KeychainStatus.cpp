/*
 * Turns keychain status codes into fixed English texts by a linear search through one constant
 * table. A code without a row yields null, so a new status needs a row here besides its enum value
 * before log lines can show a text for it. The pointers handed out refer to string literals: they
 * stay valid for the life of the process and must not be freed.
 */
#include "platform/keychain/KeychainStatus.h"

namespace OM {

namespace {

struct StatusText {
    OSStatus status;
    const char* text;
};

const StatusText kTexts[] = {
    {errSecSuccess, "No error."},
    {errSecIO, "An input/output error occurred."},
    {errSecParam, "A parameter passed to the function was not valid."},
    {errSecAllocate, "Memory could not be allocated."},
    {errSecUnsupportedFormat, "The item's format is not supported for this operation."},
    {errSecPassphraseRequired, "A passphrase is required for this operation."},
    {errSecNotAvailable, "No keychain is available."},
    {errSecAuthFailed, "The password or passphrase is not correct."},
    {errSecNoSuchKeychain, "The keychain does not exist."},
    {errSecInvalidKeychain, "The file is not a valid keychain."},
    {errSecDuplicateKeychain, "A keychain with this name already exists."},
    {errSecDuplicateItem, "The item already exists in the keychain."},
    {errSecItemNotFound, "The item could not be found in the keychain."},
    {errSecInvalidItemRef, "The item reference is not valid."},
    {errSecInteractionNotAllowed, "User interaction is not allowed."},
    {errSecDecode, "The data could not be decoded."},
};

} // namespace

const char* keychainStatusMessage(OSStatus status)
{
    for (const StatusText& entry : kTexts)
        if (entry.status == status)
            return entry.text;
    return nullptr;
}

} // namespace OM
