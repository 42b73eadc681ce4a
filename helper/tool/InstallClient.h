// The helper tool's "--install-client <program> <destination>" mode: how an
// installer (run as root) makes a program that uses the SDK one the
// product serves. The engine, the helper and the analytics agent admit only
// peers that run as the product's group (OM::Xpc::PeerGroup), and a process
// gets that group only from a program installed owned by root and the
// group, mode 2755. The program (with its detached signature) is copied to
// `destination`, whose folder must be root's alone, made set-group-ID
// there and checked against the engine's client requirement before it is
// put in place (OM::SetGidProgram). Exit status 0 when installed, 1 when
// refused or failed (the reason on standard error), 2 on bad usage.
#pragma once

#include <string>
#include <vector>

int installClientProgram(const std::vector<std::string>& arguments);
