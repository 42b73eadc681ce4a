// launchDetached: starts a program for the user and leaves it to run on its
// own, as a desktop starts a browser or a file manager for a link.
//
// The program gets this process's environment and its standard output and
// error, standard input from /dev/null, and none of its other descriptors.
// It runs with the user's group, never with the group a set-group-ID
// program of ours holds (dropSetIdGroup). It is not this process's child (a
// child in between ends at once and is reaped here), so nothing of ours
// waits for it or reaps it, and it outlives this process.
#pragma once

#include <string>
#include <vector>

namespace OM {

// Starts `program` (a path, or a name looked up in the absolute folders of
// this process's PATH) with `arguments` after argv[0]. 0 once the program
// runs; otherwise the errno of the failed step (ENOENT: no such program; in
// the child, the failed exec or group change).
int launchDetached(const std::string& program, const std::vector<std::string>& arguments);

} // namespace OM
