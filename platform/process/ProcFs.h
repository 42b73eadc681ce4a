// ProcFs: what the kernel reports about a process id, read from /proc.
//
// Each query returns 0 on success or the errno of the failed read, so callers
// can keep the reason (ENOENT for a process that has gone, EACCES for another
// user's process whose private fields are closed to us). Reads are bounded by
// the kernel's argument-area limit, so a hostile process cannot make us
// allocate without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

namespace OM {

class ProcFs {
public:
    // Target of /proc/<pid>/exe: the absolute path of the running executable.
    static int readExecutablePath(pid_t pid, std::string& path);
    // The absolute path of this process's own executable.
    static int readOwnExecutablePath(std::string& path);
    // A path that opens this process's own executable: the very file the
    // process was started from, even when it has since been replaced or
    // removed on disk.
    static const char* ownExecutableFile();
    // Raw argument area: the arguments, each followed by one zero byte.
    static int readCommandLine(pid_t pid, std::string& bytes);
    // Raw environment area: NAME=value entries, each followed by one zero byte.
    static int readEnvironment(pid_t pid, std::string& bytes);
    // Effective user id from the "Uid:" line of /proc/<pid>/status.
    static int readEffectiveUid(pid_t pid, uint32_t& uid);
    // The ids the process's user gave it: the real user and group ids (the
    // first fields of the "Uid:" and "Gid:" lines of /proc/<pid>/status) and
    // its supplementary groups ("Groups:").
    struct UserIds {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };
    static int readRealIds(pid_t pid, UserIds& ids);
    // Target of /proc/<pid>/cwd: the process's working folder.
    static int readWorkingDirectory(pid_t pid, std::string& path);
    // Start time in clock ticks since boot: field 22 of /proc/<pid>/stat.
    static int readStartTicks(pid_t pid, uint64_t& ticks);
    // Any /proc/<pid>/<entry>, read whole up to limit bytes.
    static int readEntry(pid_t pid, const char* entry, size_t limit, std::string& bytes);
    // Clock ticks per second of the times /proc reports.
    static long clockTicksPerSecond();
    // Largest argument-plus-environment area the kernel lets a process have.
    static size_t argumentAreaLimit();

private:
    static int readLinkTarget(const std::string& link, std::string& target);
};

} // namespace OM
