// The address of the user's session bus for a program that holds a group
// of the product's (a set-group-ID program of ours), which must not connect
// wherever its environment says. libdbus ignores DBUS_SESSION_BUS_ADDRESS
// and XDG_RUNTIME_DIR in such a process, so the program finds the bus
// itself and connects to the address given here:
//   - DBUS_SESSION_BUS_ADDRESS when set: its first entry that is a local
//     socket ("unix:path=" or "unix:abstract="). Any other transport is
//     refused: one may start a program ("unixexec:"), which would run with
//     the group, or leave the machine ("tcp:");
//   - otherwise the bus socket in XDG_RUNTIME_DIR ("bus"), where the
//     session manager puts it; the folder must be the user's own, not
//     writable by others.
// Either socket must be the user's: a path socket owned by them, and the
// process that listens on it (its credentials, as the kernel gives them on
// a connection) running as them.
#pragma once

#include <string>
#include <sys/types.h>

namespace OM {

// The address to connect to, written out again in the address syntax with
// only the socket named (no other key is passed on), or "" with the reason
// in `why`. `named` and `runtimeFolder` are the two variables' values
// (null: unset).
std::string userSessionBusAddress(uid_t user, const char* named, const char* runtimeFolder, std::string& why);

// The same from this process's environment, for its real user.
std::string userSessionBusAddress(std::string& why);

} // namespace OM
