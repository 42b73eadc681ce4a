/*
 * Looks up and stores right definitions in one JSON file, which is read afresh on each call, with
 * nothing cached in memory. A lookup takes no lock and relies on writers swapping in a complete
 * file by rename. A definition is added by a read, change and replace sequence that runs entirely
 * under an exclusive lock on a neighbouring lock file. Both directions go through loadRights,
 * whose distinction between a missing and a damaged file decides whether a write may go ahead.
 */
#include "platform/authorization/AuthorizationDatabase.h"

#include "common/Log.h"
#include "platform/paths/OmPaths.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace OM {
namespace {

// A larger file is no rights file of ours.
constexpr std::streamoff kMaxFileSize = 1024 * 1024;

// Missing means no rights have been defined yet, and a writer may start a new file. Damaged covers
// whatever exists but cannot be used, and stops readers and writers alike.
enum class Load { Ok, Missing, Damaged };

Load loadRights(const std::string& path, nlohmann::json& rights)
{
    // Set before any return, so that after Missing the writer can add its first right to an empty
    // object.
    rights = nlohmann::json::object();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Load::Missing : Load::Damaged;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Load::Damaged;
    in.seekg(0, std::ios::end);
    // A file of exactly 1048576 bytes is still read; one byte more counts as damaged.
    if (in.tellg() > kMaxFileSize)
        return Load::Damaged;
    in.seekg(0);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a syntax error yields a discarded value. That is not an object,
    // so the check below catches it as well.
    nlohmann::json all = nlohmann::json::parse(text.str(), nullptr, false);
    if (!all.is_object() || !all.contains("rights") || !all["rights"].is_object())
        return Load::Damaged;
    rights = all["rights"];
    return Load::Ok;
}

// Creates each level from the top. For "/etc/ombrix" the first slash found is at 4, giving "/etc";
// the next search finds none, so the whole path is made and the loop ends. Levels that exist
// already are accepted.
bool makeFolder(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// write may take only part of the text, so the loop goes on from the bytes already written and
// repeats an interrupted call.
bool writeWhole(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Replaces the file with `text`: readers see the old or the new file whole.
bool replaceFile(const std::string& path, const std::string& text)
{
    // The temporary file sits beside the target because rename is atomic only within one file
    // system. mkstemp fills in the six X characters in place.
    std::string tmpl = path + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file readable by its owner only, hence the mode change. fsync comes
    // before the rename so that the new name does not point to data still unwritten after a crash.
    bool ok = ::fchmod(fd, 0644) == 0 && writeWhole(fd, text) && ::fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed; otherwise the
    // descriptor would leak.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(tmpl.c_str());
    return ok;
}

} // namespace

std::string AuthorizationDatabase::path()
{
    return OmPaths::underRoot("/etc/ombrix/authorization.json");
}

AuthorizationStatus AuthorizationDatabase::rightGet(const std::string& name, RightDefinition* definition)
{
    if (name.empty())
        return errAuthorizationInvalidSet;
    nlohmann::json rights;
    switch (loadRights(path(), rights)) {
    case Load::Missing:
        return errAuthorizationDenied;
    case Load::Damaged:
        OMLOG(LogError) << "cannot read the rights database " << path();
        return errAuthorizationInternal;
    case Load::Ok:
        break;
    }
    const auto entry = rights.find(name);
    // An entry that is not an object is treated as undefined, so the default rule judges it.
    if (entry == rights.end() || !entry->is_object())
        return errAuthorizationDenied;
    if (definition) {
        *definition = RightDefinition();
        definition->rule = entry->value("rule", std::string());
        definition->description = entry->value("description", std::string());
        definition->table = entry->value("table", std::string());
    }
    return errAuthorizationSuccess;
}

AuthorizationStatus AuthorizationDatabase::rightSet(const Authorization& authorization, const std::string& name,
                                                    const RightDefinition& definition)
{
    if (name.empty())
        return errAuthorizationInvalidSet;
    // Checked before anything on disk is touched, so a refused caller creates neither folder nor
    // lock file.
    if (!authorization.isAdministrator())
        return errAuthorizationDenied;
    const std::string file = path();
    if (!makeFolder(file.substr(0, file.rfind('/')))) {
        OMLOG(LogError) << "cannot create the folder of " << file << ": " << std::strerror(errno);
        return errAuthorizationInternal;
    }
    // One writer at a time, so two definitions made at once both survive.
    const std::string lockPath = file + ".lock";
    // The lock needs a file of its own: replacing the database gives its path a new inode, and a
    // lock held on the old one would not stop a writer opening the new one.
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
        OMLOG(LogError) << "cannot lock " << lockPath << ": " << std::strerror(errno);
        if (lockFd >= 0)
            ::close(lockFd);
        return errAuthorizationInternal;
    }
    AuthorizationStatus status = errAuthorizationSuccess;
    nlohmann::json rights;
    // Read only once the lock is held. A copy loaded earlier could lack a right that another
    // writer has just added, and writing it back would drop that right.
    if (loadRights(file, rights) == Load::Damaged) {
        // Never replace a database we cannot read: its rights would be lost.
        OMLOG(LogError) << "cannot read the rights database " << file;
        status = errAuthorizationInternal;
    } else {
        // Assigning by name replaces an earlier definition of the same right completely and leaves
        // the others as loaded.
        rights[name] = {{"rule", definition.rule}, {"description", definition.description}, {"table", definition.table}};
        const nlohmann::json all = {{"rights", rights}};
        if (!replaceFile(file, all.dump(2) + "\n")) {
            OMLOG(LogError) << "cannot write " << file << ": " << std::strerror(errno);
            status = errAuthorizationInternal;
        }
    }
    ::close(lockFd); // releases the lock
    return status;
}

} // namespace OM
