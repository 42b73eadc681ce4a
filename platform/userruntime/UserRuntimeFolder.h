// The current user's own runtime folder for the product
// ($XDG_RUNTIME_DIR/ombrix, see OmPaths::userRunFolder): the place for names
// that must not be claimable by other local users (lock files, the files
// that name a user's shared-memory segments).
#pragma once

#include <string>

namespace OM {

// Creates the folder when missing (mode 0700; its parent must exist, as the
// session manager makes it) and checks that it is a real folder owned by the
// effective user that nobody else can write to. Returns its path, or "" (with
// a log line) when it cannot be made or fails the check.
std::string ensureUserRuntimeFolder();

} // namespace OM
