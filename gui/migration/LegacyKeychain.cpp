/*
 * Folds the platform's keychain status codes into four small results and keeps one shared
 * reference to the user's keychain. Opening is lazy: defaultKeychain fills the held reference on
 * first use, and later calls share it until resetDefaultKeychain drops it. unlockKeychain works
 * through that reference, and getDataFromKeychain unlocks before it searches, so its callers need
 * no unlock of their own.
 */
#include "gui/migration/LegacyKeychain.h"

#include "common/Log.h"
#include "platform/keychain/UserKeychain.h"

#include <cstdio>

namespace {

// Held for the life of the process once found; only the main thread sets it.
std::shared_ptr<OM::Keychain>& heldDefaultKeychain()
{
    static std::shared_ptr<OM::Keychain> keychain;
    return keychain;
}

// The platform's message when it has one, else the number alone.
std::string statusText(OM::OSStatus status)
{
    char hex[16];
    // A negative status prints as its unsigned bit pattern: -128 becomes 0xffffff80, ten
    // characters, which fits the buffer with its terminator.
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(status));
    const char* message = OM::keychainStatusMessage(status);
    return std::string(hex) + (message ? std::string(" ") + message : std::string());
}

constexpr OM::OSStatus kUserCanceled = -128;
constexpr OM::OSStatus kWritePermission = -61;

} // namespace

int mapKeychainStatus(OM::OSStatus status)
{
    switch (status) {
    case OM::errSecSuccess:
        return kKeychainSuccess;
    case OM::errSecItemNotFound:
    case OM::errSecNoSuchKeychain:
    case OM::errSecNotAvailable:
        return kKeychainNotFound;
    // This group decides more than a log text: getQtIdentity reports kKeychainAccessRefused after
    // a failed export as the user's abort.
    case OM::errSecInteractionNotAllowed:
    case OM::errSecAuthFailed:
    case kUserCanceled:
    case kWritePermission:
        return kKeychainAccessRefused;
    default:
        return kKeychainFailure;
    }
}

std::shared_ptr<OM::Keychain> defaultKeychain()
{
    std::shared_ptr<OM::Keychain>& held = heldDefaultKeychain();
    if (!held) {
        const OM::OSStatus status = OM::UserKeychain::open(held);
        if (status != OM::errSecSuccess) {
            // A failed open leaves null behind, so the next call tries again instead of keeping
            // the failure.
            held.reset();
            OM::Log(OM::LogWarning, "defaultKeychain") << static_cast<int>(status);
        }
    }
    return held;
}

void resetDefaultKeychain()
{
    heldDefaultKeychain().reset();
}

int unlockKeychain()
{
    // Asking the user is allowed here; this platform has no prompt, its key
    // file stands for the user's log-in.
    OM::Keychain::setUserInteractionAllowed(true);
    const std::shared_ptr<OM::Keychain> keychain = defaultKeychain();
    // Without a keychain the status is errSecNoSuchKeychain, which callers receive as
    // kKeychainNotFound (2).
    const OM::OSStatus status = keychain ? OM::UserKeychain::unlock(*keychain) : OM::errSecNoSuchKeychain;
    if (status != OM::errSecSuccess) {
        OM::Log(OM::LogError, "unlockKeychain") << "SecKeychainUnlock failed. status: " + statusText(status);
        return mapKeychainStatus(status);
    }
    return kKeychainSuccess;
}

int getDataFromKeychain(const std::string& service, const std::string& account, std::vector<uint8_t>& data)
{
    static const char* const function = "getDataFromKeychain";
    OM::Log(OM::LogInfo, function);
    const int unlocked = unlockKeychain();
    if (unlocked != kKeychainSuccess)
        return unlocked;
    OM::SecretBytes secret;
    // Not null here: the unlock above succeeds only with a held keychain, and nothing drops it in
    // between.
    const std::shared_ptr<OM::Keychain> keychain = defaultKeychain();
    const OM::OSStatus status = keychain->findGenericPassword(service, account, secret);
    if (status == OM::errSecSuccess) {
        // Written on success only; after a failure the caller's buffer keeps its old contents.
        data.assign(secret.begin(), secret.end());
        return kKeychainSuccess;
    }
    const int code = mapKeychainStatus(status);
    OM::Log(OM::LogError, function) << "Cannot find password with error:" << code << " status:" << static_cast<int>(status);
    return code;
}
