// StartEnvironment: the environment this process was started with, kept
// for the programs it starts for its user.
//
// A set-group-ID program of ours may narrow its own environment to what its
// work needs before it uses it (Tavelo keeps the variables of the desktop
// session only, since its user could name code to its libraries through
// the others). A program it starts for the user with the group dropped (a
// browser for a link, launchDetached) is the user's own again and gets what
// the user gave: the environment as it was when keep() was called.
#pragma once

#include <string>
#include <vector>

namespace OM {
namespace StartEnvironment {

// Keeps a copy of the environment as it is now. Only the first call keeps
// anything. Call it while the process has one thread.
void keep();

// The kept copy as "NAME=value" entries, in the order of the environment;
// without one, the environment as it is now.
std::vector<std::string> entries();

} // namespace StartEnvironment
} // namespace OM
