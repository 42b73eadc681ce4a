#include "platform/process/ProcessTracing.h"

#include "platform/process/PinnedProcess.h"
#include "platform/process/ProcFs.h"

#include <dirent.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace OM {
namespace {

#ifdef OMVPN_DEVELOPMENT_BUILD
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

// A thread's status is a few kilobytes; this is far above.
constexpr size_t kStatusLimit = 64 * 1024;

// The "TracerPid:" line of a status text; EINVAL when there is none.
int parseTracer(const std::string& status, pid_t& tracer)
{
    constexpr std::string_view kField = "\nTracerPid:";
    const size_t at = status.find(kField);
    if (at == std::string::npos)
        return EINVAL;
    char* end = nullptr;
    const long value = std::strtol(status.c_str() + at + kField.size(), &end, 10);
    if (end == status.c_str() + at + kField.size() || value < 0)
        return EINVAL;
    tracer = static_cast<pid_t>(value);
    return 0;
}

// The real and effective ids of a "Uid:" or "Gid:" line of a status text.
bool parseIds(const std::string& status, const char* field, unsigned long& real, unsigned long& effective)
{
    const std::string key = std::string("\n") + field;
    const size_t at = status.find(key);
    if (at == std::string::npos)
        return false;
    char* end = nullptr;
    const char* text = status.c_str() + at + key.size();
    real = std::strtoul(text, &end, 10);
    if (end == text)
        return false;
    text = end;
    effective = std::strtoul(text, &end, 10);
    return end != text;
}

} // namespace

int ProcessTracing::closeOwn()
{
    if (kDevelopmentBuild)
        return 0;
    return ::prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L) == 0 ? 0 : errno;
}

bool ProcessTracing::ownIsClosed()
{
    return ::prctl(PR_GET_DUMPABLE, 0L, 0L, 0L, 0L) == 0;
}

bool ProcessTracing::tracedPeersAllowed()
{
    return kDevelopmentBuild;
}

int ProcessTracing::tracer(const PinnedProcess& process, pid_t& tracer)
{
    tracer = 0;
    if (!process.isAlive())
        return ESRCH;
    // A tracer attaches to a thread, not to the process: every thread is
    // looked at, the first one's status alone would miss the others.
    const std::string tasks = "/proc/" + std::to_string(process.pid()) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder)
        return process.isAlive() ? errno : ESRCH;
    int error = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string status;
        const std::string file = std::string("task/") + entry->d_name + "/status";
        const int readError = ProcFs::readEntry(process.pid(), file.c_str(), kStatusLimit, status);
        if (readError == ENOENT || readError == ESRCH)
            continue;  // that thread ended meanwhile
        pid_t found = 0;
        error = readError != 0 ? readError : parseTracer(status, found);
        if (error != 0 || found != 0) {
            tracer = found;
            break;
        }
    }
    ::closedir(folder);
    // Read by pid: only the pin answering afterwards proves the threads
    // were the pinned process's.
    if (!process.isAlive()) {
        tracer = 0;
        return ESRCH;
    }
    return error;
}

int ProcessTracing::runsSetId(const PinnedProcess& process, bool& setId)
{
    setId = false;
    std::string status;
    const int error = process.readProcEntry("status", kStatusLimit, status);
    if (error != 0)
        return error;
    unsigned long realUid = 0, effectiveUid = 0, realGid = 0, effectiveGid = 0;
    if (!parseIds(status, "Uid:", realUid, effectiveUid) || !parseIds(status, "Gid:", realGid, effectiveGid))
        return EINVAL;
    setId = realUid != effectiveUid || realGid != effectiveGid;
    return 0;
}

} // namespace OM
