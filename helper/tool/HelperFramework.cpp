/*
 * Opens a shared library at run time and turns its mangled symbols into plain function pointers,
 * which the member functions at the end forward to. load() tries the candidate paths in order and
 * is the one way to get an object, as the constructor is private. It sets the pointers together or
 * returns no object, so the forwarders call them without a null check. m_library holds the library
 * for as long as the object that uses its code.
 */
#include "helper/tool/HelperFramework.h"

#include "common/Log.h"
#include "cruntime/plugin/PluginInterface.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/LoadedLibrary.h"
#include "platform/process/ProcFs.h"

#include <vector>

namespace {

constexpr const char* kLibraryInFramework = "/Versions/A/libOmVpnHelper.so";

// The exported members of OmVpnSDK::OmVpnHelperTool by their mangled names.
// A non-static member function without arguments takes the object as its
// one argument in the platform's C++ ABI, so it is called as a plain
// function of that pointer; instance() returns the object's address.
constexpr const char* kInstanceSymbol = "_ZN8OmVpnSDK15OmVpnHelperTool8instanceEv";
constexpr const char* kInitializeSymbol = "_ZN8OmVpnSDK15OmVpnHelperTool10initializeEv";
constexpr const char* kStartSymbol = "_ZN8OmVpnSDK15OmVpnHelperTool5startEv";
// The ending EPKcS2_ stands for two const char* parameters. A mangled name tells neither the
// return type nor whether a member is static, and the modes are called without an object. If one
// became non-static in the framework, its symbol would still be found, but the call would pass the
// application path as the object.
constexpr const char* kSetupAppSymbol = "_ZN8OmVpnSDK15OmVpnHelperTool8setupAppEPKcS2_";
constexpr const char* kCanSetupAppSymbol = "_ZN8OmVpnSDK15OmVpnHelperTool11canSetupAppEPKcS2_";
constexpr const char* kSetupNetworkSymbol = "_ZN8OmVpnSDK15OmVpnHelperTool12setupNetworkEPKcS2_";
constexpr const char* kEnsureServicesRunningSymbol = "_ZN8OmVpnSDK15OmVpnHelperTool21ensureServicesRunningEPKcS2_";

// The order is the preference: load() takes the first candidate that binds, so the installed
// framework wins over the one in the build tree.
std::vector<std::string> candidateLibraries()
{
    std::vector<std::string> candidates;
    const std::string installed = installedFrameworkPath();
    if (!installed.empty())
        candidates.push_back(installed + kLibraryInFramework);
    // A tool run from the build tree finds the framework built beside it.
    std::string executable;
    if (OM::ProcFs::readOwnExecutablePath(executable) == 0) {
        // A tool at /build/tool/helper gives the folder /build/tool, and so
        // /build/tool/../OmVpnHelper.framework followed by the library's place in it.
        const std::string folder = executable.substr(0, executable.rfind('/'));
        candidates.push_back(folder + "/../OmVpnHelper.framework" + kLibraryInFramework);
    }
    return candidates;
}

} // namespace

std::string installedFrameworkPath()
{
    const std::string path = OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperFrameworkPath);
    // A relative path counts as none, so the library is never looked up against the working
    // directory. The empty test comes first because path[0] is then no real character.
    return path.empty() || path[0] != '/' ? std::string() : OmPaths::underRoot(path);
}

std::unique_ptr<HelperFramework> HelperFramework::load()
{
    for (const std::string& candidate : candidateLibraries()) {
        std::string error;
        std::unique_ptr<OM::LoadedLibrary> library = OM::LoadedLibrary::open(candidate, error);
        if (!library) {
            OMLOG(OM::LogDebug) << "Framework not at " << candidate << ": " << error;
            continue;
        }
        using InstanceFunction = void* (*)();
        const auto instance = reinterpret_cast<InstanceFunction>(library->symbol(kInstanceSymbol));
        void* initialize = library->symbol(kInitializeSymbol);
        void* start = library->symbol(kStartSymbol);
        void* setupApp = library->symbol(kSetupAppSymbol);
        void* canSetupApp = library->symbol(kCanSetupAppSymbol);
        void* setupNetwork = library->symbol(kSetupNetworkSymbol);
        void* ensureServicesRunning = library->symbol(kEnsureServicesRunningSymbol);
        // One missing symbol rules out the whole library, since a partly bound object would crash
        // on its first call through a null pointer. The search then goes on with the next
        // candidate.
        if (!instance || !initialize || !start || !setupApp || !canSetupApp || !setupNetwork || !ensureServicesRunning) {
            OMLOG(OM::LogDebug) << "Framework at " << candidate << " does not export the helper tool";
            continue;
        }
        // The private constructor is out of reach for std::make_unique, hence the plain new.
        std::unique_ptr<HelperFramework> framework(new HelperFramework());
        framework->m_instance = instance();
        framework->m_initialize = reinterpret_cast<bool (*)(void*)>(initialize);
        framework->m_start = reinterpret_cast<bool (*)(void*)>(start);
        framework->m_setupApp = reinterpret_cast<Mode>(setupApp);
        framework->m_canSetupApp = reinterpret_cast<Mode>(canSetupApp);
        framework->m_setupNetwork = reinterpret_cast<Mode>(setupNetwork);
        framework->m_ensureServicesRunning = reinterpret_cast<Mode>(ensureServicesRunning);
        // Without this move the local handle would be destroyed on return, while the object still
        // points into the library.
        framework->m_library = std::move(library);
        OMLOG(OM::LogDebug) << "Framework loaded from " << candidate;
        return framework;
    }
    return nullptr;
}

// Defined here because the header only declares LoadedLibrary, and unique_ptr needs the complete
// type to delete it.
HelperFramework::~HelperFramework() = default;

bool HelperFramework::initialize()
{
    return m_initialize(m_instance);
}

bool HelperFramework::start()
{
    return m_start(m_instance);
}

bool HelperFramework::setupApp(const std::string& appPath, const std::string& clientSignature)
{
    return m_setupApp(appPath.c_str(), clientSignature.c_str());
}

bool HelperFramework::canSetupApp(const std::string& appPath, const std::string& clientSignature)
{
    return m_canSetupApp(appPath.c_str(), clientSignature.c_str());
}

bool HelperFramework::setupNetwork(const std::string& appPath, const std::string& clientSignature)
{
    return m_setupNetwork(appPath.c_str(), clientSignature.c_str());
}

bool HelperFramework::ensureServicesRunning(const std::string& appPath, const std::string& clientSignature)
{
    return m_ensureServicesRunning(appPath.c_str(), clientSignature.c_str());
}
