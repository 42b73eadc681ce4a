/*
 * Keeps uncommitted changes in a process-wide map keyed by scope and domain, and lays them over
 * the file's contents when a value is read. Reads consult the pending changes and go to the file
 * through loadFile, which reuses an earlier parse when the bytes match. Writes only touch the
 * pending map until synchronize takes the domain's lock file, reloads the file, applies the
 * changes and swaps in a new file. One mutex guards both maps and stays held through the file
 * work, so threads are serialised by the mutex and processes by the lock file.
 */
#include "platform/prefs/Preferences.h"

#include "common/Log.h"
#include "platform/paths/OmPaths.h"
#include "platform/prefs/PrefFileCodec.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace OM {

namespace {

// A writer waits this long for another writer of the same domain; writes are
// small, so a lock held longer means a stuck process, not a busy one.
constexpr auto kLockWait = std::chrono::seconds(5);

// Orders by scope first and then by domain, so the same domain in two scopes has two independent
// entries.
struct DomainKey {
    std::string domain;
    PrefScope scope;
    bool operator<(const DomainKey& o) const { return scope != o.scope ? scope < o.scope : domain < o.domain; }
};

// Changes not yet written for one domain and scope. A key is in at most one of the two maps:
// setMultiple erases it from one before adding it to the other.
struct Pending {
    Preferences::ValueMap set;
    std::map<std::string, bool> removed; // key -> removed (ordered, deduplicated)
    bool empty() const { return set.empty() && removed.empty(); }
};

// The exact bytes last decoded from a path together with their parse; loadFile trusts the values
// only while the text still matches.
struct CachedFile {
    std::string text;
    Preferences::ValueMap values;
};

std::mutex g_mutex; // guards g_pending and g_cache
std::map<DomainKey, Pending> g_pending;
std::map<std::string, CachedFile> g_cache; // by path

// Creates each missing level in turn: for /a/b it calls mkdir on /a and then on /a/b. The mode,
// narrowed by the umask, applies only to levels created here.
bool makeDirectories(const std::string& path, mode_t mode)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips the leading slash, so an absolute path does not start with
        // an empty level.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir reports for a regular file of that name, so the final stat
    // confirms that the path really is a folder.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends until read returns 0, the end of the file. An interrupted read is retried; after any
// other error the text may hold only part of the file and must not be used.
bool readWhole(int fd, std::string& text)
{
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, size_t(n));
    }
}

// write may accept fewer bytes than asked, so the loop continues from the first unwritten byte.
bool writeWhole(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// synchronize treats these differently: Missing starts from an empty map, Unreadable stops the
// write, and Malformed moves the file aside first. The read functions ignore the result and work
// with the values, which are empty in all three cases.
enum class LoadResult { Missing, Loaded, Unreadable, Malformed };

// Reads the file's values. The parse is reused while the bytes are the same:
// comparing contents, not time stamps, because a rename can reuse an inode
// within one coarse time-stamp tick. Caller holds g_mutex.
LoadResult loadFile(const std::string& path, Preferences::ValueMap& values)
{
    values.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        g_cache.erase(path);
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either; both cases are normal and are not logged.
        if (errno == ENOENT || errno == ENOTDIR)
            return LoadResult::Missing;
        OM::Log(LogError, "loadFile") << "cannot open " << path << ": " << std::strerror(errno);
        return LoadResult::Unreadable;
    }
    std::string text;
    const bool ok = readWhole(fd, text);
    // close may overwrite errno, so the read's error is saved for the log line.
    const int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        OM::Log(LogError, "loadFile") << "cannot read " << path << ": " << std::strerror(savedErrno);
        return LoadResult::Unreadable;
    }
    auto cached = g_cache.find(path);
    // The file is read in full on each call; a match saves only the decoding.
    if (cached != g_cache.end() && cached->second.text == text) {
        values = cached->second.values;
        return LoadResult::Loaded;
    }
    // A malformed text is not cached, so each later read decodes and logs it again.
    if (!PrefFileCodec::decode(text, values)) {
        OM::Log(LogError, "loadFile") << "ignoring malformed preferences file " << path;
        values.clear();
        return LoadResult::Malformed;
    }
    g_cache[path] = CachedFile{std::move(text), values};
    return LoadResult::Loaded;
}

// Lays the changes over values in place. Erasing a key the file never had does nothing, so a
// removal needs no earlier lookup.
void applyPending(const Pending& pending, Preferences::ValueMap& values)
{
    for (const auto& [key, value] : pending.set)
        values[key] = value;
    for (const auto& entry : pending.removed)
        values.erase(entry.first);
}

