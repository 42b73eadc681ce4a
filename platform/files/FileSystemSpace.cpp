/*
 * Works out, from what statvfs tells, whether a write may go ahead and still leave a reserve on
 * the disk. fitsWithMargin takes the figures from fileSystemSpace and the reserve from
 * spaceMargin; fileMargin is the like sum for inodes.
 */
#include "platform/files/FileSystemSpace.h"

#include <algorithm>
#include <cerrno>
#include <sys/statvfs.h>

namespace OM {
namespace {

constexpr uint64_t kMarginPart = 20; // a twentieth of the file system
constexpr uint64_t kLargestMargin = 256ull << 20;
constexpr uint64_t kLargestFileMargin = 65536;

} // namespace

uint64_t spaceMargin(uint64_t total)
{
    // The cap takes over at 5 GiB: a disk of 1 GiB keeps about 51 MiB free, one of 100 GiB keeps
    // 256 MiB.
    return std::min(total / kMarginPart, kLargestMargin);
}

uint64_t fileMargin(uint64_t files)
{
    return std::min(files / kMarginPart, kLargestFileMargin);
}

bool fitsWithMargin(const std::string& path, uint64_t bytes, std::string& error)
{
    FileSystemSpace space;
    if (!fileSystemSpace(path, space))
        return true;
    const uint64_t margin = spaceMargin(space.total);
    // The margin is compared first because the subtraction is unsigned: 100 bytes available less a
    // margin of 200 would wrap to a huge number.
    if (space.available >= margin && space.available - margin >= bytes)
        return true;
    error = std::to_string(bytes) + " more bytes would leave less than " + std::to_string(margin) + " of the "
        + std::to_string(space.available) + " bytes free on the disk of " + path;
    return false;
}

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
        // A missing "/a/b/c" is asked again as "/a/b", "/a" and "/".
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
    space.total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    space.available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    space.files = info.f_files;
    space.filesAvailable = info.f_favail;
    return true;
}

} // namespace OM
