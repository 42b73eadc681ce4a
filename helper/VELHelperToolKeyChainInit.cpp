/*
 * Guards the helper's keychains in two ways: a process-wide lock, and a signature check of two
 * applications that must pass before a keychain is initialised with them. The initialisation does
 * not take the lock itself, so its caller must already hold it, as the engine's temporary key
 * command does.
 */
#include "helper/VELHelperToolKeyChainInit.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "helper/VELHelperTool.h"

std::unique_lock<std::mutex> lockHelperKeychains()
{
    // The mutex is not recursive: a thread that holds the lock and asks again would block itself.
    // The lock is moved to the caller and lasts as long as the caller's variable.
    static std::mutex keychains;
    return std::unique_lock<std::mutex>(keychains);
}

bool initializeKeyChainForHelperTool(const VELHelperTool& helper, VELKeyChain& keychain,
                                     const std::vector<uint8_t>* migrationData, bool& reinstallNeeded)
{
    const char* function = "initializeKeyChainForHelperTool";
    // Cleared first, so a refused signature never leaves an old value with the caller.
    reinstallNeeded = false;
    const std::vector<std::string> applications = {helper.applicationPath(), helper.userXPCServicePath()};
    std::string requirement = helper.allowedClientsSignature();
    addVersionCheckToSignatureRequirement(requirement, getMinAllowedVersionInSignatureRequirement());
    for (const std::string& path : applications) {
        OM::Log(OM::LogDebug, function) << "verifying:" << path;
        // One failing application is enough to stop; the keychain has not been touched at this
        // point.
        if (!checkSignatureWithPath(path, requirement)) {
            OM::Log(OM::LogError, function) << "Unable to initialize, signature not allowed:" << path;
            return false;
        }
    }
    if (!keychain.initializeForHelperTool(applications, migrationData, reinstallNeeded)) {
        OM::Log(OM::LogWarning, function) << "Failed to initialize keychain. Is migrating:"
                                          << (migrationData != nullptr);
        return false;
    }
    return true;
}
