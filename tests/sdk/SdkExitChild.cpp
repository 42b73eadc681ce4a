// omvpn-sdk-exitchild: registers the SDK's channel with the engine (and its
// telemetry listener), prints "registered" and leaves main without stopping
// anything, so the process ends with the channel's connections open and
// the exit has to stop it. Exit status 0 when it registered.
// The in-house build's helper-tool client is stood in for by one that
// succeeds at once.
#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnIpcManager.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    OmVpnIpcManager& manager = OmVpnIpcManager::instance();
    manager.setHelperToolClient(
        {[](const std::string&, OmVpnIpcManager::HelperToolInitCallback callback) { callback({true, false}); }, [] {}});
    setSdkEventDispatcher([](const OmVpnSDK::OmVpnIpcData&) {});
    if (!manager.initUIResponseChannel())
        return 1;
    const bool telemetry = argc > 1 && std::strcmp(argv[1], "--telemetry") == 0;
    if (telemetry && !manager.startTelemetryListener())
        return 1;
    std::printf("registered\n");
    std::fflush(stdout);
    return 0;
}
