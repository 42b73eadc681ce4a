// The capabilities a job keeps although it runs as an unprivileged user: its
// property list names them under "AmbientCapabilities" (e.g.
// "CAP_SYS_PTRACE"), and the job's process gets them as ambient
// capabilities, so they survive the program's exec and that program alone
// holds them, not what it runs in turn unless it asks.
#pragma once

#include <string>
#include <vector>

namespace OM {

// The capability's number for its name ("CAP_SYS_PTRACE"); -1 for a name
// that is not a capability of this kernel's interface.
int capabilityNumber(const std::string& name);

// In the child, after fork and before the user switch (async-signal-safe):
// keeps the permitted set through the switch.
bool keepCapabilitiesThroughUserSwitch();
// In the child, after the switch: permitted and inheritable become exactly
// `capabilities` (the rest of root's are dropped) and each is raised as an
// ambient capability. Async-signal-safe; false with errno set.
bool raiseAmbientCapabilities(const int* capabilities, int count);

} // namespace OM
