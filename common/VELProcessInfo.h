// VELProcessInfo: what the kernel reports about a process, and the look-up
// that fills it.
//
// The record is a plain value owned by the caller; it refers to no kernel
// object. Trust decisions must not rest on it alone, since a process id can
// pass to another process once its owner has exited: peers are judged
// through a pinned process (see VELCodeSignature.h). It serves logs and
// user-level decisions about a process the caller already trusts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct VELProcessInfo {
    VELProcessInfo();

    int32_t pid = 0;
    // The caller's real user id until a look-up replaces it with the process's
    // effective user id, or with -1 (all bits set) when that cannot be read.
    uint32_t uid;
    std::string path;
    // argv, argv[0] included, in order; empty arguments are kept.
    std::vector<std::string> arguments;
    // Readable only for our own processes (or as root); a later equal key wins.
    std::map<std::string, std::string> environment;
    // errno of the last failed kernel query; 0 after a successful look-up.
    int error = 0;

    // The account name of uid; empty when it has none.
    std::string userName() const;
};

// True when at least the executable path was found. False when nothing could
// be learned; info.error then holds the errno of the path query.
bool resolveProcessInfo(VELProcessInfo& info, pid_t pid);
