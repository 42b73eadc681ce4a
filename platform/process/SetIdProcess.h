// Whether this process runs with ids it was given at exec rather than the
// ones of the user who started it: a set-group-ID (or set-user-ID) program
// of the product's. Such a process holds what its user does not (the
// product's group), so it must not load code, reach buses or start programs
// through names its user chose, as a plain process may.
#pragma once

namespace OM {

// True when the kernel ran this program in secure-execution mode (the
// loader's AT_SECURE: a set-id bit applied at exec, or capabilities gained
// there) or the effective ids differ from the real ones now.
bool isSetIdProcess();

} // namespace OM
