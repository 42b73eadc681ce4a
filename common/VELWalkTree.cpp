/*
 * Walks a folder depth first, handing an entry to the callback before the contents below it.
 * walkTree opens the top folder and walkFolder recurses on open descriptors, so one stays open for
 * each level of depth. A false from the callback is passed up through the levels and ends the
 * walk, while a folder that cannot be opened is just passed over.
 */
#include "common/VELWalkTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace VELUtils {
namespace {

struct WalkKinds {
    bool files;
    bool folders;
    bool links;
    bool recursive;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// False when the callback ended the walk. `fd` is an open folder, taken over.
bool walkFolder(int fd, const std::string& path, const WalkKinds& kinds,
                const std::function<bool(const WalkTreeCallbackArgs&)>& callback)
{
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return true;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        WalkTreeCallbackArgs args;
        // A slash is added only when missing: "/" and "etc" give "/etc".
        args.path = path + (path.empty() || path.back() != '/' ? "/" : "") + name;
        bool wanted = false;
        if (S_ISREG(info.st_mode)) {
            args.kind = WalkTreeCallbackArgs::File;
            wanted = kinds.files;
        } else if (S_ISDIR(info.st_mode)) {
            args.kind = WalkTreeCallbackArgs::Folder;
            wanted = kinds.folders;
        } else if (S_ISLNK(info.st_mode)) {
            args.kind = WalkTreeCallbackArgs::Link;
            wanted = kinds.links;
        } else {
            continue;
        }
        if (wanted && !callback(args))
            return false;
        // Descent does not depend on kinds.folders: a walk for files alone still enters
        // subfolders.
        if (kinds.recursive && args.kind == WalkTreeCallbackArgs::Folder) {
            // Opening relative to the parent with O_NOFOLLOW makes this fail if the entry has
            // become a link since fstatat.
            const int child =
                ::openat(::dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0 && !walkFolder(child, args.path, kinds, callback))
                return false;
        }
    }
    return true;
}

} // namespace

void walkTree(const std::string& folder, bool files, bool folders, bool links, bool recursive,
              const std::function<bool(const WalkTreeCallbackArgs&)>& callback)
{
    if ((!files && !folders && !links) || folder.empty() || !callback)
        return;
    // O_NOFOLLOW: a folder that is a link is not walked.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    walkFolder(fd, folder, WalkKinds{files, folders, links, recursive}, callback);
}

} // namespace VELUtils
