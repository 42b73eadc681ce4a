#include "common/VELProcessInfo.h"

#include "common/Log.h"
#include "common/VELAccounts.h"
#include "platform/process/ProcFs.h"

#include <unistd.h>

VELProcessInfo::VELProcessInfo() : uid(static_cast<uint32_t>(::getuid())) {}

std::string VELProcessInfo::userName() const
{
    return getUserNameForUid(uid);
}

namespace {

// Splits a zero-separated area into its entries. With keepEmpty, an empty
// entry (two zeros in a row) is an entry of its own; the area's final zero
// only ends the last entry.
std::vector<std::string> splitArea(const std::string& area, bool keepEmpty)
{
    std::vector<std::string> entries;
    std::string token;
    for (char c : area) {
        if (c != '\0') {
            token += c;
            continue;
        }
        if (keepEmpty || !token.empty())
            entries.push_back(token);
        token.clear();
    }
    // A process may have rewritten its area without a final zero.
    if (!token.empty())
        entries.push_back(token);
    return entries;
}

} // namespace

bool resolveProcessInfo(VELProcessInfo& info, pid_t pid)
{
    info.arguments.clear();
    info.environment.clear();

    std::string area;
    int error = OM::ProcFs::readCommandLine(pid, area);
    if (error != 0)
        info.error = error;
    else
        info.arguments = splitArea(area, true);

    // Another user's environment is closed to us; the record then simply has none.
    if (error == 0 && OM::ProcFs::readEnvironment(pid, area) == 0) {
        for (const auto& entry : splitArea(area, false)) {
            const size_t equals = entry.find('=');
            if (equals == std::string::npos)
                continue;
            info.environment[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }

    std::string path;
    error = OM::ProcFs::readExecutablePath(pid, path);
    if (error != 0) {
        info.error = error;
        OMLOG(OM::LogDebug) << "No executable path for process " << static_cast<int>(pid) << ", errno " << error;
        return false;
    }

    info.path = path;
    info.pid = pid;
    info.error = 0;
    uint32_t uid = 0;
    info.uid = OM::ProcFs::readEffectiveUid(pid, uid) == 0 ? uid : static_cast<uint32_t>(-1);
    return true;
}
