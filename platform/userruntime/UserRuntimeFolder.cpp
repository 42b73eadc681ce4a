#include "platform/userruntime/UserRuntimeFolder.h"

#include "common/Log.h"
#include "platform/paths/OmPaths.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace OM {

std::string ensureUserRuntimeFolder()
{
    const std::string folder = OmPaths::userRunFolder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        OM::Log(OM::LogError, "ensureUserRuntimeFolder") << "Cannot create " << folder << ": " << std::strerror(errno);
        return std::string();
    }
    // A folder someone else made (or a link to one) would hand them the names
    // inside it.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        OM::Log(OM::LogError, "ensureUserRuntimeFolder") << "Not a private folder of this user: " << folder;
        return std::string();
    }
    return folder;
}

} // namespace OM
