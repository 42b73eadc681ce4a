// omvpn-service-helper: the privileged helper tool that the service manager
// starts as root. It hands the process over to the helper framework and ends
// with a failure status when the framework cannot start.
#include "helper/OmVpnHelperTool.h"

int main()
{
    if (!OmVpnSDK::OmVpnHelperTool::instance().initialize())
        return 1;
    return OmVpnSDK::OmVpnHelperTool::instance().start() ? 0 : 1;
}
