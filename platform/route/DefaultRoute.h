// DefaultRoute: the IPv4 default route of this network namespace, shown and
// added with iproute2 ("ip -4 route show default", "ip -4 route add default
// via <router>"), each run to its end within a time limit.
#pragma once

#include "platform/process/ToolRun.h"

#include <string>

namespace OM {

class DefaultRoute {
public:
    // The tool's result; the output is what it printed (the routes, or why
    // it failed).
    static ToolResult show();
    // A router that is not an IPv4 address is refused before any tool runs.
    static ToolResult add(const std::string& router);
};

} // namespace OM
