// Account names for the ids the kernel reports about processes and files.
#pragma once

#include <cstdint>
#include <string>

// The account name of the uid, empty when the uid has no account.
std::string getUserNameForUid(uint32_t uid);
// The group name of the gid, empty when the gid has no group.
std::string getGroupNameForGid(uint32_t gid);
