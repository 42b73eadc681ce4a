/*
 * Keeps hex digests in a map under one mutex and, when a path is set, mirrors the map in a text
 * file with one line per entry. keepIn sets the path and fills the map from the file, find answers
 * from memory alone, and store changes the map and rewrites the whole file. Loading and saving
 * both open the folder first and then name the file relative to that descriptor, so the folder
 * that was checked is the one used. File failures do not reach the caller; the map in memory goes
 * on working.
 */
#include "platform/codesign/CodeDigestStore.h"

#include "common/Log.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace OM {
namespace {

// kMaxEntries lines of about 130 bytes; anything far larger is not ours.
constexpr size_t kMaxStoreSize = 512 * 1024;

// Written only by root or by us, and by nobody else: the file's contents are
// then as trustworthy as our own memory.
bool onlyRootOrUsCanWrite(const struct stat& info)
{
    // Any group or other write bit refuses the file: mode 0644 passes, 0664 does not.
    return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Owns one descriptor and closes it at the end of the scope. A negative number means none, so the
// result of a failed open can be passed in directly. Copying is deleted because two owners would
// close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind('/');
    // "/var/x/a" gives "/var/x" and "a", "/a" gives "/" and "a", a bare "a" gives "." and "a". A
    // path ending in a slash gives an empty name, which openTrustedFolder refuses.
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The store's folder, opened, when it is one only root or we can write.
int openTrustedFolder(const std::string& path, std::string& name)
{
    std::string folder;
    splitPath(path, folder, name);
    if (name.empty())
        return -1;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    // fstat judges the folder already opened, not whatever the path names later. A failed open
    // skips this block and returns -1 without a log line. On success the caller owns the
    // descriptor.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !onlyRootOrUsCanWrite(info))) {
        OMLOG(LogWarning) << "Not keeping code digests in " << folder << ": others may write it";
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string readTrustedFile(int folder, const std::string& name)
{
    // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the S_ISREG test below can
    // then reject it.
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
        return {};
    if (!S_ISREG(info.st_mode) || !onlyRootOrUsCanWrite(info) || static_cast<size_t>(info.st_size) > kMaxStoreSize) {
        OMLOG(LogWarning) << "Ignoring the code digests in " << name << ": not a file only we may write";
        return {};
    }
    std::string text;
    char chunk[8192];
    // The file may grow after fstat, so the limit is enforced here too. The loop ends at most one
    // chunk past it, and the return below then drops the whole text rather than a cut one.
    while (text.size() <= kMaxStoreSize) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    return text.size() <= kMaxStoreSize ? text : std::string();
}

// 64 hex digits spell the 32 bytes of a SHA-256; uppercase digits are refused.
bool isDigest(const std::string& s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool writeWhole(int fd, const std::string& text)
{
    size_t done = 0;
    // write may take fewer bytes than asked, so each round goes on from done. A result of 0 counts
    // as failure, which keeps the loop from spinning.
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

} // namespace

bool FileStamp::operator<(const FileStamp& o) const
{
    // Every field takes part, so stamps that differ only in changedNs are separate map keys.
    return std::tie(device, inode, size, modifiedNs, changedNs) <
           std::tie(o.device, o.inode, o.size, o.modifiedNs, o.changedNs);
}

bool FileStamp::operator==(const FileStamp& o) const
{
    // Derived from operator<, so equality cannot disagree with the map's ordering.
    return !(*this < o) && !(o < *this);
}

bool FileStamp::of(int fd, FileStamp& stamp)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
    stamp = FileStamp{info.st_dev, info.st_ino, info.st_size,
                      info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                      info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
    return true;
}

CodeDigestStore& CodeDigestStore::shared()
{
    static auto* store = new CodeDigestStore;  // never destroyed: checks may run while the process exits
    return *store;
}

void CodeDigestStore::keepIn(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = path;
    m_digests.clear();
    if (!m_path.empty())
        loadLocked();
}

bool CodeDigestStore::find(const FileStamp& stamp, std::string& hexDigest) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_digests.find(stamp);
    if (it == m_digests.end())
        return false;
    hexDigest = it->second;
    return true;
}

void CodeDigestStore::store(const FileStamp& stamp, const std::string& hexDigest)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With 1024 entries held, the next call empties the map and leaves just its own digest, in
    // memory and in the file.
    if (m_digests.size() >= kMaxEntries)
        m_digests.clear();  // plenty for the programs that talk to us
    m_digests[stamp] = hexDigest;
    if (!m_path.empty())
        saveLocked();
}

// The caller must hold m_mutex, which is not recursive; the same goes for saveLocked.
void CodeDigestStore::loadLocked()
{
    std::string name;
    Fd folder(openTrustedFolder(m_path, name));
    if (folder.get() < 0)
        return;
    std::istringstream lines(readTrustedFile(folder.get(), name));
    std::string line;
    while (std::getline(lines, line) && m_digests.size() < kMaxEntries) {
        unsigned long long device = 0, inode = 0;
        long long size = 0, modifiedNs = 0, changedNs = 0;
        char digest[65] = {};
        // The width 64 leaves room for the terminator in digest[65]. When two lines carry the same
        // stamp, the later one wins.
        if (std::sscanf(line.c_str(), "%llu %llu %lld %lld %lld %64s", &device, &inode, &size, &modifiedNs,
                        &changedNs, digest) != 6 || !isDigest(digest) || size < 0)
            continue;
        m_digests[FileStamp{static_cast<dev_t>(device), static_cast<ino_t>(inode), static_cast<off_t>(size),
                            modifiedNs, changedNs}] = digest;
    }
}

void CodeDigestStore::saveLocked() const
{
    std::string name;
    Fd folder(openTrustedFolder(m_path, name));
    if (folder.get() < 0)
        return;
    std::string text;
    for (const auto& [stamp, digest] : m_digests) {
        // Five numbers of at most 20 characters, five spaces, a 64-digit digest and the newline
        // make 170 characters, so the line fits.
        char line[200];
        std::snprintf(line, sizeof(line), "%llu %llu %lld %lld %lld %s\n",
                      static_cast<unsigned long long>(stamp.device), static_cast<unsigned long long>(stamp.inode),
                      static_cast<long long>(stamp.size), stamp.modifiedNs, stamp.changedNs, digest.c_str());
        text += line;
    }
    // The pid keeps two processes from sharing a temporary file, and the held mutex does so for
    // threads. A leftover of the same name is removed first, since O_EXCL would fail on it.
    const std::string temporary = name + ".tmp." + std::to_string(::getpid());
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    Fd out(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = out.get() >= 0 && writeWhole(out.get(), text);
    // The rename comes only after the whole text was written, so a short write leaves the previous
    // store file in place.
    if (!written || ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        OMLOG(LogDebug) << "Cannot keep code digests in " << m_path << ", errno " << errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
    }
}

} // namespace OM
