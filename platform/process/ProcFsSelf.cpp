// The process's own executable. Kept apart from the rest of ProcFs and free
// of logging, so that libraries which must not carry the logger (the
// section reader inside the customization library) can use it.
#include "platform/process/ProcFs.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace OM {

int ProcFs::readLinkTarget(const std::string& link, std::string& target)
{
    target.clear();
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (length < 0)
        return errno;
    target.assign(buffer, static_cast<size_t>(length));
    return 0;
}

const char* ProcFs::ownExecutableFile()
{
    return "/proc/self/exe";
}

int ProcFs::readOwnExecutablePath(std::string& path)
{
    return readLinkTarget(ownExecutableFile(), path);
}

} // namespace OM
