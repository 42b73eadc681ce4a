/*
 * Turns the files and links under /proc/<pid> into typed values or raw bytes, keeping no state
 * between calls. A zero or negative pid is refused with ESRCH before any path is opened;
 * readStartTicks gets that check through readEntry. File contents pass through readBounded, which
 * opens the file anew each time, so two queries on one pid can describe different processes if the
 * id is recycled in between.
 */
#include "platform/process/ProcFs.h"

#include "common/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace OM {
namespace {

std::string procPath(pid_t pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// /proc files report size 0, so read until end of file, stopping at limit.
int readBounded(const std::string& path, size_t limit, std::string& out)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char chunk[16384];
    int error = 0;
    while (out.size() < limit) {
        // The last request shrinks to the room left: with a limit of 20000, a full first chunk of
        // 16384 leaves at most 3616 to ask for. Reaching the limit counts as success.
        const size_t want = std::min(sizeof(chunk), limit - out.size());
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        out.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    // A read that fails midway drops what was gathered, so an error never comes with partial
    // bytes.
    if (error)
        out.clear();
    return error;
}

} // namespace

size_t ProcFs::argumentAreaLimit()
{
    const long limit = ::sysconf(_SC_ARG_MAX);
    // sysconf gives -1 when it has no fixed value to report; 2 MiB then keeps the reads bounded.
    return limit > 0 ? static_cast<size_t>(limit) : static_cast<size_t>(2 * 1024 * 1024);
}

int ProcFs::readExecutablePath(pid_t pid, std::string& path)
{
    path.clear();
    if (pid <= 0)
        return ESRCH;
    return readLinkTarget(procPath(pid, "exe"), path);
}

int ProcFs::readCommandLine(pid_t pid, std::string& bytes)
{
    if (pid <= 0) {
        // Cleared here because readBounded, which otherwise empties the output, is not reached.
        bytes.clear();
        return ESRCH;
    }
    return readBounded(procPath(pid, "cmdline"), argumentAreaLimit(), bytes);
}

int ProcFs::readEnvironment(pid_t pid, std::string& bytes)
{
    if (pid <= 0) {
        bytes.clear();
        return ESRCH;
    }
    return readBounded(procPath(pid, "environ"), argumentAreaLimit(), bytes);
}

int ProcFs::readEntry(pid_t pid, const char* entry, size_t limit, std::string& bytes)
{
    if (pid <= 0) {
        bytes.clear();
        return ESRCH;
    }
    return readBounded(procPath(pid, entry), limit, bytes);
}

long ProcFs::clockTicksPerSecond()
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // The result is always positive, which ticksAt in PinnedProcess.cpp relies on when it divides
    // by it.
    return ticks > 0 ? ticks : 100;
}

int ProcFs::readStartTicks(pid_t pid, uint64_t& ticks)
{
    std::string stat;
    const int error = readEntry(pid, "stat", 4096, stat);
    if (error)
        return error;
    // "pid (comm) state ppid ...": the command may hold spaces and ')', so
    // the fields are counted from the last ')'. The start time is field 22,
    // the 20th after the command.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return EINVAL;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Skips fields 3 to 21, 19 in all, so the next extraction yields field 22. They are read as
    // strings because the state is a letter.
    for (int i = 0; i < 19; ++i) {
        if (!(fields >> field))
            return EINVAL;
    }
    unsigned long long value = 0;
    if (!(fields >> value))
        return EINVAL;
    ticks = value;
    return 0;
}

int ProcFs::readRealIds(pid_t pid, UserIds& ids)
{
    if (pid <= 0)
        return ESRCH;
    std::string status;
    const int error = readBounded(procPath(pid, "status"), 64 * 1024, status);
    if (error)
        return error;
    // Flags record what was found, since 0 is a valid id (root) and cannot mean "missing".
    bool haveUid = false;
    bool haveGid = false;
    // Groups are appended below, so a reused struct would otherwise keep the previous process's
    // entries.
    ids.groups.clear();
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long value = 0;
        if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream fields(line.substr(4));
            // Only the first number, the real id, is taken: "Uid: 1000 0 0 0" gives 1000 here but
            // 0 in readEffectiveUid.
            if (fields >> value) {
                ids.uid = static_cast<uid_t>(value);
                haveUid = true;
            }
        } else if (line.compare(0, 4, "Gid:") == 0) {
            std::istringstream fields(line.substr(4));
            if (fields >> value) {
                ids.gid = static_cast<gid_t>(value);
                haveGid = true;
            }
        } else if (line.compare(0, 7, "Groups:") == 0) {
            std::istringstream fields(line.substr(7));
            // Extraction fails at the end of the line, so an empty list adds no groups and is no
            // error.
            while (fields >> value)
                ids.groups.push_back(static_cast<gid_t>(value));
        }
    }
    if (haveUid && haveGid)
        return 0;
    OMLOG(LogWarning) << "No user or group id in " << procPath(pid, "status");
    return EINVAL;
}

int ProcFs::readWorkingDirectory(pid_t pid, std::string& path)
{
    path.clear();
    if (pid <= 0)
        return ESRCH;
    return readLinkTarget(procPath(pid, "cwd"), path);
}

int ProcFs::readEffectiveUid(pid_t pid, uint32_t& uid)
{
    if (pid <= 0)
        return ESRCH;
    std::string status;
    const int error = readBounded(procPath(pid, "status"), 64 * 1024, status);
    if (error)
        return error;
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        // Uid: real effective saved filesystem
        std::istringstream fields(line.substr(4));
        unsigned long real = 0, effective = 0;
        // Both numbers must parse before uid is written; on failure the caller's value stays as it
        // was.
        if (fields >> real >> effective) {
            uid = static_cast<uint32_t>(effective);
            return 0;
        }
        break;
    }
    OMLOG(LogWarning) << "No user id in " << procPath(pid, "status");
    return EINVAL;
}

} // namespace OM
