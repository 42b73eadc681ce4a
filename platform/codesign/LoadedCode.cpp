#include "platform/codesign/LoadedCode.h"

#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/SigningAnchor.h"
#include "platform/codesign/StaticCode.h"
#include "platform/process/PinnedProcess.h"
#include "platform/process/ProcessTracing.h"
#include "platform/process/ProcessMaps.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace OM {
namespace {

// Where the system's own libraries live; only root may put files there.
const char* const kSystemLibraryFolders[] = {"/usr/lib/", "/lib/", "/usr/lib64/", "/lib64/"};

bool unwritableByOthers(const struct stat& info)
{
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A root-owned file no other user can write, inside a system library folder
// whose every folder on the way is the same.
bool isProtectedSystemFile(const std::string& path, const struct stat& info)
{
    if (!S_ISREG(info.st_mode) || !unwritableByOthers(info))
        return false;
    const char* folder = nullptr;
    for (const char* f : kSystemLibraryFolders) {
        if (path.compare(0, std::strlen(f), f) == 0)
            folder = f;
    }
    if (!folder || path.find("/../") != std::string::npos || path.find("/./") != std::string::npos)
        return false;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        struct stat dir {};
        if (::lstat(path.substr(0, slash).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !unwritableByOthers(dir))
            return false;
    }
    return true;
}

// Opens the file behind a mapping: the very file mapped where we may (as
// root), else the path, which must still name the mapped file.
int openMapped(const PinnedProcess& process, const CodeMapping& mapping, struct stat& info)
{
    int fd = ::open(mapping.mapFilePath(process.pid()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && !mapping.deleted)
        fd = ::open(mapping.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || info.st_dev != mapping.device || info.st_ino != mapping.inode) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isSigned(int fd, const std::string& path, const std::string& anchorPath)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int status = CodeSignOk;
    auto code = StaticCode::createWithOpenFile(own, path, status);
    SignatureFacts facts;
    return code && code->readSignature(facts, anchorPath) == CodeSignOk;
}

// Code a process generated into a memory file of its own (memfd_create, as
// Qt's JavaScript and regular-expression compilers do): anonymous memory with
// a name, on the kernel's internal unnamed mount, never a file on any disk.
// Judged like anonymous generated code.
bool isGeneratedCodeInMemoryFile(const CodeMapping& mapping)
{
    return mapping.deleted && mapping.path.compare(0, 7, "/memfd:") == 0 && major(mapping.device) == 0;
}

bool unreadable(int error)
{
    return error == EACCES || error == EPERM;
}

} // namespace

int LoadedCode::check(const PinnedProcess& process, int exeFd, std::string& why)
{
    return check(process, exeFd, SigningAnchor::path(), why);
}

int LoadedCode::check(const PinnedProcess& process, int exeFd, const std::string& anchorPath, std::string& why)
{
    why.clear();
    if (!process.isValid()) {
        why = "no process";
        return CodeSignNoSuchCode;
    }
    // A tracer can write any code into the process, whatever it mapped.
    // Every process may read whether a process is traced, so this is asked
    // of every peer, also of those whose mappings are closed to us.
    pid_t tracer = 0;
    int error = ProcessTracing::tracer(process, tracer);
    if (error == 0 && tracer != 0 && !ProcessTracing::tracedPeersAllowed()) {
        why = "it is traced by pid " + std::to_string(tracer);
        return CodeSignUntrustedLoadedCode;
    }
    if (error != 0 && error != ESRCH) {
        why = std::string("cannot tell whether it is traced: ") + std::strerror(error);
        return CodeSignUntrustedLoadedCode;
    }
    std::vector<std::string> variables;
    if (error == 0)
        error = ProcessMaps::injectionVariables(process, variables);
    std::vector<CodeMapping> mappings;
    if (error == 0)
        error = ProcessMaps::executableMappings(process, mappings);
    if (error == ESRCH) {
        why = "the process has gone";
        return CodeSignNoSuchCode;
    }
    if (error != 0) {
        // Closed to us by the kernel: a root process (no other user can
        // load code into it), or one that runs a set-id program, which the
        // kernel kept closed to its user from its first instruction and
        // whose loader ignored LD_PRELOAD and the like. A process that only
        // closed itself is no such proof: its user may have held it open
        // from its start.
        bool setId = false;
        if (unreadable(error) && (process.uid() == 0 || (ProcessTracing::runsSetId(process, setId) == 0 && setId)))
            return CodeSignOk;
        if (!process.isAlive()) {
            why = "the process has gone";
            return CodeSignNoSuchCode;
        }
        why = std::string("cannot inspect the process: ") + std::strerror(error);
        return CodeSignUntrustedLoadedCode;
    }
    if (!variables.empty()) {
        why = "started with " + variables.front() + " set";
        return CodeSignUntrustedLoadedCode;
    }

    struct stat exe {};
    const bool haveExe = exeFd >= 0 && ::fstat(exeFd, &exe) == 0;
    std::set<std::pair<dev_t, ino_t>> judged;
    for (const CodeMapping& mapping : mappings) {
        if (!mapping.isFile() || isGeneratedCodeInMemoryFile(mapping))
            continue;  // anonymous memory (generated code) and kernel areas
        if (haveExe && mapping.device == exe.st_dev && mapping.inode == exe.st_ino)
            continue;
        if (!judged.insert({mapping.device, mapping.inode}).second)
            continue;
        struct stat info {};
        const int fd = openMapped(process, mapping, info);
        if (fd < 0) {
            why = "cannot open the mapped file " + mapping.path;
            return process.isAlive() ? CodeSignUntrustedLoadedCode : CodeSignNoSuchCode;
        }
        const bool trusted = isProtectedSystemFile(mapping.path, info) || isSigned(fd, mapping.path, anchorPath);
        ::close(fd);
        if (!trusted) {
            why = "loaded " + mapping.path + ", which is neither signed nor a protected system library";
            return CodeSignUntrustedLoadedCode;
        }
    }
    // The maps were read through the pin; the files opened by path must
    // still have been that process's.
    if (!process.isAlive()) {
        why = "the process has gone";
        return CodeSignNoSuchCode;
    }
    return CodeSignOk;
}

} // namespace OM
