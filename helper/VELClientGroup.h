// The product's own group and the programs it is given to.
//
// The helper, the engine and the analytics agent admit a peer by the group
// the kernel recorded when it connected (OM::Xpc::PeerGroup); a process
// gets that group only by running one of the product's programs, installed
// owned by root and the group, mode 2755 (OM::SetGidProgram). The set-up
// makes the group beside the engine's account, a system group named by
// getClientGroupName(), and gives it to the programs it installs.
#pragma once

#include "platform/directory/DirectoryWriter.h"

#include <sys/types.h>

#include <string>
#include <vector>

// Makes the group when it is missing: its id is the one it has, else a
// free one of the daemon account's range (findFreeId). False (logged) when
// it cannot be made; its id in `gid` otherwise.
bool ensureClientGroup(const OM::DirectoryTools& tools, gid_t& gid);

// Makes each of `programs` that exists root's and set-group-ID to the
// group (in place: each must be root's alone, in folders that are). False
// (each failure logged) when one that exists could not be.
bool adoptClientPrograms(const std::vector<std::string>& programs, gid_t gid);
