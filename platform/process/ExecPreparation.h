// What a forked child of ours does before it runs another program. Both
// calls are async-signal-safe: a child forked from a threaded process may
// use nothing else before its exec.
#pragma once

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

} // namespace OM
