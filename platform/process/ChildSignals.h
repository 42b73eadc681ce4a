// resetSignalsForExec: for a freshly forked child, just before it execs a
// program: every signal back to its default action and nothing blocked.
//
// An exec keeps what a process ignores and blocks (only caught signals go
// back to their defaults), so without this a child would inherit whatever
// our own process was started with: a shell's background job ignores SIGINT
// and SIGQUIT, and a child such as openvpn would then shrug off the
// interrupt and the quit that are meant to end it. The dispositions go back
// first and the mask is cleared last, so no signal that arrives in between
// reaches a handler the parent installed.
//
// Only async-signal-safe calls: it runs between fork and exec of a
// multithreaded parent.
#pragma once

namespace OM {

void resetSignalsForExec();

} // namespace OM
