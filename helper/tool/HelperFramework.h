// HelperFramework: the helper framework, loaded while the tool runs rather
// than linked, so that the tool starts without it: start-up, the root check,
// uninstallation and update installation need no framework; only the
// hand-over and the framework-backed modes do.
//
// The framework is found at its installed place (the plugin's framework
// folder under the root prefix) and, for a tool run from the build tree,
// beside the tool. It counts as present when its one exported class,
// OmVpnSDK::OmVpnHelperTool, could be bound: instance(), initialize(),
// start(), the three administrative modes and the set-up's check.
#pragma once

#include <memory>
#include <string>

namespace OM {
class LoadedLibrary;
}

class HelperFramework {
public:
    // Loads and binds the framework; null (the reason logged at debug level)
    // when it is absent or does not export the class.
    static std::unique_ptr<HelperFramework> load();
    ~HelperFramework();

    bool initialize();
    bool start();
    // The framework-backed modes, for the bundle at `appPath` whose clients
    // must meet `clientSignature`.
    bool setupApp(const std::string& appPath, const std::string& clientSignature);
    bool setupNetwork(const std::string& appPath, const std::string& clientSignature);
    // Whether setupApp would pass its checks; changes nothing.
    bool canSetupApp(const std::string& appPath, const std::string& clientSignature);
    bool ensureServicesRunning(const std::string& appPath, const std::string& clientSignature);

private:
    HelperFramework() = default;
    std::unique_ptr<OM::LoadedLibrary> m_library;
    void* m_instance = nullptr;
    bool (*m_initialize)(void*) = nullptr;
    bool (*m_start)(void*) = nullptr;
    using Mode = bool (*)(const char*, const char*);
    Mode m_setupApp = nullptr;
    Mode m_canSetupApp = nullptr;
    Mode m_setupNetwork = nullptr;
    Mode m_ensureServicesRunning = nullptr;
};

// The framework folder where the plugin says it is installed, under the root
// prefix; empty without one.
std::string installedFrameworkPath();