// Exclusive lock on "<file>.lock", held for the whole read-merge-write so two
// writers never lose each other's keys. Bounded wait.
class DomainLock {
public:
    // Check locked() after construction, as a failure is only logged and recorded there. The lock
    // file itself is left in place after use: if it were deleted, two writers could hold locks on
    // two different files of the same name.
    explicit DomainLock(const std::string& lockPath, mode_t mode)
    {
        m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (m_fd < 0) {
            OM::Log(LogError, "DomainLock") << "cannot open lock " << lockPath << ": " << std::strerror(errno);
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        // flock has no timeout of its own, so it is tried without blocking every 5 ms until the
        // deadline, about 1000 tries in 5 seconds.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
                OM::Log(LogError, "DomainLock") << "cannot lock " << lockPath << ": " << std::strerror(errno);
                ::close(m_fd);
                // Keeps the destructor from closing the same descriptor number again, which could
                // by then belong to another file.
                m_fd = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_locked = true;
    }
    ~DomainLock()
    {
        // The kernel closes the descriptor of a killed process as well, so a dead writer does not
        // keep the domain locked.
        if (m_fd >= 0)
            ::close(m_fd); // closing releases the lock
    }
    bool locked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

// Temporary files are made only under the domain lock, so one found while we
// hold it was left by a writer that died mid-write.
void removeStaleTemporaries(const std::string& directory, const std::string& fileName)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    // For domain a the prefix is "a.json.tmp.", which matches a.json.tmp.Xy12ab but not a.json,
    // a.json.lock or a.json.invalid.
    const std::string prefix = fileName + ".tmp.";
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

bool writeAtomically(const std::string& directory, const std::string& path, const std::string& text, mode_t mode)
{
    // The temporary file sits beside its target because rename replaces atomically only within one
    // file system. mkostemp writes the chosen name back into tmpl, which the later rename and
    // unlink use.
    std::string tmpl = path + ".tmp.XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        OM::Log(LogError, "writeAtomically") << "cannot create temporary file for " << path << ": " << std::strerror(errno);
        return false;
    }
    // mkostemp creates the file as 0600, and fchmod sets the wanted mode regardless of the umask.
    // The fsync must come before the rename, or a power loss could leave the final name pointing
    // at data that never reached the disk.
    bool ok = ::fchmod(fd, mode) == 0 && writeWhole(fd, text) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    // close stands first so that it runs even after an earlier failure; an error it reports also
    // counts as a failed write.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        OM::Log(LogError, "writeAtomically") << "cannot write " << path << ": " << std::strerror(savedErrno ? savedErrno : errno);
        ::unlink(tmpl.c_str());
        return false;
    }
    // The rename itself must survive a power loss too.
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so the outcome of flushing the folder does not change
    // the result.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace

std::string Preferences::directory(PrefScope scope)
{
    return scope == PrefScope::AnyUser ? OmPaths::preferencesAnyUser() : OmPaths::preferencesCurrentUser();
}

bool Preferences::isValidDomain(const std::string& domain)
{
    // A slash would let the name leave the preferences folder. A NUL would cut the path short at
    // c_str(), so a different file would be opened.
    return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string::npos
        && domain.find('\0') == std::string::npos;
}

std::string Preferences::domainPath(const std::string& domain, PrefScope scope)
{
    if (!isValidDomain(domain))
        return std::string();
    return directory(scope) + "/" + domain + ".json";
}

std::optional<PrefValue> Preferences::copyValue(const std::string& key, const std::string& domain, PrefScope scope)
{
    const std::string path = domainPath(domain, scope);
    if (path.empty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto pending = g_pending.find({domain, scope});
    if (pending != g_pending.end()) {
        // A pending removal answers at once; looking in the file would bring back the old value.
        if (pending->second.removed.count(key))
            return std::nullopt;
        auto set = pending->second.set.find(key);
        if (set != pending->second.set.end())
            return set->second;
    }
    ValueMap values;
    loadFile(path, values);
    auto found = values.find(key);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

std::optional<PrefValue> Preferences::copyAppValue(const std::string& key, const std::string& domain)
{
    // Tests whether a value is present, not what it holds, so a user's stored false or 0 still
    // wins. A key removed in the user scope falls through to the any-user value.
    if (auto value = copyValue(key, domain, PrefScope::CurrentUser))
        return value;
    return copyValue(key, domain, PrefScope::AnyUser);
}

Preferences::ValueMap Preferences::copyAll(const std::string& domain, PrefScope scope)
{
    ValueMap values;
    const std::string path = domainPath(domain, scope);
    if (path.empty())
        return values;
    std::lock_guard<std::mutex> lock(g_mutex);
    loadFile(path, values);
    auto pending = g_pending.find({domain, scope});
    if (pending != g_pending.end())
        applyPending(pending->second, values);
    return values;
}

void Preferences::setValue(const std::string& key, const PrefValue& value, const std::string& domain, PrefScope scope)
{
    setMultiple({{key, value}}, {}, domain, scope);
}

void Preferences::removeValue(const std::string& key, const std::string& domain, PrefScope scope)
{
    setMultiple({}, {key}, domain, scope);
}

void Preferences::setMultiple(const ValueMap& set, const std::vector<std::string>& remove, const std::string& domain,
                              PrefScope scope)
{
    if (!isValidDomain(domain)) {
        OM::Log(LogError, "setMultiple") << "invalid preferences domain";
        return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Creates the entry even when both lists are empty, which is why synchronize and
    // hasPendingChanges also test empty().
    Pending& pending = g_pending[{domain, scope}];
    for (const auto& [key, value] : set) {
        pending.removed.erase(key);
        pending.set[key] = value;
    }
    // Removals run after the sets, so a key given in both ends up only in removed.
    for (const auto& key : remove) {
        pending.set.erase(key);
        pending.removed[key] = true;
    }
}

bool Preferences::synchronize(const std::string& domain, PrefScope scope)
{
    const std::string path = domainPath(domain, scope);
    if (path.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto pendingIt = g_pending.find({domain, scope});
    if (pendingIt == g_pending.end() || pendingIt->second.empty()) {
        g_cache.erase(path); // the next read sees other processes' changes
        return true;
    }
    const std::string dir = directory(scope);
    const mode_t dirMode = scope == PrefScope::AnyUser ? 0755 : 0700;
    const mode_t fileMode = scope == PrefScope::AnyUser ? 0644 : 0600;
    if (!makeDirectories(dir, dirMode)) {
        OM::Log(LogError, "synchronize") << "cannot create " << dir << ": " << std::strerror(errno);
        return false;
    }
    // The lock must be held before the file is loaded; a merge into contents read earlier would
    // drop keys another process wrote in between.
    DomainLock domainLock(path + ".lock", fileMode);
    if (!domainLock.locked())
        return false;

    removeStaleTemporaries(dir, domain + ".json");
    ValueMap values;
    const LoadResult loaded = loadFile(path, values);
    if (loaded == LoadResult::Unreadable)
        return false; // never replace a file we could not read: its keys would be lost
    if (loaded == LoadResult::Malformed) {
        // Keep the damaged file for inspection instead of silently discarding it.
        const std::string kept = path + ".invalid";
        // An earlier .invalid file is replaced. values is empty at this point, so the new file
        // will hold only the pending changes.
        if (::rename(path.c_str(), kept.c_str()) != 0)
            return false;
        OM::Log(LogError, "synchronize") << "kept malformed preferences file as " << kept;
    }
    applyPending(pendingIt->second, values);
    if (!writeAtomically(dir, path, PrefFileCodec::encode(values), fileMode))
        return false;
    // Reached only once the new file is in place; each earlier return false leaves the entry for
    // another try. The cached text is now outdated, which the next loadFile notices by comparing
    // bytes.
    g_pending.erase(pendingIt);
    return true;
}

bool Preferences::deleteDomain(const std::string& domain, PrefScope scope)
{
    const std::string path = domainPath(domain, scope);
    if (path.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Dropped before any file step, so the pending changes are gone even when the call then
    // returns false.
    g_pending.erase({domain, scope});
    g_cache.erase(path);
    struct stat st;
    // With no file there is nothing to lock, and the folder for a lock file may not exist. lstat
    // looks at a symbolic link itself, as unlink does.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    // Under the writers' lock, so no writer puts a merged file back after us.
    DomainLock domainLock(path + ".lock", scope == PrefScope::AnyUser ? 0644 : 0600);
    if (!domainLock.locked())
        return false;
    // Another process may have removed the file between the lstat and the lock, which is the
    // wanted outcome too.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        OM::Log(LogError, "deleteDomain") << "cannot remove " << path << ": " << std::strerror(errno);
        return false;
    }
    return true;
}

bool Preferences::hasPendingChanges(const std::string& domain, PrefScope scope)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_pending.find({domain, scope});
    return it != g_pending.end() && !it->second.empty();
}

void Preferences::resetProcessState()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending.clear();
    g_cache.clear();
}

} // namespace OM
