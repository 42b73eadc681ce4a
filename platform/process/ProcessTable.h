// ProcessTable: what the kernel lists about the processes of the system.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace OM {

class ProcessTable {
public:
    // The ids of every process now listed in /proc, in ascending order.
    // 0 or the errno of the failure.
    static int listProcessIds(std::vector<pid_t>& pids);
    // The login session a process belongs to (/proc/<pid>/sessionid), for
    // logs; 0 or the errno.
    static int readLoginSessionId(pid_t pid, uint32_t& session);
};

} // namespace OM
