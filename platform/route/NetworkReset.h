// NetworkReset: the blunt network reset of an uninstallation, in this
// network namespace: every route of the main table flushed ("ip route flush
// table main") and an interface taken down and up ("ip link set dev <name>
// down|up"), each run to its end within a time limit.
#pragma once

#include "platform/process/ToolRun.h"

#include <string>

namespace OM {

class NetworkReset {
public:
    // The tool's result; its output is empty once nothing was left to flush.
    static ToolResult flushRoutes();
    // A name that is not an interface name is refused before any tool runs.
    static ToolResult setLinkUp(const std::string& interfaceName, bool up);
};

} // namespace OM
