// The application's programs that run while the set-up replaces what they
// run from: they are ended before and started again after, for the users
// who ran them, as those users had them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One ended program, as its user ran it.
struct EndedApplication {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::vector<std::string> arguments; // after argv[0]
    std::vector<std::string> environment;
    std::string workingDirectory;
};

// Ends every process that runs `executable` (its start recorded first) and
// returns those that ended. A process of root is ended but not recorded:
// the set-up never starts the application as root.
std::vector<EndedApplication> endApplications(const std::string& executable);

// The arguments an ended program is started again with: a restart ("-r"),
// still minimised ("-m") when it was.
std::vector<std::string> relaunchArguments(const EndedApplication& application);

// Starts each ended program again from `executable`, for its user, with its
// environment and working folder; those that do not start are logged.
// Returns how many started.
size_t relaunchApplications(const std::string& executable, const std::vector<EndedApplication>& applications);
