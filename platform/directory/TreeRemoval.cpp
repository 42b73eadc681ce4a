/*
 * Deletes the entry that a list of path components names, keeping folders open by descriptor
 * instead of joining the components into one path. Both public functions pass through
 * walkAndRemove, which checks the components, opens the start folder and steps down one folder at
 * a time. removeEntry then deals with the last component and calls emptyFolder, which recurses,
 * when the contents have to go first. Fd closes the folder the walk stands in on every return,
 * while emptyFolder gives its raw descriptor to a directory stream. Entries that vanish during the
 * work count as already gone, not as failures.
 */
#include "platform/directory/TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace OM {

namespace {

using Outcome = TreeRemovalResult::Outcome;

// Deeper trees than this are refused rather than risking the stack.
constexpr int kMaxDepth = 128;
// O_NOFOLLOW covers only the last component of the name being opened, which is why the code opens
// one component per call. O_DIRECTORY makes a plain file fail here instead of being opened.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Sole owner of one descriptor, with -1 for none. It can be moved but not copied, because two
// owners would close the same number twice and the second close could hit a descriptor opened
// since.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            // The old descriptor is closed before it is overwritten, otherwise each step of the
            // walk would leak one.
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The error number comes in as an argument, so errno is read before the string work here can
// change it.
TreeRemovalResult failed(const std::string& what, int error)
{
    TreeRemovalResult result;
    result.outcome = Outcome::Failed;
    result.error = what + ": " + std::strerror(error);
    return result;
}

TreeRemovalResult outcome(Outcome value)
{
    TreeRemovalResult result;
    result.outcome = value;
    return result;
}

// Accepts only a name that stays within one folder. A "/" would let a single openat cross several
// levels with only the last one checked for a link, and a NUL would cut the name short at c_str(),
// so that "a\0b" would act on "a".
bool validComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

// Empties the folder open at `fd` (which it takes), never following a link.
bool emptyFolder(int fd, int depth, std::string& error)
{
    // The folder given by removeEntry has depth 0, so depths 0 to 128 are emptied and a folder at
    // depth 129 is refused. The descriptor is closed here too, since the caller has given it up.
    if (depth > kMaxDepth) {
        ::close(fd);
        error = "tree too deep";
        return false;
    }
    // On success the stream owns fd and closedir closes it; on failure fd is still ours and is
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        error = std::string("fdopendir: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    bool ok = true;
    // Names are collected first: removing while reading may skip entries.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be zero beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    // A read error does not stop the work: the names collected so far are still removed, but the
    // result is a failure.
    if (errno != 0) {
        error = std::string("readdir: ") + std::strerror(errno);
        ok = false;
    }
    const int parent = ::dirfd(dir);
    for (const std::string& name : names) {
        struct stat info {};
        // The entry itself is examined, not its target, so a link to a folder is no S_ISDIR and
        // goes to the plain unlinkat below.
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            error = name + ": " + std::strerror(errno);
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int child = ::openat(parent, name.c_str(), kFolderFlags);
            // A folder swapped for a link meanwhile is not followed: it goes as a link.
            if (child < 0 && (errno == ELOOP || errno == ENOTDIR)) {
                if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
                    error = name + ": " + std::strerror(errno);
                    ok = false;
                }
                continue;
            }
            if (child < 0) {
                error = name + ": " + std::strerror(errno);
                ok = false;
                continue;
            }
            // The recursion takes over child and closes it. This level's stream stays open
            // meanwhile, so one descriptor is in use per level of depth.
            if (!emptyFolder(child, depth + 1, error)) {
                ok = false;
                continue;
            }
            if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                error = name + ": " + std::strerror(errno);
                ok = false;
            }
        } else if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
            error = name + ": " + std::strerror(errno);
            ok = false;
        }
    }
    ::closedir(dir);
    // One failed entry does not end the loop, so as much as possible is removed; error then holds
    // the last failure met.
    return ok;
}

// Removes `name` inside the folder `parent`: a link or file as itself, a
// folder with its contents (all of it) or only when empty.
TreeRemovalResult removeEntry(int parent, const std::string& name, bool onlyWhenEmpty)
{
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? outcome(Outcome::Absent) : failed(name, errno);
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0)
            return errno == ENOENT ? outcome(Outcome::Absent) : failed(name, errno);
        return outcome(Outcome::Removed);
    }
    // With onlyWhenEmpty the contents are left alone and the folder removal below is the emptiness
    // test, so no gap opens between checking and removing.
    if (!onlyWhenEmpty) {
        const int fd = ::openat(parent, name.c_str(), kFolderFlags);
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR))
            return removeEntry(parent, name, onlyWhenEmpty); // swapped meanwhile: look again
        if (fd < 0)
            return errno == ENOENT ? outcome(Outcome::Absent) : failed(name, errno);
        std::string error;
        if (!emptyFolder(fd, 0, error)) {
            // Built by hand because error already carries the system's reason, which failed()
            // would add a second time.
            TreeRemovalResult result;
            result.outcome = Outcome::Failed;
            result.error = name + "/" + error;
            return result;
        }
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
        if (errno == ENOENT)
            return outcome(Outcome::Absent);
        if (onlyWhenEmpty && (errno == ENOTEMPTY || errno == EEXIST))
            return outcome(Outcome::NotEmpty);
        return failed(name, errno);
    }
    return outcome(Outcome::Removed);
}

TreeRemovalResult walkAndRemove(const std::string& start, const std::vector<std::string>& components,
                                bool onlyWhenEmpty)
{
    if (components.empty())
        return failed("nothing to remove below " + start, EINVAL);
    // All components are checked before anything is opened, so a bad last name cannot leave a
    // half-done walk behind.
    for (const std::string& component : components)
        if (!validComponent(component))
            return failed("invalid path component '" + component + "'", EINVAL);
    Fd folder(::open(start.c_str(), kFolderFlags));
    if (folder.get() < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? outcome(Outcome::Absent)
                                                                      : failed(start, errno);
    // Stops before the last component: for {"a", "b", "c"} it opens a, then b, and removeEntry
    // removes c inside b. With a single component the loop does not run and start itself is the
    // parent.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string& name = components[i];
        const int next = ::openat(folder.get(), name.c_str(), kFolderFlags);
        if (next >= 0) {
            // The assignment closes the previous folder, which is no longer needed once next has
            // been opened relative to it.
            folder = Fd(next);
            continue;
        }
        if (errno == ENOENT)
            return outcome(Outcome::Absent);
        // Either error can stand for a link or for a plain file, so fstatat has to decide between
        // them.
        if (errno == ELOOP || errno == ENOTDIR) {
            // A link where a folder should be is taken away as a link; a
            // plain file there means the path cannot exist.
            struct stat info {};
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
                if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                    return failed(name, errno);
                return outcome(Outcome::Removed);
            }
            return outcome(Outcome::Absent);
        }
        return failed(name, errno);
    }
    return removeEntry(folder.get(), components.back(), onlyWhenEmpty);
}

} // namespace

TreeRemovalResult removeTreeBelow(const std::string& start, const std::vector<std::string>& components)
{
    return walkAndRemove(start, components, false);
}

TreeRemovalResult removeEmptyFolderBelow(const std::string& start, const std::vector<std::string>& components)
{
    return walkAndRemove(start, components, true);
}

} // namespace OM
