/*
 * Writes the bytes to a temporary file, flushes it and renames it over the path. `failure` holds
 * the first errno met: once it is set, the later steps are skipped except the close, and the
 * temporary file is removed.
 */
#include "platform/files/ReplacedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace OM {

bool replaceFile(const std::string& path, const std::string& bytes, mode_t mode, std::string& error)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // mkstemp opens with O_EXCL: it never takes a name that exists, a link
    // included.
    std::string temporary = path + ".XXXXXX";
    // Lying beside `path` keeps it on the same file system in the usual case, which rename needs.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a temporary file for " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkostemp creates the file with mode 0600; fchmod sets `mode` exactly, whatever the umask.
    int failure = ::fchmod(fd, mode) == 0 ? 0 : errno;
    for (size_t done = 0; failure == 0 && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            failure = wrote < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(wrote);
    }
    // Flushed before the rename, or a crash could leave the new name with content that never
    // reached the disk.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        error = "cannot write " + path + ": " + std::strerror(failure);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself must reach the disk too.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content already stands at `path`, so this flush does not change the result.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

} // namespace OM
