/*
 * Runs the ip tool for the IPv4 default route; the router's address is parsed first, so other text
 * never reaches the tool as an argument.
 */
#include "platform/route/DefaultRoute.h"

#include "platform/process/SystemTools.h"

#include <arpa/inet.h>

namespace OM {

ToolResult DefaultRoute::show()
{
    return runTool(systemTools().ip, {"-4", "route", "show", "default"});
}

ToolResult DefaultRoute::add(const std::string& router)
{
    in_addr address{};
    if (inet_pton(AF_INET, router.c_str(), &address) != 1) {
        // Has the form of a tool that exited with 1.
        ToolResult refused;
        refused.ran = true;
        refused.exitCode = 1;
        refused.output = "not an IPv4 address";
        return refused;
    }
    return runTool(systemTools().ip, {"-4", "route", "add", "default", "via", router});
}

} // namespace OM
