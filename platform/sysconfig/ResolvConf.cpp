/*
 * Reads the name servers from a resolv.conf and replaces them, keeping the original in a backup.
 * setServers() takes that original from the backup or, when there is none, from the file itself,
 * and checks the new list against it. The backup must be in place before the file is touched, and
 * it is removed only after the original bytes are written back.
 */
#include "platform/sysconfig/ResolvConf.h"
#include "platform/sysconfig/AddressText.h"

#include "common/Log.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/ToolRun.h"
#include "platform/process/SystemTools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace OM {

namespace {

bool readAll(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream buffer;
    // An empty file sets failbit on the string stream, not on file, so it still counts as read,
    // with empty text.
    buffer << file.rdbuf();
    text = buffer.str();
    return !file.bad();
}

// Truncates and writes in place, so a bind-mounted file stays the mount.
bool writeInPlace(const std::string& path, const std::string& text, mode_t mode)
{
    // The mode counts only when the file is created; an existing one keeps its own.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too, or the loop could spin without progress.
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    // close() stands first in the condition, so the descriptor is released even when fsync failed.
    return ::close(fd) == 0 && synced;
}

// A new file beside the old under a temporary name, then renamed over it.
bool writeAtomically(const std::string& path, const std::string& text)
{
    // The same folder means the same file system, which rename() needs. A half-written backup
    // never gets the real name, where setServers() would take it for the original.
    const std::string temporary = path + ".tmp";
    if (!writeInPlace(temporary, text, 0600))
        return false;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The folder and every missing parent.
void makeFolders(const std::string& folder)
{
    // The search starts past the leading slash: "/a/b" makes "/a", then "/a/b" when find gives
    // npos. Results are ignored because a folder may already exist; a real failure shows when the
    // backup is opened.
    for (size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
        ::mkdir(folder.substr(0, at).c_str(), 0755);
        if (at == std::string::npos)
            break;
    }
}

} // namespace

ResolvConf::ResolvConf()
    : ResolvConf(OmPaths::underRoot("/etc/resolv.conf"), OmPaths::makerSupportFolder() + "/resolv.conf.backup")
{
}

ResolvConf::ResolvConf(std::string path, std::string backupPath)
    : m_path(std::move(path)), m_backupPath(std::move(backupPath))
{
}

std::vector<std::string> ResolvConf::parseServers(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword, address;
        if (words >> keyword >> address && keyword == "nameserver")
            found.push_back(address);
    }
    return found;
}

bool ResolvConf::servers(std::vector<std::string>& servers) const
{
    std::string text;
    if (!readAll(m_path, text))
        return false;
    servers = parseServers(text);
    return true;
}

bool ResolvConf::originalServers(std::vector<std::string>& servers) const
{
    std::string text;
    if (!readAll(m_backupPath, text))
        return false;
    servers = parseServers(text);
    return true;
}

void ResolvConf::flushCache()
{
    // Below a root prefix the resolv.conf we changed is not the system's,
    // so the system resolver's cache holds nothing of it.
    if (!OmPaths::root().empty())
        return;
    const std::string& tool = systemTools().resolvectl;
    if (::access(tool.c_str(), X_OK) == 0)
        runTool(tool, {"flush-caches"}, {}, std::chrono::seconds(5));
}

bool ResolvConf::setServers(const std::vector<std::string>& servers)
{
    if (servers.empty())
        return false;
    std::string original;
    const bool haveBackup = readAll(m_backupPath, original);
    if (!haveBackup && !readAll(m_path, original))
        original.clear(); // no file yet: restoring means an empty one
    // The original's own servers bring the original bytes back, whatever
    // they name (a scoped "fe80::1%eth0" too): nothing new is written then.
    const bool restoring = parseServers(original) == servers;
    // The whole list is checked before the backup or the file is written, so one bad entry rejects
    // it without a change.
    for (const std::string& server : servers)
        if (!restoring && !isAddressText(server)) {
            OM::Log(OM::LogError, "setServers") << "Not an address, resolv.conf left as it is";
            return false;
        }
    // Only the first change makes a backup: after setting A and then B it still holds the
    // original, not the file with A.
    if (!haveBackup) {
        makeFolders(m_backupPath.substr(0, m_backupPath.rfind('/')));
        if (!writeAtomically(m_backupPath, original)) {
            OM::Log(OM::LogError, "setServers") << "Failed to back up " << m_path;
            return false;
        }
    }
    struct stat info {};
    const mode_t mode = ::stat(m_path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    if (restoring) {
        // If this write fails the backup stays, so another call can still restore the original.
        if (!writeInPlace(m_path, original, mode))
            return false;
        ::unlink(m_backupPath.c_str());
        return true;
    }
    std::string text = "# name servers of the VPN tunnel; the original is restored when it ends\n";
    for (const std::string& server : servers)
        text += "nameserver " + server + "\n";
    std::istringstream lines(original);
    // Goes through the original, not the current file, so these settings survive repeated changes;
    // its nameserver lines are left out.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "search" || keyword == "domain" || keyword == "options")
            text += line + "\n";
    }
    return writeInPlace(m_path, text, mode);
}

} // namespace OM
