// What a plugin of a user's records when a process loads it (its
// initializers run with the load): a line "<kind> <Gid line of the
// process's status>" appended to the file OMTEST_LOADED_CODE names.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

inline bool recordLoad(const char* kind)
{
    const char* record = std::getenv("OMTEST_LOADED_CODE");
    if (!record)
        return false;
    std::ifstream status("/proc/self/status");
    std::string gid;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Gid:", 0) == 0)
            gid = line;
    std::ofstream(record, std::ios::app) << kind << " " << gid << "\n";
    return true;
}
