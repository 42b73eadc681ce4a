// The binary interface of the OmVpnPlugin library, shared by the plugin and
// the programs that link it. Changing anything here changes the ABI: the
// order of the virtual functions is part of it (two destructor entries, then
// the nine getters in the order below), and so is the first field of
// PluginInfo.
//
// Every getter takes a buffer and a length. On entry *length holds the
// buffer's size; the plugin writes at most that many bytes and sets *length
// to the number of text bytes. It returns false when it has no value or the
// value does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#define OMVPN_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace OmVpnSDK {

struct PluginInfo {
    int32_t abiVersion = 0; // set by createPlugin
};

using PluginLogCallback = void (*)(int level, const char* text);

class OMVPN_PLUGIN_EXPORT Plugin {
public:
    virtual ~Plugin() = default;
    virtual bool pluginAppPath(char* buffer, size_t* length) = 0;
    virtual bool pluginVpnDescription(char* buffer, size_t* length) = 0;
    virtual bool pluginAppBundleId(char* buffer, size_t* length) = 0;
    virtual bool pluginServiceName(char* buffer, size_t* length) = 0;
    virtual bool pluginHelperToolName(char* buffer, size_t* length) = 0;
    virtual bool serviceNameOfSharedHelperTool(char* buffer, size_t* length) = 0;
    virtual bool pluginPeerSignatureRequirement(char* buffer, size_t* length) = 0;
    virtual bool pluginMinAllowedVersionInSignatureRequirement(char* buffer, size_t* length) = 0;
    virtual bool pluginHelperFrameworkPath(char* buffer, size_t* length) = 0;
};

// Fills info (its ABI version first) and returns the plugin object, or null.
// The callback receives the plugin's own log lines.
OMVPN_PLUGIN_EXPORT Plugin* createPlugin(PluginInfo& info, PluginLogCallback logCallback);

} // namespace OmVpnSDK

extern "C" {
// Called before createPlugin; its result carries no meaning for the caller.
OMVPN_PLUGIN_EXPORT int OmVpnSDK_Plugin_initialize(void);
OMVPN_PLUGIN_EXPORT extern const char OmVpnSDK_Plugin_version[];
}
