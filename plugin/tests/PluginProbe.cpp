// A program that loads whichever plugin it was linked with, as the engine
// does, and prints what it saw; the plugin tests run it as a real process.
#include "cruntime/plugin/PluginInterface.h"

#include <cstdio>

namespace {

const char* resultName(OmVpnSDK::PluginLoadResult result)
{
    switch (result) {
    case OmVpnSDK::PluginLoadResult::NotLoaded:
        return "not-loaded";
    case OmVpnSDK::PluginLoadResult::Loaded:
        return "loaded";
    case OmVpnSDK::PluginLoadResult::CreateFailed:
        return "create-failed";
    case OmVpnSDK::PluginLoadResult::AbiMismatch:
        return "abi-mismatch";
    }
    return "?";
}

} // namespace

int main()
{
    using namespace OmVpnSDK;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const bool ok = initializePlugin();
        std::printf("attempt %d: %s %s abi=%d\n", attempt, ok ? "ok" : "failed", resultName(pluginLoadResult()),
                    static_cast<int>(pluginAbiVersion()));
        std::fflush(stdout);
    }
    const std::string service = readString(PluginStrings::ServiceName);
    const std::string requirement = readString(PluginStrings::PeerSignatureRequirement);
    std::printf("service=[%s]\nrequirement=[%s]\n", service.c_str(), requirement.c_str());
    return pluginLoadResult() == PluginLoadResult::Loaded ? 0 : 255;
}
