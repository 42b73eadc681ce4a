#include "platform/files/RootOnlyPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace OM {
namespace RootOnlyPath {
namespace {

bool writableByOthers(const struct stat& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool look(const std::string& path, struct stat& info, std::string& error)
{
    if (::lstat(path.c_str(), &info) == 0)
        return true;
    error = "cannot look at " + path + ": " + std::strerror(errno);
    return false;
}

bool absoluteOf(const std::string& path, std::filesystem::path& absolute, std::string& error)
{
    std::error_code failed;
    absolute = std::filesystem::absolute(path, failed).lexically_normal();
    if (failed || path.empty()) {
        error = "cannot resolve " + path;
        return false;
    }
    // "/a/b/" normalises to "/a/b/" with an empty last name: the folder is "/a/b".
    if (absolute.filename().empty() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    return true;
}

} // namespace

bool rootsAlone(const struct stat& info)
{
    return info.st_uid == 0 && !writableByOthers(info);
}

bool folderChain(const std::string& folder, std::string& error)
{
    std::filesystem::path at;
    if (!absoluteOf(folder, at, error))
        return false;
    for (;; at = at.parent_path()) {
        struct stat info {};
        if (!look(at.string(), info, error))
            return false;
        if (!S_ISDIR(info.st_mode)) {
            error = at.string() + " is no folder";
            return false;
        }
        if (info.st_uid != 0 || (writableByOthers(info) && (info.st_mode & S_ISVTX) == 0)) {
            error = at.string() + " is not root's alone";
            return false;
        }
        if (at == at.parent_path())
            return true;
    }
}

namespace {

// `path`, absolute, of the kind `isKind` accepts, root's alone, in folders
// root's alone from `chainOf(path)` up.
bool closedEntry(const std::string& path, bool (*isKind)(mode_t), const char* notKind,
                 std::filesystem::path (*chainOf)(const std::filesystem::path&), std::string& error)
{
    std::filesystem::path at;
    if (!absoluteOf(path, at, error))
        return false;
    struct stat info {};
    if (!look(at.string(), info, error))
        return false;
    if (!isKind(info.st_mode)) {
        error = at.string() + notKind;
        return false;
    }
    if (!rootsAlone(info)) {
        error = at.string() + " is not root's alone";
        return false;
    }
    return folderChain(chainOf(at).string(), error);
}

} // namespace

bool closedFolder(const std::string& folder, std::string& error)
{
    return closedEntry(
        folder, [](mode_t mode) { return S_ISDIR(mode); }, " is no folder",
        [](const std::filesystem::path& at) { return at; }, error);
}

bool closedFile(const std::string& path, std::string& error)
{
    return closedEntry(
        path, [](mode_t mode) { return S_ISREG(mode); }, " is no regular file",
        [](const std::filesystem::path& at) { return at.parent_path(); }, error);
}

} // namespace RootOnlyPath
} // namespace OM
