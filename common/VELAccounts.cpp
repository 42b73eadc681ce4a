/*
 * Turns numeric user and group ids into names through the directory lookup, giving an empty string
 * when that fails.
 */
#include "common/VELAccounts.h"

#include "platform/directory/Directory.h"

std::string getUserNameForUid(uint32_t uid)
{
    OM::UserAccount account;
    return OM::Directory::userById(static_cast<uid_t>(uid), account) ? account.name : std::string();
}

std::string getGroupNameForGid(uint32_t gid)
{
    OM::GroupAccount account;
    return OM::Directory::groupById(static_cast<gid_t>(gid), account) ? account.name : std::string();
}
