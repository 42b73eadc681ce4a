/*
 * Reads a pinned process's maps and environ entries and reduces each to a short list: the mappings
 * with execute permission, and the names of loader variables. Both readers empty the caller's list
 * before they read, so a failed read returns its errno beside an empty list, never stale results.
 * Parsing the maps text is a separate step that needs no process, and a line it cannot make out is
 * skipped, not reported.
 */
#include "platform/process/ProcessMaps.h"

#include "platform/process/ProcFs.h"

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <sys/sysmacros.h>

namespace OM {
namespace {

// A process of many libraries has a few thousand lines; this is far above.
constexpr size_t kMapsLimit = 8 * 1024 * 1024;

// The kernel writes a newline in a path as "\012"; nothing else is escaped.
std::string unescape(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // Near the end compare sees fewer than four characters and finds them unequal, so a
        // cut-off escape is copied as it stands. In "a\012b" the match at index 1 moves i to 4,
        // and the loop's own step goes on to the "b" at 5.
        if (path.compare(i, 4, "\\012") == 0) {
            out.push_back('\n');
            i += 3;
        } else {
            out.push_back(path[i]);
        }
    }
    return out;
}

} // namespace

std::string CodeMapping::mapFilePath(pid_t pid) const
{
    std::ostringstream name;
    // The pid goes in before std::hex, which sticks to the stream: pid 4242 with start 0x400000
    // and end 0x452000 gives "/proc/4242/map_files/400000-452000".
    name << "/proc/" << pid << "/map_files/" << std::hex << start << "-" << end;
    return name.str();
}

std::vector<CodeMapping> ProcessMaps::parseExecutable(const std::string& text)
{
    std::vector<CodeMapping> mappings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // start-end perms offset major:minor inode [path]
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long long inode = 0;
        if (!(fields >> range >> perms >> offset >> device >> inode))
            continue;
        if (perms.size() < 3 || perms[2] != 'x')
            continue;
        CodeMapping m;
        const size_t dash = range.find('-');
        const size_t colon = device.find(':');
        if (dash == std::string::npos || colon == std::string::npos)
            continue;
        m.start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
        m.end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
        // Both halves are hexadecimal: "fd:01" is major 253, minor 1.
        m.device = makedev(static_cast<unsigned>(std::strtoul(device.substr(0, colon).c_str(), nullptr, 16)),
                           static_cast<unsigned>(std::strtoul(device.substr(colon + 1).c_str(), nullptr, 16)));
        m.inode = static_cast<ino_t>(inode);
        std::string path;
        // Takes the rest of the line, not one more field, since a path may hold spaces. Without a
        // path it stays empty.
        std::getline(fields, path);
        const size_t first = path.find_first_not_of(' ');
        path = first == std::string::npos ? std::string() : path.substr(first);
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            m.deleted = true;
            path.resize(path.size() - kDeleted.size());
        }
        m.path = unescape(path);
        mappings.push_back(std::move(m));
    }
    return mappings;
}

int ProcessMaps::executableMappings(const PinnedProcess& process, std::vector<CodeMapping>& mappings)
{
    mappings.clear();
    std::string text;
    const int error = process.readProcEntry("maps", kMapsLimit, text);
    if (error == 0)
        mappings = parseExecutable(text);
    return error;
}

int ProcessMaps::injectionVariables(const PinnedProcess& process, std::vector<std::string>& names)
{
    names.clear();
    std::string environment;
    const int error = process.readProcEntry("environ", ProcFs::argumentAreaLimit(), environment);
    if (error != 0)
        return error;
    size_t at = 0;
    while (at < environment.size()) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        const std::string entry = environment.substr(at, end - at);
        for (const char* name : {"LD_PRELOAD", "LD_AUDIT"}) {
            const std::string prefix = std::string(name) + "=";
            // Strictly longer than the prefix, so "LD_PRELOAD=" with nothing after it is not
            // reported.
            if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0)
                names.push_back(name);
        }
        at = end + 1;
    }
    return 0;
}

} // namespace OM
