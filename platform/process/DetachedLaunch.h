// launchDetached: starts a program for the user and leaves it to run on its
// own, as a desktop starts a browser or a file manager for a link.
//
// The program gets the environment this process was started with (as its
// user gave it, StartEnvironment), its standard output and error, standard
// input from /dev/null, and none of its other descriptors.
// It runs with the user's group, never with the group a set-group-ID
// program of ours holds (dropSetIdGroup). It is not this process's child (a
// child in between ends at once and is reaped here), so nothing of ours
// waits for it or reaps it, and it outlives this process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace OM {

// Starts `program` (a path, or a name looked up in the absolute folders of
// this process's PATH) with `arguments` after argv[0]. 0 once the program
// runs; otherwise the errno of the failed step (ENOENT: no such program; in
// the child, the failed exec or group change).
int launchDetached(const std::string& program, const std::vector<std::string>& arguments);

// The account a program started by root for a user runs as: the user's and
// group's ids and the supplementary groups.
struct DetachedUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Root starts `program` (an absolute path) for `user`, as that user would
// have started it: in a session of its own, with exactly `environment`
// ("NAME=value" entries), in `workingDirectory` when the user may enter it
// (else "/"), standard input, output and error on /dev/null and none of this
// process's other descriptors. The ids are taken before the program runs and
// kept (no way back to root's). Detached as launchDetached's program is. 0
// once the program runs; otherwise the errno of the failed step.
int launchDetachedAs(const DetachedUser& user, const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& workingDirectory);

} // namespace OM
