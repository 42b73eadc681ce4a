/*
 * Walks an application bundle depth first and gives folders, programs and data files their fixed
 * modes. setFolderModes() and setEntryMode() call each other, one level down for each subfolder.
 * Entries are opened relative to their parent's descriptor and changed through their own, so below
 * the top folder the path text serves only the log. A failure turns the result false, but the walk
 * goes on with the remaining entries.
 */
#include "helper/VELBundleModes.h"

#include "common/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr mode_t kFolderMode = 0755;
// fchmod replaces the special bits too: a program at 2755 comes out at 0755, so a set-group-ID
// step must follow this walk.
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kDataMode = 0644;
// No bundle of ours is nearly this deep; a deeper tree is not walked further.
constexpr int kMaxDepth = 64;

bool isProgram(int fd)
{
    char head[4] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    // The literal is split because "\x7fE" would be read as one longer hex escape.
    if (got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "\x7f" "ELF", sizeof head) == 0)
        return true;
    // A two-byte file "#!" counts as a program; an empty file or a failed read counts as data.
    return got >= 2 && head[0] == '#' && head[1] == '!';
}

bool failed(const std::string& path, const char* what)
{
    OM::Log(OM::LogError, "setBundleModes") << "Failed to " << what << " " << path << ": " << std::strerror(errno);
    return false;
}

bool setFolderModes(int folder, const std::string& path, int depth);

// One entry of `folder`, judged by what was opened (never through a link).
bool setEntryMode(int folder, const char* name, const std::string& path, int depth)
{
    struct stat seen {};
    if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(path, "look at");
    if (S_ISDIR(seen.st_mode)) {
        const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return failed(path, "open");
        const bool ok = setFolderModes(fd, path, depth + 1);
        ::close(fd);
        return ok;
    }
    // Links, devices, FIFOs and sockets keep their modes.
    if (!S_ISREG(seen.st_mode))
        return true;
    // The name may have changed hands since fstatat: O_NONBLOCK keeps a FIFO from hanging the
    // open, and the fstat below repeats the type check on what was really opened.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(path, "open");
    struct stat opened {};
    bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (!ok)
        failed(path, "open a regular file at");
    else if (::fchmod(fd, isProgram(fd) ? kProgramMode : kDataMode) != 0)
        ok = failed(path, "set the mode of");
    ::close(fd);
    return ok;
}

bool setFolderModes(int folder, const std::string& path, int depth)
{
    // The bundle itself is depth 0, so depth 64 is still handled and 65 refused with its mode
    // untouched. Each level holds two descriptors, which this limit bounds as well.
    if (depth > kMaxDepth) {
        OM::Log(OM::LogError, "setBundleModes") << "Too deep: " << path;
        return false;
    }
    bool ok = true;
    if (::fchmod(folder, kFolderMode) != 0)
        ok = failed(path, "set the mode of");
    // closedir() closes the descriptor it was given, but `folder` belongs to the caller and is
    // still needed for openat; hence the duplicate.
    const int listed = ::dup(folder);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return failed(path, "list");
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The call stands left of && so that it runs even after an earlier entry failed.
        ok = setEntryMode(folder, entry->d_name, path + "/" + entry->d_name, depth) && ok;
    }
    ::closedir(entries);
    return ok;
}

} // namespace

bool setBundleModes(const std::string& bundlePath)
{
    const int fd = ::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(bundlePath, "open");
    const bool ok = setFolderModes(fd, bundlePath, 0);
    ::close(fd);
    return ok;
}
