// The user a process runs as: its effective uid, from the "Uid:" line of
// /proc/<pid>/status; -1 when it cannot be read. (The owner of /proc/<pid>
// says less: it is root for a process that closed itself to inspection,
// as the system's clients do, whoever that process runs as.)
#pragma once

#include "tests/support/TempDir.h"

#include <sstream>
#include <string>
#include <sys/types.h>

namespace testsupport {

inline uid_t processUser(pid_t pid)
{
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream fields(line.substr(4));
        unsigned long real = 0, effective = 0;
        if (fields >> real >> effective)
            return static_cast<uid_t>(effective);
    }
    return static_cast<uid_t>(-1);
}

} // namespace testsupport
