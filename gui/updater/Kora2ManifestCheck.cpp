/*
 * Runs the manifest library once over an update folder and turns its result into a bool. The steps
 * build on each other: the crypto module, a verification context, a manifest context, its
 * exceptions and extra ACL directory, then the verification itself. Each step that fails logs its
 * code and returns false, and guard objects undo what was set up until then. Only the last step
 * can lead to true.
 */
#include "gui/updater/Kora2ManifestCheck.h"

#include "common/Log.h"
#include "kora2/kora2.h"
#include "kora2/kora2manifest.h"
#include "omclm/omclm_module.h"

#include <ctime>

namespace {

constexpr int kModuleAlreadyInitialized = 1009;

// The library may pass a null message, which is dropped; the other arguments are not logged.
void kora2LoggingCallbackFunc(Kora2LogLevel, const char*, int, const char*, const char* message, void*)
{
    if (message)
        OM::Log(OM::LogTrace, "kora2LoggingCallbackFunc") << "KORA2:" << message;
}

// Cleans up the crypto module on every way out, when this check started it.
struct ModuleGuard {
    // Stays false when the module was already running, so the destructor leaves it up for whoever
    // started it.
    bool startedHere = false;
    ~ModuleGuard()
    {
        if (startedHere)
            omclm_CleanupAtExit();
    }
};

// The pointer is stored before the error code is tested, so a context returned together with an
// error is still destroyed, and a null one is skipped.
struct ContextGuard {
    Kora2ContextStruct* context = nullptr;
    ~ContextGuard()
    {
        if (context)
            kora2_destroy(context);
    }
};

struct ManifestGuard {
    Kora2ManifestStruct* manifest = nullptr;
    ~ManifestGuard()
    {
        if (manifest)
            kora2_manifest_context_destroy(manifest);
    }
};

// Declared in this order so the manifest context goes first, then the
// verification context, then the module.
struct Guards {
    ModuleGuard module;
    ContextGuard context;
    ManifestGuard manifest;
};

} // namespace

bool verifyKora2Manifest(const Kora2ManifestCheck& check, const std::string& updateDirectory)
{
    if (updateDirectory.empty()) {
        OM::Log(OM::LogError, "verifyKora2Signature") << "No update directory to verify";
        return false;
    }
    // Created before the first library call, so that every return below cleans up exactly what has
    // been filled in by then.
    Guards guards;
    const int init = omclm_InitializeModule(1, 1);
    OM::Log(OM::LogDebug, "verifyKora2Signature") << "OMCLM init res:" << init;
    // This code is no failure by itself: the module may go on being used if it reports the
    // operational state. Any other state ends the check, and startedHere is still false then.
    if (init == kModuleAlreadyInitialized) {
        const int state = omclm_GetModuleStatus(nullptr);
        if (state != OMCLM_STATE_OPERATIONAL) {
            OM::Log(OM::LogError, "verifyKora2Signature")
                << "omclm_InitializeModule failed:" << init << ", msg:" << omclm_ErrorString(init)
                << ", module state:" << state;
            return false;
        }
    } else if (init != 0) {
        OM::Log(OM::LogError, "verifyKora2Signature")
            << "omclm_InitializeModule failed:" << init << ", msg:" << omclm_ErrorString(static_cast<unsigned>(init));
        return false;
    } else {
        // Set only after an initialisation that returned 0, which makes this check the one that
        // must clean up.
        guards.module.startedHere = true;
    }

    int err = 0;
    guards.context.context = kora2_create(&err);
    if (err != 0 || !guards.context.context) {
        OM::Log(OM::LogError, "verifyKora2Signature") << "kora2_create failed, err:" << err;
        return false;
    }
    kora2_set_log_callback(guards.context.context, &kora2LoggingCallbackFunc, nullptr);

    const std::string manifestPath = updateDirectory + "/" + check.manifestFileName;
    OM::Log(OM::LogInfo, "verifyKora2Signature") << "Verifying KORA2 manifest in:" << manifestPath;
    guards.manifest.manifest = kora2_manifest_context_create(guards.context.context, updateDirectory.c_str(),
                                                             manifestPath.c_str(), check.authTag.c_str(), &err);
    // Both tests are needed to go on: err is 0 from the step before, so a null pointer with no
    // error set would otherwise slip through.
    if (err != 0 || !guards.manifest.manifest) {
        OM::Log(OM::LogError, "verifyKora2Signature") << "Failed to create KORA2 manifest context:" << err;
        return false;
    }
    // The manifest lies inside the folder it describes, so it must be excluded before the
    // verification compares the folder.
    int result = kora2_ignore_filename(guards.manifest.manifest, check.manifestFileName.c_str());
    if (result != 0) {
        OM::Log(OM::LogError, "verifyKora2Signature") << "Failed kora2_ignore_filename:" << result;
        return false;
    }
    // An empty directory skips the call, and the verification runs without extra entries.
    if (!check.aclDirectory.empty()) {
        OM::Log(OM::LogInfo, "verifyKora2Signature") << "Set KORA2 ACL directory:" << check.aclDirectory;
        result = kora2_set_extra_acl_directory(guards.manifest.manifest, check.aclDirectory.c_str());
        if (result != 0) {
            OM::Log(OM::LogError, "verifyKora2Signature") << "Failed kora2_set_extra_acl_directory:" << result;
            return false;
        }
    }
    // One clock reading serves both time arguments, so they cannot differ by a second between two
    // calls.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    result = kora2_verify_manifest(guards.manifest.manifest, now, now);
    if (result != 0) {
        OM::Log(OM::LogError, "verifyKora2Signature")
            << "KORA2 verification failed, res:" << result << ", msg:" << kora2_error_string(result);
        return false;
    }
    OM::Log(OM::LogInfo, "verifyKora2Signature") << "KORA2 verification succeeded";
    return true;
}
