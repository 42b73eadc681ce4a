#include "platform/files/SetGidProgram.h"

#include "platform/files/RegularFile.h"
#include "platform/files/RootOnlyPath.h"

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

// The folder `path` lies in; a bare name lies in the working folder, as
// the kernel names it.
std::string parentOf(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        return parent.string();
    std::error_code error;
    return std::filesystem::current_path(error).string();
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
    else if (!RootOnlyPath::rootsAlone(info))
        error = path + " is not root's alone";
    ok = ok && S_ISREG(info.st_mode) && RootOnlyPath::rootsAlone(info) && RootOnlyPath::folderChain(parentOf(path), error)
         && makeSetGid(fd, gid, error);
    ::close(fd);
    return ok;
}

bool SetGidProgram::install(const std::string& source, const std::string& destination, gid_t gid, const Check& check,
                            std::string& error)
{
    if (!RootOnlyPath::folderChain(parentOf(destination), error))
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
    // Checked while it is root's alone, mode 0700: a check may take long
    // (or be held up), and until it passed no one but root may run the
    // copy, let alone with the group.
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        error = reason("cannot open " + fresh, errno);
    const bool made = fd >= 0 && (!check || check(fresh, error)) && makeSetGid(fd, gid, error);
    if (fd >= 0)
        ::close(fd);
    if (!made) {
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
