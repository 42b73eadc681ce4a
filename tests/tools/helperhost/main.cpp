// omvpn-helper-host: a program that hosts the helper framework and calls its
// exported operations in the order given on the command line, printing one
// line "<operation> true|false" for each. It stands for the installer that
// sets the product up or removes it, for the demo and the tests.
// Exit code: 0 when every operation answered true, 1 when one answered
// false, 2 for an unknown operation (nothing runs then).
#include "helper/OmVpnHelperTool.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

int main(int argc, char** argv)
{
    using OmVpnSDK::OmVpnHelperTool;
    const std::map<std::string, std::function<bool()>> operations = {
        {"initialize", [] { return OmVpnHelperTool::instance().initialize(); }},
        {"install", [] { return OmVpnHelperTool::instance().install(); }},
        {"isInstalled", [] { return OmVpnHelperTool::instance().isInstalled(); }},
        {"restartServices", [] { return OmVpnHelperTool::instance().restartServices(); }},
        {"update", [] { return OmVpnHelperTool::instance().update(); }},
        {"installHelperLaunchDaemon", [] { return OmVpnHelperTool::instance().installHelperLaunchDaemon(); }},
        {"isHelperLaunchDaemonInstalled", [] { return OmVpnHelperTool::instance().isHelperLaunchDaemonInstalled(); }},
        {"uninstall", [] { return OmVpnHelperTool::instance().uninstall(); }},
    };
    for (int i = 1; i < argc; ++i)
        if (!operations.count(argv[i])) {
            std::fprintf(stderr, "unknown operation: %s\n", argv[i]);
            return 2;
        }
    bool all = true;
    for (int i = 1; i < argc; ++i) {
        const bool result = operations.at(argv[i])();
        std::printf("%s %s\n", argv[i], result ? "true" : "false");
        std::fflush(stdout);
        all = all && result;
    }
    return all ? 0 : 1;
}
