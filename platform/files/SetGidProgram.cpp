#include "platform/files/SetGidProgram.h"

#include "platform/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace OM {
namespace {

// Far above any program of ours; a bound on what a copy may cost.
constexpr uint64_t kMaxProgramSize = 1ULL << 30;
constexpr uint64_t kMaxSignatureSize = 1ULL << 20;

std::string reason(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

bool writableByOthers(const struct stat& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Root's own, and no one else may write it.
bool rootsAlone(const struct stat& info)
{
    return info.st_uid == 0 && !writableByOthers(info);
}

std::string parentOf(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Makes the open file root's and set-group-ID. The mode comes after the
// owner: a change of owner clears the set-ID bits.
bool makeSetGid(int fd, gid_t gid, std::string& error)
{
    if (::fchown(fd, 0, gid) != 0) {
        error = reason("cannot give the program to root and the group", errno);
        return false;
    }
    if (::fchmod(fd, SetGidProgram::kMode) != 0) {
        error = reason("cannot make the program set-group-ID", errno);
        return false;
    }
    return true;
}

} // namespace

bool SetGidProgram::rootOnlyFolder(const std::string& folder, std::string& error)
{
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, failed);
    if (failed) {
        error = "cannot resolve " + folder;
        return false;
    }
    // Each folder from the given one up to "/": root's and closed to others.
    // A sticky folder open to all (/tmp) passes: no one but root may move
    // or remove root's entries in it, and the one below is root's.
    for (std::filesystem::path at = absolute.lexically_normal();; at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            error = reason("cannot look at " + at.string(), errno);
            return false;
        }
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

bool SetGidProgram::adopt(const std::string& path, gid_t gid, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = reason("cannot open " + path, errno);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok)
        error = reason("cannot look at " + path, errno);
    else if (!S_ISREG(info.st_mode))
        error = path + " is no regular file";
    else if (!rootsAlone(info))
        error = path + " is not root's alone";
    ok = ok && S_ISREG(info.st_mode) && rootsAlone(info) && rootOnlyFolder(parentOf(path), error)
         && makeSetGid(fd, gid, error);
    ::close(fd);
    return ok;
}

bool SetGidProgram::install(const std::string& source, const std::string& destination, gid_t gid, const Check& check,
                            std::string& error)
{
    if (!rootOnlyFolder(parentOf(destination), error))
        return false;
    const RegularFile program = RegularFile::open(source, kMaxProgramSize);
    if (!program.ok()) {
        error = source + ": " + program.error();
        return false;
    }
    const RegularFile signature = RegularFile::open(source + ".sig", kMaxSignatureSize);
    const bool signedProgram = signature.refusal() != RegularFile::Refusal::Missing;
    if (signedProgram && !signature.ok()) {
        error = source + ".sig: " + signature.error();
        return false;
    }
    // Left by an earlier run that failed: only root can have put it there.
    const std::string fresh = destination + ".new";
    ::unlink(fresh.c_str());
    ::unlink((fresh + ".sig").c_str());
    auto removeFresh = [&] {
        ::unlink(fresh.c_str());
        ::unlink((fresh + ".sig").c_str());
    };
    if (!program.copyTo(fresh, 0700, error) || (signedProgram && !signature.copyTo(fresh + ".sig", 0644, error))) {
        removeFresh();
        return false;
    }
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool made = fd >= 0 && makeSetGid(fd, gid, error);
    if (fd < 0)
        error = reason("cannot open " + fresh, errno);
    if (fd >= 0)
        ::close(fd);
    if (!made || (check && !check(fresh, error))) {
        removeFresh();
        return false;
    }
    if (signedProgram && ::rename((fresh + ".sig").c_str(), (destination + ".sig").c_str()) != 0) {
        error = reason("cannot put the signature in place", errno);
        removeFresh();
        return false;
    }
    if (::rename(fresh.c_str(), destination.c_str()) != 0) {
        error = reason("cannot put the program in place", errno);
        removeFresh();
        return false;
    }
    return true;
}

} // namespace OM
