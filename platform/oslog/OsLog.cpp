#include "platform/oslog/OsLog.h"

#include "platform/paths/OmPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OM {
namespace {

void makeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

// The subsystem names a file in the log folder; whatever the name holds, it
// must stay one file name inside that folder.
std::string fileNameFor(const std::string& subsystem)
{
    std::string name = subsystem.empty() ? std::string("default") : subsystem;
    for (char& c : name) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    if (name[0] == '.')
        name[0] = '_';
    return name + ".log";
}

int syslogSeverity(OsLogType type)
{
    switch (type) {
    case OsLogType::Fault:
        return 2; // critical
    case OsLogType::Error:
        return 3;
    case OsLogType::Info:
        return 6;
    case OsLogType::Debug:
        return 7;
    }
    return 3;
}

std::string timestamp()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm fields {};
    gmtime_r(&now.tv_sec, &fields);
    char text[64] = {};
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    char fraction[32] = {};
    std::snprintf(fraction, sizeof fraction, ".%06ld+0000", static_cast<long>(now.tv_nsec / 1000));
    return std::string(text, length) + fraction;
}

} // namespace

OsLogLocations OsLogLocations::fromEnvironment()
{
    return {OmPaths::makerLogFolder(), OmPaths::underRoot("/etc/ombrix/oslog.conf"), OmPaths::underRoot("/dev/log")};
}

std::shared_ptr<OsLog> OsLog::create(const std::string& subsystem, const std::string& category,
                                     const OsLogLocations& locations)
{
    return std::shared_ptr<OsLog>(new OsLog(subsystem, category, locations));
}

OsLog::OsLog(std::string subsystem, std::string category, OsLogLocations locations)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category)), m_locations(std::move(locations))
{
    openFile();
}

OsLog::~OsLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string OsLog::filePath() const
{
    return m_locations.logDir + "/" + fileNameFor(m_subsystem);
}

void OsLog::openFile()
{
    makeFolders(m_locations.logDir);
    m_fd = ::open(filePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool OsLog::prepareFileFor(const std::string& subsystem, uid_t owner, gid_t group, const OsLogLocations& locations)
{
    makeFolders(locations.logDir);
    const std::string path = locations.logDir + "/" + fileNameFor(subsystem);
    bool ok = true;
    for (const std::string& file : {path, path + ".1"}) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        struct stat info {};
        // Only a plain file of the folder's own goes to the new owner: never
        // what another name links to.
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1
            || ::fchown(fd, owner, group) != 0)
            ok = false;
        if (fd >= 0)
            ::close(fd);
    }
    return ok;
}

void OsLog::rotateInPlace(const std::string& rotated)
{
    const int from = ::open(filePath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int to = ::open(rotated.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from >= 0 && to >= 0) {
        char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;)
            if (::write(to, buffer, static_cast<size_t>(got)) != got)
                break;
    }
    if (from >= 0)
        ::close(from);
    if (to >= 0)
        ::close(to);
    // Emptied even when the copy failed: the cap holds whatever happens.
    (void)!::ftruncate(m_fd, 0);
}

void OsLog::rotateIfFull(size_t entryBytes)
{
    struct stat mine {};
    if (m_fd < 0 || ::fstat(m_fd, &mine) != 0)
        return;
    if (mine.st_size + static_cast<long long>(entryBytes) <= m_locations.maxFileBytes && mine.st_nlink > 0)
        return;
    const std::string path = filePath();
    // One program rotates; the others find the path already naming a new
    // file and follow it.
    ::flock(m_fd, LOCK_EX);
    struct stat current {};
    if (::stat(path.c_str(), &current) == 0 && current.st_dev == mine.st_dev && current.st_ino == mine.st_ino
        && ::rename(path.c_str(), (path + ".1").c_str()) != 0) {
        if (errno == EACCES || errno == EPERM)
            rotateInPlace(path + ".1");
        ::flock(m_fd, LOCK_UN);
        return;
    }
    const int fresh = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Made by root for a file that was handed to another user: it stays
    // theirs.
    if (fresh >= 0 && ::geteuid() == 0 && mine.st_uid != 0)
        (void)!::fchown(fresh, mine.st_uid, mine.st_gid);
    ::flock(m_fd, LOCK_UN);
    if (fresh >= 0) {
        ::close(m_fd);
        m_fd = fresh;
    }
}

const OsLogConfig& OsLog::currentConfig() const
{
    struct stat info {};
    const bool exists = ::stat(m_locations.configPath.c_str(), &info) == 0;
    const long long modifiedNs = exists ? info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec : 0;
    const bool same = m_configKnown && exists == m_configStamp.exists &&
                      (!exists || (info.st_dev == m_configStamp.device && info.st_ino == m_configStamp.inode &&
                                   info.st_size == m_configStamp.size && modifiedNs == m_configStamp.modifiedNs));
    if (!same) {
        m_config = exists ? OsLogConfig::load(m_locations.configPath) : OsLogConfig();
        m_configKnown = true;
        m_configStamp.exists = exists;
        m_configStamp.device = exists ? info.st_dev : 0;
        m_configStamp.inode = exists ? info.st_ino : 0;
        m_configStamp.size = exists ? info.st_size : 0;
        m_configStamp.modifiedNs = modifiedNs;
    }
    return m_config;
}

bool OsLog::isTypeEnabled(OsLogType type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return currentConfig().isEnabled(type, m_subsystem, m_category);
}

void OsLog::write(OsLogType type, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const OsLogConfig& config = currentConfig();
    if (!config.isEnabled(type, m_subsystem, m_category))
        return;
    if (m_fd >= 0) {
        char head[96] = {};
        std::snprintf(head, sizeof head, " %d:%ld %s ", static_cast<int>(::getpid()),
                      static_cast<long>(::syscall(SYS_gettid)), osLogTypeName(type));
        const std::string line = timestamp() + head + "[" + m_category + "] " + text + "\n";
        rotateIfFull(line.size());
        // One write per entry: O_APPEND keeps concurrent writers' lines whole.
        (void)!::write(m_fd, line.data(), line.size());
    }
    if (config.syslogEnabled())
        sendToSyslog(type, text);
}

void OsLog::sendToSyslog(OsLogType type, const std::string& text)
{
    // Facility "user" (1).
    m_syslog.send(m_locations.syslogSocket, 8 + syslogSeverity(type), m_subsystem, "[" + m_category + "] " + text);
}

} // namespace OM
