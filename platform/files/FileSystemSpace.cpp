#include "platform/files/FileSystemSpace.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace OM {

bool fileSystemSpace(const std::string& path, FileSystemSpace& space)
{
    std::string at = path;
    struct statvfs info {};
    while (::statvfs(at.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        const size_t slash = at.find_last_of('/');
        if (slash == std::string::npos || at == "/")
            return false;
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
    space.total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    space.available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    space.files = info.f_files;
    space.filesAvailable = info.f_favail;
    return true;
}

} // namespace OM
