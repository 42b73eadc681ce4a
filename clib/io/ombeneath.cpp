// Files below a base folder, reached one name at a time from descriptors of
// the folders before them (openat with O_NOFOLLOW), so that what a path
// names cannot be moved outside the tree by a link, however the tree
// changes meanwhile.
#define OM_ASSERT_SOURCE "io/ombeneath"
#include "om/ombeneath.h"

#include "cruntime/util/omassert.h"
#include "om/ommemory.h"
#include "om/omutf8.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Keeps errno across the close of a descriptor that is given up.
void closeKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

// The names of path below base; false (errno set) when path is not below
// base or names "." or "..".
bool namesBelow(const char* base, const char* path, std::vector<std::string>& names)
{
    const size_t baseLength = std::strlen(base);
    // An empty base is the root: the path must be absolute.
    const bool below = baseLength == 0 ? path[0] == '/'
                                       : std::strncmp(path, base, baseLength) == 0 &&
                                             (path[baseLength] == '\0' || path[baseLength] == '/' ||
                                              base[baseLength - 1] == '/');
    if (!below) {
        errno = EXDEV;
        return false;
    }
    for (const char* at = path + baseLength; *at;) {
        if (*at == '/') {
            ++at;
            continue;
        }
        const char* end = std::strchr(at, '/');
        std::string name = end ? std::string(at, static_cast<size_t>(end - at)) : std::string(at);
        if (name == "." || name == "..") {
            errno = EINVAL;
            return false;
        }
        names.push_back(std::move(name));
        at = end ? end : at + names.back().size();
    }
    return true;
}

int openBase(const char* base, bool create)
{
    const char* root = *base ? base : "/";
    int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (om_utf8mkdir_recursive(root) != 0) {
            errno = EACCES;
            return -1;
        }
        fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

// Steps from the folder `fd` (given up) into the folder `name`, never
// through a link; -1 with errno.
int stepInto(int fd, const std::string& name, bool create)
{
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
        if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            closeKeepingErrno(fd);
            return -1;
        }
        next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    closeKeepingErrno(fd);
    return next;
}

// The folder holding the last of `names` (all of them with `whole`).
int openFolder(const char* base, const std::vector<std::string>& names, bool whole, bool create)
{
    int fd = openBase(base, create);
    const size_t folders = whole ? names.size() : names.size() - 1;
    for (size_t i = 0; fd >= 0 && i < folders; ++i)
        fd = stepInto(fd, names[i], create);
    return fd;
}

// Splits path into its folder's descriptor and its last name; -1 when path
// is the base itself or its folder cannot be reached.
int openParent(const char* base, const char* path, bool create, std::string& name)
{
    std::vector<std::string> names;
    if (!namesBelow(base, path, names))
        return -1;
    if (names.empty()) {
        errno = EISDIR;
        return -1;
    }
    name = names.back();
    return openFolder(base, names, false, create);
}

