// ProcessMaps: the code a pinned process has mapped, and the variables that
// made its loader map more.
//
// Read through the pin (PinnedProcess::readProcEntry), so the lines belong
// to the pinned process even if its pid is reused a moment later.
#pragma once

#include "platform/process/PinnedProcess.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace OM {

struct CodeMapping {
    uint64_t start = 0;
    uint64_t end = 0;
    // Device and inode of the mapped file as the kernel shows them; both 0
    // for anonymous memory.
    dev_t device = 0;
    ino_t inode = 0;
    // The file's path; empty for anonymous memory, "[name]" for the kernel's
    // own areas ([vdso], ...). A file removed since it was mapped keeps its
    // old path here, with deleted set.
    std::string path;
    bool deleted = false;

    bool isFile() const { return inode != 0 && !path.empty() && path[0] == '/'; }
    // "/proc/<pid>/map_files/<start>-<end>", which opens the very file mapped.
    std::string mapFilePath(pid_t pid) const;
};

class ProcessMaps {
public:
    // Every executable mapping; 0 or the errno of the read (ESRCH once the
    // process has gone, EACCES for a process we may not inspect).
    static int executableMappings(const PinnedProcess& process, std::vector<CodeMapping>& mappings);
    // Parses the text of a maps file (for tests and the call above).
    static std::vector<CodeMapping> parseExecutable(const std::string& text);

    // The loader variables that make a process load code of the caller's
    // choosing (LD_PRELOAD, LD_AUDIT) and are set, non-empty, in the
    // process's environment as it was started. 0 or an errno.
    static int injectionVariables(const PinnedProcess& process, std::vector<std::string>& names);
};

} // namespace OM
