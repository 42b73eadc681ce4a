// Whether this process runs with ids it was given at exec rather than the
// ones of the user who started it: a set-group-ID (or set-user-ID) program
// of the product's. Such a process holds what its user does not (the
// product's group), so it must not load code, reach buses or start programs
// through names its user chose, as a plain process may.
#pragma once

#include <functional>

namespace OM {

// True when the kernel ran this program in secure-execution mode (the
// loader's AT_SECURE: a set-id bit applied at exec, or capabilities gained
// there) or the effective ids differ from the real ones now.
bool isSetIdProcess();

// Runs `work` with the rights of the user who started this process for
// every path it names: in a set-id process on a thread of its own whose
// file-system ids are the real ones (what it creates is the user's, and a
// link of the user's leads it nowhere the user may not write), otherwise
// here. False, with `work` not run, when those ids could not be taken.
bool runWithTheUsersFileRights(const std::function<void()>& work);

} // namespace OM
