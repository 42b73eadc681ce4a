// Entries of an open folder, reached through the folder's descriptor rather
// than by path: what is checked is what is read, and a name that is a
// symbolic link, a FIFO or a device is told apart without following the
// link and without waiting on the FIFO or the device.
#include "om/omsysutil.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OMsysutil {

int om_open_folder(const wchar_t* path)
{
    if (!path)
        return -1;
    char* narrow = om_ftoa(path);
    const int fd = ::open(narrow, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    delete[] narrow;
    return fd;
}

int om_open_entry(int folder, const wchar_t* name, OmEntryKind& kind)
{
    kind = OmEntryKind::Missing;
    if (folder < 0 || !name)
        return -1;
    char* narrow = om_ftoa(name);
    // First a handle that opens nothing: a FIFO is not waited on, a device
    // not woken, a link not followed; fstat of it tells what the name is.
    const int probe = ::openat(folder, narrow, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat seen;
    if (probe < 0 || ::fstat(probe, &seen) != 0) {
        om_close_fd(probe);
        delete[] narrow;
        return -1;
    }
    ::close(probe);
    if (S_ISLNK(seen.st_mode) || (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode))) {
        kind = S_ISLNK(seen.st_mode) ? OmEntryKind::Link : OmEntryKind::Special;
        delete[] narrow;
        return -1;
    }
    // Then the file or folder itself, still without following a link or
    // waiting, and only when it is the object just looked at.
    const int fd = ::openat(folder, narrow, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    delete[] narrow;
    struct stat opened;
    if (fd < 0) {
        if (error == ELOOP)
            kind = OmEntryKind::Link;
        return -1;
    }
    if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
        (opened.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
        // Replaced in between: whatever it is now was not looked at.
        kind = OmEntryKind::Special;
        ::close(fd);
        return -1;
    }
    kind = S_ISREG(opened.st_mode) ? OmEntryKind::File : OmEntryKind::Directory;
    return fd;
}

int om_close_fd(int fd)
{
    return fd < 0 ? 0 : ::close(fd);
}

FILE* om_fd_stream(int fd)
{
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

bool om_read_folder(int folder, const std::function<bool(const wchar_t* name, bool isDirectory)>& each)
{
    if (folder < 0)
        return false;
    // The listing gets its own descriptor: closedir closes it, the caller's
    // stays open.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        om_close_fd(copy);
        return false;
    }
    ::rewinddir(dir);
    bool ok = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // A link to a folder counts as a folder, as it would by its path.
        struct stat status;
        const bool isDirectory = ::fstatat(folder, name, &status, 0) == 0 && S_ISDIR(status.st_mode);
        wchar_t* wide = om_atof(name);
        ok = wide && each(wide, isDirectory);
        delete[] wide;
        if (!ok)
            break;
        errno = 0;
    }
    if (ok && errno != 0)
        ok = false;
    ::closedir(dir);
    return ok;
}

} // namespace OMsysutil
