#include "platform/route/NetworkReset.h"

#include "platform/process/SystemTools.h"

#include <cctype>

namespace OM {

namespace {

// What the kernel accepts as an interface name, and nothing the tool could
// take for an option or a keyword's argument.
bool isInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > 15 || name[0] == '-' || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '/' || c == ':' || std::isspace(static_cast<unsigned char>(c)) || !std::isprint(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

ToolResult NetworkReset::flushRoutes()
{
    return runTool(systemTools().ip, {"route", "flush", "table", "main"});
}

ToolResult NetworkReset::setLinkUp(const std::string& interfaceName, bool up)
{
    if (!isInterfaceName(interfaceName)) {
        ToolResult refused;
        refused.ran = true;
        refused.exitCode = 1;
        refused.output = "not an interface name";
        return refused;
    }
    return runTool(systemTools().ip, {"link", "set", "dev", interfaceName, up ? "up" : "down"});
}

} // namespace OM
