// The product's group in the tests: the helper, the engine and the
// analytics agent admit a user's process only when it connected as that
// group, which it gets by running one of the product's programs installed
// owned by root and the group, mode 2755, as the set-up installs them.
//
// Every root prefix the tests make names the group (clientGroupLine) with
// the one id kTestClientGid, and a test that runs a program of ours as a
// plain user runs its set-group-ID copy (setGidCopy): made once a test
// process, with its signature, in a folder of its own that goes with the
// process. The copies keep the run paths of the built programs, which are
// absolute, so their loader (which ignores $ORIGIN in a set-group-ID
// program) finds the build's libraries.
#pragma once

#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace testsupport {

// The group's id in every prefix of the tests; one no account of a Debian
// system uses.
constexpr gid_t kTestClientGid = 38383;

// The product's name for its group: the service user's name and "_clients"
// (as the product's customization derives it).
inline std::string clientGroupNameFor(const std::string& config)
{
    return "_omvpn_" + config + "_clients";
}

// The group's line of a prefix's etc/group.
inline std::string clientGroupLine(const std::string& config)
{
    return clientGroupNameFor(config) + ":x:" + std::to_string(kTestClientGid) + ":\n";
}

// Makes `path` root's and set-group-ID to the test group, as the set-up does
// with an installed program. False when that fails.
inline bool makeSetGid(const std::string& path, gid_t gid = kTestClientGid)
{
    return ::chown(path.c_str(), 0, gid) == 0 && ::chmod(path.c_str(), 02755) == 0;
}

// The set-group-ID copy of `program` (and of its ".sig" when there is one);
// "" when it cannot be made (the test then fails on its own check). Needs
// root.
inline std::string setGidCopy(const std::string& program)
{
    namespace fs = std::filesystem;
    static std::mutex mutex;
    static TempDir* folder = nullptr;  // removed by its owner below at exit
    static std::map<std::string, std::string> copies;
    std::lock_guard<std::mutex> lock(mutex);
    auto known = copies.find(program);
    if (known != copies.end())
        return known->second;
    if (!folder) {
        static TempDir owner("omvpn-setgid");
        folder = &owner;
        ::chmod(folder->path().c_str(), 0755);
    }
    // A folder a program, so every copy keeps its own name.
    const std::string place = folder->makeDirs(std::to_string(copies.size()));
    ::chmod(place.c_str(), 0755);
    const std::string copy = place + "/" + fs::path(program).filename().string();
    std::error_code error;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
    if (!error && fs::exists(program + ".sig"))
        fs::copy_file(program + ".sig", copy + ".sig", fs::copy_options::overwrite_existing, error);
    if (error || !makeSetGid(copy))
        return {};
    copies[program] = copy;
    return copy;
}

} // namespace testsupport
