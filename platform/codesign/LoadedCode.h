// LoadedCode: what a process may run besides its own signed executable (the
// Linux form of library validation).
//
// A signed executable proves nothing about a process that also runs code
// loaded from elsewhere: a library named in LD_PRELOAD, or one found first
// through LD_LIBRARY_PATH, runs with the program's identity. A peer passes
// when
//   - it was not started with LD_PRELOAD or LD_AUDIT set (seen in the
//     environment it was started with), and
//   - every executable mapping of it is anonymous memory (code a runtime
//     generates), a kernel area, its own executable, a library signed by
//     the signing anchor, or a root-owned file inside the system library
//     folders that no other user can write (nor any folder on its way).
// Everything is read through the pinned process. A process we may not
// inspect fails, unless it runs as root: no other user can load code into
// it. Libraries are judged once per file version (the signature's digest is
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
