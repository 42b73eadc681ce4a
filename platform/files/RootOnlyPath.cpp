#include "platform/files/RootOnlyPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace OM {
namespace RootOnlyPath {
namespace {

bool writableByOthers(const struct stat& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A folder on the way to what is judged: root's, and writable by no one
// else unless sticky (no one but root moves root's entries out of it).
bool rootsOnTheWay(const struct stat& info)
{
    return info.st_uid == 0 && (!writableByOthers(info) || (info.st_mode & S_ISVTX) != 0);
}

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The names `path` goes through, from "/"; a relative path starts at the
// working folder as the kernel names it (no link, no "." or "..").
bool namesOf(const std::string& path, std::vector<std::string>& names, std::string& error)
{
    if (path.empty()) {
        error = "an empty path";
        return false;
    }
    std::string absolute = path;
    if (path.front() != '/') {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here)) {
            error = std::string("cannot name the working folder: ") + std::strerror(errno);
            return false;
        }
        absolute = std::string(here) + "/" + path;
    }
    names.clear();
    size_t at = 0;
    while (at < absolute.size()) {
        const size_t end = std::min(absolute.find('/', at), absolute.size());
        const std::string name = absolute.substr(at, end - at);
        // "." and ".." are refused, not tidied away: the kernel takes ".."
        // from wherever the names before it lead (through a magic link such
        // as /proc/self/cwd, to a folder of the user's), so only a path
        // without them names what a walk along its text finds.
        if (name == "." || name == "..") {
            error = path + " names \"" + name + "\" on its way";
            return false;
        }
        if (!name.empty())
            names.push_back(name);
        at = end + 1;
    }
    return true;
}

// Walks `path` from "/" one name at a time, each opened (O_PATH, never
// followed) in the folder the one before it opened, so what is judged is
// what the kernel reaches by that path, not a spelling of it. Each folder on
// the way, up to and without the last name, must pass rootsOnTheWay; a link
// (a magic one under /proc too) anywhere ends the walk. `last` is what the
// last name opened; with `opened` it also gets its descriptor.
bool walk(const std::string& path, struct stat& last, std::string& error, int* opened = nullptr)
{
    std::vector<std::string> names;
    if (!namesOf(path, names, error))
        return false;
    Descriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string walked = "/";
    if (at.get() < 0 || ::fstat(at.get(), &last) != 0) {
        error = std::string("cannot look at /: ") + std::strerror(errno);
        return false;
    }
    for (const std::string& name : names) {
        if (!S_ISDIR(last.st_mode)) {
            error = walked + " is no folder";
            return false;
        }
        if (!rootsOnTheWay(last)) {
            error = walked + " is not root's alone";
            return false;
        }
        walked += (walked.size() > 1 ? "/" : "") + name;
        at.reset(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (at.get() < 0 || ::fstat(at.get(), &last) != 0) {
            error = "cannot look at " + walked + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(last.st_mode)) {
            error = walked + " is a link";
            return false;
        }
    }
    if (opened) {
        *opened = ::fcntl(at.get(), F_DUPFD_CLOEXEC, 0);
        if (*opened < 0) {
            error = std::string("cannot keep ") + walked + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace

bool rootsAlone(const struct stat& info)
{
    return info.st_uid == 0 && !writableByOthers(info);
}

namespace {

bool judgedFolder(const std::string& folder, std::string& error, int* opened)
{
    struct stat info {};
    if (!walk(folder, info, error, opened))
        return false;
    std::string refusal;
    if (!S_ISDIR(info.st_mode))
        refusal = folder + " is no folder";
    else if (!rootsOnTheWay(info))
        refusal = folder + " is not root's alone";
    if (refusal.empty())
        return true;
    error = refusal;
    if (opened) {
        ::close(*opened);
        *opened = -1;
    }
    return false;
}

} // namespace

bool folderChain(const std::string& folder, std::string& error)
{
    return judgedFolder(folder, error, nullptr);
}

int openFolder(const std::string& folder, std::string& error)
{
    int fd = -1;
    return judgedFolder(folder, error, &fd) ? fd : -1;
}

namespace {

// `path` names, along folders root's alone, an entry of the kind `isKind`
// accepts that is root's alone itself.
bool closedEntry(const std::string& path, bool (*isKind)(mode_t), const char* notKind, std::string& error)
{
    struct stat info {};
    if (!walk(path, info, error))
        return false;
    if (!isKind(info.st_mode)) {
        error = path + notKind;
        return false;
    }
    if (!rootsAlone(info)) {
        error = path + " is not root's alone";
        return false;
    }
    return true;
}

} // namespace

bool closedFolder(const std::string& folder, std::string& error)
{
    return closedEntry(
        folder, [](mode_t mode) { return S_ISDIR(mode); }, " is no folder", error);
}

bool closedFile(const std::string& path, std::string& error)
{
    return closedEntry(
        path, [](mode_t mode) { return S_ISREG(mode); }, " is no regular file", error);
}

bool searchFolder(const std::string& folder, std::string& error, const std::string& root)
{
    if (folder.empty() || folder.front() != '/') {
        error = "\"" + folder + "\" is no absolute path: it names a folder wherever the program runs";
        return false;
    }
    // The folders walked so far, each opened in the one before it.
    std::vector<std::unique_ptr<Descriptor>> opened;
    std::vector<std::string> walkedNames;
    opened.push_back(std::make_unique<Descriptor>(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
    const auto walked = [&] {
        std::string text;
        for (const std::string& name : walkedNames)
            text += "/" + name;
        return text.empty() ? std::string("/") : text;
    };
    const auto judge = [&](int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            error = "cannot look at " + walked() + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            error = walked() + " is a link";
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            error = walked() + " is no folder";
            return false;
        }
        if (!rootsAlone(info)) {
            error = walked() + " is not root's alone";
            return false;
        }
        return true;
    };
    if (opened.back()->get() < 0) {
        error = "cannot look at " + root + ": " + std::strerror(errno);
        return false;
    }
    if (!judge(opened.back()->get()))
        return false;
    size_t at = 0;
    while (at < folder.size()) {
        const size_t end = std::min(folder.find('/', at), folder.size());
        const std::string name = folder.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            // Back where the walk came from; above the top, the top.
            if (opened.size() > 1) {
                opened.pop_back();
                walkedNames.pop_back();
            }
            continue;
        }
        walkedNames.push_back(name);
        auto next = std::make_unique<Descriptor>(::openat(opened.back()->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next->get() < 0) {
            // Not there: only root may make it in a folder of root's alone,
            // which the one above it was judged to be.
            if (errno == ENOENT)
                return true;
            error = "cannot look at " + walked() + ": " + std::strerror(errno);
            return false;
        }
        if (!judge(next->get()))
            return false;
        opened.push_back(std::move(next));
    }
    return true;
}

} // namespace RootOnlyPath
} // namespace OM
