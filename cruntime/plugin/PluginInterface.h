// The programs' side of the OmVpnPlugin library: loading it once per process
// and reading its strings.
//
// The plugin is linked at load time: link omvpn_plugin_interface (which
// brings the OmVpnPlugin library) or omvpn_plugin_loader plus a plugin of
// your own (tests build variants with omvpn_add_plugin).
//
// initializePlugin() logs what happened under its own name ("Load plugin",
// "Loaded plugin:", "Failed to create plugin", "Plugin ABI version mismatch.
// expected:" 1 "returned:" N); the caller logs "Plugin failure" and stops
// when it returns false. pluginLoadResult() and pluginAbiVersion() tell the
// caller which failure it was.
#pragma once

#include "cruntime/plugin/OmVpnPluginApi.h"

#include <string>

namespace OmVpnSDK {

constexpr int32_t kPluginAbiVersion = 1;

enum class PluginLoadResult {
    NotLoaded,     // initializePlugin() not called yet
    Loaded,        // object present with ABI version 1
    CreateFailed,  // createPlugin returned null; a later call tries again
    AbiMismatch,   // object present but of another ABI version; never used
};

using PluginGetter = bool (Plugin::*)(char* buffer, size_t* length);

// A getter with the size of the buffer it is read into.
struct PluginString {
    PluginGetter getter;
    size_t bufferSize;
};

namespace PluginStrings {
inline constexpr PluginString AppPath{&Plugin::pluginAppPath, 1024};
inline constexpr PluginString VpnDescription{&Plugin::pluginVpnDescription, 256};
inline constexpr PluginString AppBundleId{&Plugin::pluginAppBundleId, 256};
inline constexpr PluginString ServiceName{&Plugin::pluginServiceName, 256};
inline constexpr PluginString HelperToolName{&Plugin::pluginHelperToolName, 256};
inline constexpr PluginString SharedHelperToolServiceName{&Plugin::serviceNameOfSharedHelperTool, 256};
inline constexpr PluginString PeerSignatureRequirement{&Plugin::pluginPeerSignatureRequirement, 1024};
inline constexpr PluginString MinAllowedVersionInSignatureRequirement{
    &Plugin::pluginMinAllowedVersionInSignatureRequirement, 128};
inline constexpr PluginString HelperFrameworkPath{&Plugin::pluginHelperFrameworkPath, 1024};
} // namespace PluginStrings

// Loads the plugin once per process; true when an object of ABI version 1 is held.
bool initializePlugin();
PluginLoadResult pluginLoadResult();
// The ABI version the plugin reported at the last load; 0 before any.
int32_t pluginAbiVersion();

// One string of the loaded plugin; "" when none is loaded (logged as fatal
// "Plugin not initialized"), or when the getter fails or reports a length of
// 0 or more than the buffer.
std::string readString(const PluginString& which);
std::string readString(PluginGetter getter, size_t bufferSize);
// The same rules for a given object.
std::string readString(Plugin* plugin, PluginGetter getter, size_t bufferSize);

// The log callback handed to createPlugin: the plugin's lines go to the
// process log under the name "plugin".
void pluginLogCallback(int level, const char* text);

} // namespace OmVpnSDK
