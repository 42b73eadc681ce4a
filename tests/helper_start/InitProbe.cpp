// Calls the framework's initialize() twice in one process, as a caller that
// retries would, and prints both answers ("first 0", "second 0").
#include "helper/OmVpnHelperTool.h"

#include <cstdio>

int main()
{
    const bool first = OmVpnSDK::OmVpnHelperTool::instance().initialize();
    const bool second = OmVpnSDK::OmVpnHelperTool::instance().initialize();
    std::printf("first %d\nsecond %d\n", first ? 1 : 0, second ? 1 : 0);
    return 0;
}
