// LoadedCode: what a process may run besides its own signed executable (the
// Linux form of library validation).
//
// A signed executable proves nothing about a process that also runs code
// loaded from elsewhere: a library named in LD_PRELOAD, or one found first
// through LD_LIBRARY_PATH, runs with the program's identity, and so does
// whatever a debugger attached to it writes. A peer passes when
//   - no thread of it is traced (ptrace), except in a development build
//     (ProcessTracing), and
//   - it was not started with LD_PRELOAD or LD_AUDIT set (seen in the
//     environment it was started with), and
//   - every executable mapping of it is anonymous memory (code a runtime
//     generates), a kernel area, its own executable, a library signed by
//     the signing anchor, or a root-owned file inside the system library
//     folders that no other user can write (nor any folder on its way).
// Everything is read through the pinned process. A process whose mappings
// we may not read fails, unless it runs as root (no other user can load code
// into it) or as our own user, closed to its user's other processes
// (ProcessTracing): what our user could have loaded into it, our user
// could load into us just as well. Whether it is traced is read all the
// same. Libraries are judged once per file version (the signature's digest is
// kept), so checking a peer again is cheap.
#pragma once

#include <string>

namespace OM {

class PinnedProcess;

class LoadedCode {
public:
    // exeFd: the executable the process was checked by (its mappings of
    // that file need no further proof). CodeSignOk or
    // CodeSignUntrustedLoadedCode (CodeSignNoSuchCode once the process has
    // gone), with the reason in why.
    static int check(const PinnedProcess& process, int exeFd, std::string& why);
    static int check(const PinnedProcess& process, int exeFd, const std::string& anchorPath, std::string& why);
};

} // namespace OM
