// What the job supervisor (omvpn-launchd) and its tool (omvpn-launchctl)
// say to each other: one call that carries the tool's arguments and answers
// with the exit code and the text the tool prints.
//
// The supervisor's socket is root's alone (mode 0600) and the supervisor
// admits only peers whose kernel-reported uid is 0; the tool, in turn, talks
// only to a supervisor run by root. Both checks stand on their own, so a
// socket left with other permissions still admits no one else.
#pragma once

#include "platform/xpc/XpcInterface.h"

namespace OM {
namespace Launchd {

constexpr const char* kServiceName = "omvpn-launchd";
// (arguments) -> (exit code, output)
constexpr const char* kRunSelector = "runCommand:reply:";

Xpc::Interface interface();

// The tool's exit codes. The helper reads only "0 or not"; the others tell a
// person what went wrong.
namespace ExitCode {
constexpr int Ok = 0;
constexpr int Failed = 1;             // the job could not be stopped in time
constexpr int NoSuchFile = 2;         // the property list does not exist
constexpr int AlreadyLoaded = 17;     // bootstrap of a job the domain has
constexpr int Invalid = 22;           // a malformed request or property list
constexpr int Usage = 64;             // an unknown command or missing arguments
constexpr int Unavailable = 69;       // the supervisor cannot be reached
constexpr int NotFound = 113;         // no such job in the domain
constexpr int DomainUnavailable = 125; // a gui/<uid> domain without that console user
} // namespace ExitCode

} // namespace Launchd
} // namespace OM
