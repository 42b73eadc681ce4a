// What a forked child of ours does before it runs another program. Both
// calls are async-signal-safe: a child forked from a threaded process may
// use nothing else before its exec.
#pragma once

#include <string>
#include <vector>

namespace OM {

// Marks every descriptor from `first` on close-on-exec, so the program run
// next holds no socket, keychain file or pipe of ours. False when one could
// not be marked.
bool closeOthersOnExec(int first);

// Gives up the group a set-group-ID program of ours holds: the real,
// effective and saved group ids all become the real one (the user's), so
// the program run next holds nothing its user does not. A program of ours
// that is set-group-ID itself gets the group back from its own file at exec.
// Changes nothing in a process whose ids are all the same. 0 or the errno.
int dropSetIdGroup();

// Every signal back to its default action and nothing blocked. An exec keeps
// what a process ignores and blocks (only caught signals go back to their
// defaults), so without this a child would inherit whatever our own process
// was started with: a shell's background job ignores SIGINT and SIGQUIT, and
// a child such as openvpn would then shrug off the interrupt and the quit
// that are meant to end it. The dispositions go back first and the mask is
// cleared last, so no signal that arrives in between reaches a handler the
// parent installed.
void resetSignalsForExec();

// The parent's side of a forked child's report pipe (close-on-exec, the
// child writes its errno there when a step before or at its exec fails):
// 0 when the pipe closed without a word, the exec having succeeded; the
// child's errno otherwise (ECHILD for a zero). Closes `fd`. Not for the
// forked child itself.
int readExecReport(int fd);

// `entries` as the null-terminated array exec takes (argv, envp), pointing
// into `entries`, which must outlive it. Built before the fork.
std::vector<char*> execArray(const std::vector<std::string>& entries);

} // namespace OM