// The regular file `name` in the folder, opened with `flags` without
// following a link or waiting on a FIFO; -1 with errno.
int openRegular(int folder, const std::string& name, int flags, mode_t mode, struct stat* seen)
{
    const int fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (::fstat(fd, seen) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    if (!S_ISREG(seen->st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

FILE* streamOf(int fd, const char* mode)
{
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, mode);
    if (!file)
        closeKeepingErrno(fd);
    return file;
}

// A new file `name` in the folder in place of what was there.
int createIn(int folder, const std::string& name)
{
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
        return -1;
    struct stat seen;
    // O_EXCL: whatever appeared at the name since the unlink is left alone.
    return openRegular(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0666, &seen);
}

bool writeAll(int fd, const void* data, size_t length)
{
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Writes a new file `name` in the folder, flushed to the disk. On failure
// nothing is left at the name.
bool saveIn(int folder, const std::string& name, const void* data, size_t length)
{
    const int fd = createIn(folder, name);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, data, length) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folder, name.c_str(), 0);
        errno = error;
    }
    return ok;
}

// Removes the entry `name` of the folder: a file or a link unlinked, a
// folder emptied the same way (entered without following links) and removed.
bool removeEntry(int folder, const std::string& name, int depth);

// Empties the folder `fd` (given up).
bool emptyFolder(int fd, int depth)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        closeKeepingErrno(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    bool ok = true;
    for (const std::string& name : names)
        ok = removeEntry(::dirfd(dir), name, depth + 1) && ok;
    ::closedir(dir);
    return ok;
}

bool removeEntry(int folder, const std::string& name, int depth)
{
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    // A tree deeper than any path can name is not walked further.
    if (errno != EISDIR || depth > 256)
        return false;
    const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0)
        return errno == ENOENT;
    const bool emptied = emptyFolder(child, depth);
    return emptied && (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// Writes "<path>.tmp", flushed to the disk, and renames it over path; with
// `backup` the file at path becomes "<path>.bak" first. 0 or -1.
int replace(const char* base, const char* path, const void* data, size_t length, bool backup)
{
    OM_ASSERT(base != NULL);
    OM_ASSERT(path != NULL);
    OM_ASSERT(data != NULL || length == 0);
    std::string name;
    const int folder = openParent(base, path, true, name);
    if (folder < 0)
        return -1;
    const std::string temporary = name + ".tmp";
    const std::string kept = name + ".bak";
    bool ok = saveIn(folder, temporary, data, length);
    struct stat seen;
    if (ok && backup && ::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        // The rename would replace an older backup too; one that cannot go
        // (a folder, say) fails the rename.
        ::unlinkat(folder, kept.c_str(), 0);
        ok = ::renameat(folder, name.c_str(), folder, kept.c_str()) == 0 && ::fsync(folder) == 0;
    }
    ok = ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0 && ::fsync(folder) == 0;
    if (!ok) {
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = error;
    }
    closeKeepingErrno(folder);
    return ok ? 0 : -1;
}

} // namespace

extern "C" {

int om_beneath_make_folders(const char* base, const char* path)
{
    OM_ASSERT(base != NULL);
    OM_ASSERT(path != NULL);
    std::string name;
    const int folder = openParent(base, path, true, name);
    if (folder < 0)
        return -1;
    ::close(folder);
    return 0;
}

FILE* om_beneath_open_read(const char* base, const char* path, int64_t* size)
{
    OM_ASSERT(base != NULL);
    OM_ASSERT(path != NULL);
    std::string name;
    const int folder = openParent(base, path, false, name);
    if (folder < 0)
        return nullptr;
    struct stat seen;
    const int fd = openRegular(folder, name, O_RDONLY, 0, &seen);
    closeKeepingErrno(folder);
    if (fd >= 0 && size)
        *size = static_cast<int64_t>(seen.st_size);
    return streamOf(fd, "rb");
}

FILE* om_beneath_create(const char* base, const char* path)
{
    OM_ASSERT(base != NULL);
    OM_ASSERT(path != NULL);
    std::string name;
    const int folder = openParent(base, path, true, name);
    if (folder < 0)
        return nullptr;
    const int fd = createIn(folder, name);
    closeKeepingErrno(folder);
    return streamOf(fd, "wb");
}

int om_beneath_delete(const char* base, const char* path)
{
    OM_ASSERT(base != NULL);
    OM_ASSERT(path != NULL);
    std::string name;
    const int folder = openParent(base, path, false, name);
    if (folder < 0)
        return -1;
    const int result = ::unlinkat(folder, name.c_str(), 0);
    closeKeepingErrno(folder);
    return result == 0 ? 0 : -1;
}

int om_beneath_remove_tree(const char* base, const char* path)
{
    OM_ASSERT(base != NULL);
    OM_ASSERT(path != NULL);
    std::string name;
    const int folder = openParent(base, path, false, name);
    if (folder < 0)
        return -1;
    bool removed = false;
    struct stat seen;
    const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) {
        removed = emptyFolder(child, 0) && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
    } else if (errno == ELOOP || errno == ENOTDIR) {
        // A link to a folder counts as one: the link goes, what it names stays.
        const bool link = ::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(seen.st_mode);
        if (link && ::fstatat(folder, name.c_str(), &seen, 0) == 0 && S_ISDIR(seen.st_mode))
            removed = ::unlinkat(folder, name.c_str(), 0) == 0;
        else
            errno = ENOTDIR;
    }
    closeKeepingErrno(folder);
    return removed ? 0 : -1;
}

int om_beneath_load(const char* base, const char* path, size_t limit, void** data, size_t* length)
{
    OM_ASSERT(data != NULL);
    *data = nullptr;
    if (length)
        *length = 0;
    int64_t size = 0;
    FILE* file = om_beneath_open_read(base, path, &size);
    if (!file)
        return -1;
    if (size < 0 || static_cast<uint64_t>(size) > limit) {
        std::fclose(file);
        errno = EFBIG;
        return -1;
    }
    auto* buffer = static_cast<char*>(om_malloc(static_cast<size_t>(size) + 1));
    // No more than the size it had when it was opened is read.
    const size_t got = buffer ? std::fread(buffer, 1, static_cast<size_t>(size), file) : 0;
    const bool ok = buffer && got == static_cast<size_t>(size);
    const int error = buffer ? EIO : ENOMEM;
    std::fclose(file);
    if (!ok) {
        om_free(buffer);
        errno = error;
        return -1;
    }
    buffer[got] = '\0';
    *data = buffer;
    if (length)
        *length = got;
    return 0;
}

int om_beneath_load_with_backup(const char* base, const char* path, size_t limit, void** data, size_t* length)
{
    OM_ASSERT(path != NULL);
    FILE* probe = om_beneath_open_read(base, path, nullptr);
    if (probe) {
        std::fclose(probe);
        return om_beneath_load(base, path, limit, data, length);
    }
    const std::string backup = std::string(path) + ".bak";
    return om_beneath_load(base, backup.c_str(), limit, data, length);
}

int om_beneath_replace(const char* base, const char* path, const void* data, size_t length)
{
    return replace(base, path, data, length, false);
}

int om_beneath_save_with_backup(const char* base, const char* path, const void* data, size_t length)
{
    return replace(base, path, data, length, true);
}

} // extern "C"
