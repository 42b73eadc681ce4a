// ProcessTracing: who may look into a process, and whether someone does.
//
// A process of ours that talks to a privileged service is judged by the code
// it runs. Another process of the same user could otherwise attach to it as
// a debugger does (ptrace) once it was admitted, and write into it, or
// through it, whatever it liked. So such a process closes itself to the
// other processes of its user before it connects (the kernel's
// "non-dumpable" mark): they can no longer attach to it nor read its memory,
// mappings, environment or executable link, and it leaves no core file.
// Processes with CAP_SYS_PTRACE (root, the engine) still can, and a service
// refuses a peer that is being traced all the same.
//
// That mark is the process's own doing, and a process of its user that
// traced it from its start can keep it from ever being set. The kernel sets
// it itself, from the first instruction, for a program that runs with ids
// other than its user's: one installed set-user- or set-group-ID
// (runsSetId); only such a process is closed to its user for sure.
//
// A development build (the CMake option OMVPN_DEVELOPMENT_BUILD, off by
// default) keeps processes open and lets traced peers in, so that a
// debugger can be used on the clients and on the services' peers.
#pragma once

#include <sys/types.h>

namespace OM {

class PinnedProcess;

class ProcessTracing {
public:
    // Closes this process to the other processes of its user (see above).
    // The mark lasts until the next exec or change of credentials. 0 or the
    // errno; 0 without a change in a development build.
    static int closeOwn();
    // True when this process is closed so, as closeOwn() leaves it.
    static bool ownIsClosed();

    // The process that traces any thread of `process` (0 when none), read
    // through the pin: 0 or the errno (ESRCH once the process has gone).
    static int tracer(const PinnedProcess& process, pid_t& tracer);
    // Whether a traced peer may be admitted: in a development build only.
    // Such a build also admits peers without the product's group, which a
    // client started under a debugger never gets (see Xpc::PeerGroup).
    static bool tracedPeersAllowed();
    // Whether `process` runs with an effective user or group other than its
    // real one (an exec of a set-user- or set-group-ID program, or a change
    // a privileged process made), which keeps it closed to its user's other
    // processes whatever it does itself. Read through the pin: 0 or the
    // errno (ESRCH once the process has gone).
    static int runsSetId(const PinnedProcess& process, bool& setId);
};

} // namespace OM
