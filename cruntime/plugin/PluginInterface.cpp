#include "cruntime/plugin/PluginInterface.h"

#include "common/Log.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace OmVpnSDK {
namespace {

struct PluginState {
    std::mutex mutex;
    Plugin* plugin = nullptr; // kept for the whole process, never released
    PluginLoadResult result = PluginLoadResult::NotLoaded;
    int32_t abiVersion = 0;
};

PluginState& state()
{
    static PluginState s;
    return s;
}

// The object usable for reading strings: only one of the ABI we were built for.
Plugin* usablePlugin()
{
    PluginState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.result == PluginLoadResult::Loaded ? s.plugin : nullptr;
}

} // namespace

bool initializePlugin()
{
    PluginState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.result == PluginLoadResult::Loaded) {
        OMLOG(OM::LogDebug) << "Plugin already initialized";
        return true;
    }
    if (s.result == PluginLoadResult::AbiMismatch) {
        // Calling into an object of another ABI would jump through a table
        // of unknown layout: it stays refused for the life of the process.
        OMLOG(OM::LogFatal) << "Plugin ABI version mismatch. expected:" << kPluginAbiVersion << "returned:"
                            << s.abiVersion;
        return false;
    }
    OMLOG(OM::LogInfo) << "Load plugin";
    OmVpnSDK_Plugin_initialize();
    PluginInfo info;
    Plugin* plugin = createPlugin(info, pluginLogCallback);
    OMLOG(OM::LogDebug) << "Loaded plugin:" << OmVpnSDK_Plugin_version;
    s.abiVersion = info.abiVersion;
    if (plugin == nullptr) {
        s.result = PluginLoadResult::CreateFailed;
        OMLOG(OM::LogFatal) << "Failed to create plugin";
        return false;
    }
    s.plugin = plugin;
    if (info.abiVersion != kPluginAbiVersion) {
        s.result = PluginLoadResult::AbiMismatch;
        OMLOG(OM::LogFatal) << "Plugin ABI version mismatch. expected:" << kPluginAbiVersion << "returned:"
                            << info.abiVersion;
        return false;
    }
    s.result = PluginLoadResult::Loaded;
    return true;
}

PluginLoadResult pluginLoadResult()
{
    PluginState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.result;
}

int32_t pluginAbiVersion()
{
    PluginState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.abiVersion;
}

std::string readString(Plugin* plugin, PluginGetter getter, size_t bufferSize)
{
    if (plugin == nullptr || getter == nullptr || bufferSize == 0)
        return std::string();
    std::vector<char> buffer(bufferSize, '\0');
    size_t length = bufferSize;
    if (!(plugin->*getter)(buffer.data(), &length) || length == 0 || length > bufferSize)
        return std::string();
    // The text ends at the reported length or at an embedded NUL, whichever comes first.
    return std::string(buffer.data(), strnlen(buffer.data(), length));
}

std::string readString(PluginGetter getter, size_t bufferSize)
{
    Plugin* plugin = usablePlugin();
    if (plugin == nullptr) {
        OMLOG(OM::LogFatal) << "Plugin not initialized";
        return std::string();
    }
    return readString(plugin, getter, bufferSize);
}

std::string readString(const PluginString& which)
{
    return readString(which.getter, which.bufferSize);
}

void pluginLogCallback(int level, const char* text)
{
    OM::Log::emitTagged(static_cast<OM::LogLevel>(level), "plugin", text ? text : "");
}

} // namespace OmVpnSDK
