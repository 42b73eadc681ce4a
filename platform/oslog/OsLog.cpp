#include "platform/oslog/OsLog.h"

#include "platform/oslog/LogFileRotation.h"

#include "platform/paths/OmPaths.h"
#include "platform/process/SetIdProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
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

// The process and thread ids every entry names, asked of the kernel once
// per process and thread rather than for every entry; a fork's child asks
// again (its ids are new).
std::atomic<unsigned> g_forkGeneration{0};
std::atomic<pid_t> g_processId{0};

void noteFork()
{
    g_processId.store(0, std::memory_order_relaxed);
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

pid_t processId()
{
    static const bool registered = ::pthread_atfork(nullptr, nullptr, &noteFork) == 0;
    pid_t pid = g_processId.load(std::memory_order_relaxed);
    if (pid == 0 || !registered) {
        pid = ::getpid();
        g_processId.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

long threadId()
{
    thread_local unsigned generation = ~0u;
    thread_local long tid = 0;
    const unsigned now = g_forkGeneration.load(std::memory_order_relaxed);
    if (generation != now) {
        tid = static_cast<long>(::syscall(SYS_gettid));
        generation = now;
    }
    return tid;
}

// The coarse monotonic clock: read from the vDSO, so asking it per entry
// costs no system call.
int64_t coarseNowNs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool intervalPassed(int64_t sinceNs, int64_t nowNs, std::chrono::milliseconds interval)
{
    return nowNs - sinceNs >= std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
}

} // namespace

OsLogLocations OsLogLocations::fromEnvironment()
{
    return {OmPaths::makerLogFolder(), OmPaths::underRoot("/etc/ombrix/oslog.conf"), OmPaths::underRoot("/dev/log")};
}

OsLogLocations OsLogLocations::forCurrentUser()
{
    OsLogLocations locations = fromEnvironment();
    locations.logDir = OmPaths::userLogFolder();
    locations.usersOwn = true;
    return locations;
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
    inLogFolder([this] {
        makeFolders(m_locations.logDir);
        m_fd = ::open(filePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    });
}

void OsLog::inLogFolder(const std::function<void()>& work) const
{
    // Every program of ours holds its user's file rights from its start
    // (SetIdProcess.h); a thread that holds others (a group's scope that
    // called the log) writes nothing into the user's folder.
    if (!m_locations.usersOwn || holdsTheUsersFileRights())
        work();
}

bool OsLog::prepareFileFor(const std::string& subsystem, uid_t owner, gid_t group, const OsLogLocations& locations)
{
    makeFolders(locations.logDir);
    const std::string path = locations.logDir + "/" + fileNameFor(subsystem);
    bool ok = true;
    for (const std::string& file : {path, rotatedLogFilePath(path)}) {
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

bool OsLog::sizeCheckDue(size_t entryBytes, int64_t nowNs) const
{
    const long long entry = static_cast<long long>(entryBytes);
    const long long cap = m_locations.maxFileBytes;
    // Other programs' entries are seen at the next look; this handle's own
    // are counted, so it never takes the file past the cap unseen.
    return !(m_sizeKnown && m_fileBytes + m_writtenSince + entry <= cap && m_writtenSince < cap / 128
             && !intervalPassed(m_sizeCheckedNs, nowNs, m_locations.checkInterval));
}

void OsLog::rotateIfFull(size_t entryBytes)
{
    if (m_fd < 0)
        return;
    const long long entry = static_cast<long long>(entryBytes);
    const long long cap = m_locations.maxFileBytes;
    const int64_t now = coarseNowNs();
    if (!sizeCheckDue(entryBytes, now)) {
        m_writtenSince += entry;
        return;
    }
    struct stat mine {};
    if (::fstat(m_fd, &mine) != 0) {
        m_sizeKnown = false;
        return;
    }
    m_sizeKnown = true;
    m_sizeCheckedNs = now;
    m_fileBytes = mine.st_size;
    m_writtenSince = entry;
    if (mine.st_size + entry <= cap && mine.st_nlink > 0)
        return;
    // The file this handle writes next is looked at again.
    m_sizeKnown = false;
    int fresh = -1;
    inLogFolder([&] { fresh = rotateFullLogFile(m_fd, mine, filePath()); });
    if (fresh >= 0) {
        ::close(m_fd);
        m_fd = fresh;
    }
}

const OsLogConfig& OsLog::currentConfig() const
{
    const int64_t now = coarseNowNs();
    if (m_configKnown && !intervalPassed(m_configCheckedNs, now, m_locations.checkInterval))
        return m_config;
    m_configCheckedNs = now;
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

OsLogStamp OsLog::stampNow()
{
    OsLogStamp stamp;
    clock_gettime(CLOCK_REALTIME, &stamp.time);
    stamp.threadId = threadId();
    return stamp;
}

void OsLog::appendLine(std::string& line, OsLogType type, const OsLogStamp& stamp, const char* text, size_t length)
{
    char head[160] = {};
    const size_t headLength = entryHead(type, stamp, head, sizeof head);
    line.reserve(line.size() + headLength + m_category.size() + length + 4);
    line.append(head, headLength).append("[").append(m_category).append("] ").append(text, length).append("\n");
}

void OsLog::write(OsLogType type, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const OsLogConfig& config = currentConfig();
    if (!config.isEnabled(type, m_subsystem, m_category))
        return;
    if (m_fd >= 0) {
        std::string line;
        appendLine(line, type, stampNow(), text.data(), text.size());
        rotateIfFull(line.size());
        // One write per entry: O_APPEND keeps concurrent writers' lines whole.
        (void)!::write(m_fd, line.data(), line.size());
    }
    if (config.syslogEnabled())
        sendToSyslog(type, text);
}

void OsLog::write(const OsLogEntry* entries, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const OsLogConfig& config = currentConfig();
    std::string lines;
    for (size_t i = 0; i < count; ++i) {
        const OsLogEntry& entry = entries[i];
        if (!config.isEnabled(entry.type, m_subsystem, m_category))
            continue;
        if (m_fd >= 0) {
            const size_t start = lines.size();
            appendLine(lines, entry.type, entry.stamp, entry.text, entry.length);
            const size_t length = lines.size() - start;
            // Lines gathered so far go to the file the cap check is about,
            // before it may move to a fresh one.
            if (start > 0 && sizeCheckDue(length, coarseNowNs())) {
                (void)!::write(m_fd, lines.data(), start);
                lines.erase(0, start);
            }
            rotateIfFull(length);
        }
        if (config.syslogEnabled())
            sendToSyslog(entry.type, std::string(entry.text, entry.length));
    }
    // O_APPEND and one write: the lines stay whole and together.
    if (m_fd >= 0 && !lines.empty())
        (void)!::write(m_fd, lines.data(), lines.size());
}

size_t OsLog::entryHead(OsLogType type, const OsLogStamp& stamp, char* head, size_t size)
{
    const struct timespec& now = stamp.time;
    // The date and time change once a second: formatted again only then.
    if (now.tv_sec != m_stampSecond || m_stampLength == 0) {
        struct tm fields {};
        gmtime_r(&now.tv_sec, &fields);
        m_stampLength = std::strftime(m_stamp, sizeof m_stamp, "%Y-%m-%d %H:%M:%S", &fields);
        m_stampSecond = now.tv_sec;
    }
    const int length = std::snprintf(head, size, "%.*s.%06ld+0000 %d:%ld %s ", static_cast<int>(m_stampLength), m_stamp,
                                     static_cast<long>(now.tv_nsec / 1000), static_cast<int>(processId()),
                                     stamp.threadId, osLogTypeName(type));
    return length < 0 ? 0 : std::min(static_cast<size_t>(length), size - 1);
}

void OsLog::sendToSyslog(OsLogType type, const std::string& text)
{
    // Without a daemon the socket is looked for again once per interval,
    // not for every entry.
    const int64_t now = coarseNowNs();
    if (!m_syslog.isConnected() && m_syslogRetryNs != 0 && !intervalPassed(m_syslogRetryNs, now, m_locations.checkInterval))
        return;
    // Facility "user" (1).
    const bool sent = m_syslog.send(m_locations.syslogSocket, 8 + syslogSeverity(type), m_subsystem,
                                    "[" + m_category + "] " + text, processId());
    m_syslogRetryNs = sent || m_syslog.isConnected() ? 0 : (now != 0 ? now : 1);
}

} // namespace OM
