// What a plugin of a user's records when a process loads it (its
// initializers run with the load): a line "<kind> <Gid line of the
// process's status>" appended to a file beside the plugin, named as the
// plugin with ".loaded" added. (Beside it, not where the environment says:
// a set-group-ID Tavelo keeps no variable of the test's own.)
#pragma once

#include <dlfcn.h>

#include <fstream>
#include <string>

inline bool recordLoad(const char* kind)
{
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&recordLoad), &self) == 0 || !self.dli_fname)
        return false;
    std::ifstream status("/proc/self/status");
    std::string gid;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Gid:", 0) == 0)
            gid = line;
    std::ofstream(std::string(self.dli_fname) + ".loaded", std::ios::app) << kind << " " << gid << "\n";
    return true;
}
