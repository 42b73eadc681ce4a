/*
 * Events are held as serialised JSON lines, oldest first, both in a deque and in a file with one
 * line per event. The byte count covers each line and its newline, so the limit applies to the
 * size of the file. open comes first and loads what an earlier run left; after that append adds
 * events, while front and remove take them out by sequence number. An event that fits is appended
 * to the file, and other changes rewrite the file as a whole. No lock is taken here, so calls must
 * not overlap.
 */
#include "upstream/framework/OMUEventCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_set>

namespace {

// Sequence numbers stay below this, so that the next one never wraps.
const uint64_t kLargestSeq = uint64_t{1} << 62;

// "events" gives ".", "/events" gives "/" and "/a/events" gives "/a".
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so the loop goes on from what is done. A result of
        // 0 counts as failure, which keeps the loop from spinning.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

OMUEventCache::OMUEventCache(std::string path, long long limitBytes, Log log)
    : m_path(std::move(path)), m_limit(limitBytes), m_log(std::move(log))
{
}

void OMUEventCache::note(const std::string& message) const
{
    if (m_log)
        m_log(message);
}

bool OMUEventCache::open()
{
    const std::string folder = folderOf(m_path);
    // Makes the last folder only, so its parents must exist. One that is already there goes on to
    // the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        note("cache folder " + folder + " cannot be made: " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place is refused.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        note("cache folder " + folder + " is not a folder of this user");
        return false;
    }
    // Any right for group or others counts: 0755 & 077 is 055, so the folder is set to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        note("cache folder " + folder + " cannot be made private: " + std::strerror(errno));
        return false;
    }

    // m_nextSeq is not reset, so numbers keep rising if the cache is opened again.
    m_entries.clear();
    m_bytes = 0;
    std::ifstream in(m_path);
    std::string line;
    size_t skipped = 0;
    while (std::getline(in, line)) {
        // A line that does not parse, such as one cut short, is skipped without losing the others.
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object()) {
            ++skipped;
            continue;
        }
        Entry entry;
        // A missing, negative or non-numeric value counts as 0.
        entry.seq = record.contains("seq") && record["seq"].is_number_unsigned() ? record["seq"].get<uint64_t>() : 0;
        // A number stays with its entry only above the one before it (and
        // far from the top of its range): one missing, repeated, out of
        // order or about to wrap (a hand-edited or damaged file) becomes the
        // next free one, so that numbers rise from the oldest entry to the
        // newest, an upload removes exactly what it sent and a flush up to
        // the newest number covers every entry.
        if (entry.seq < m_nextSeq || entry.seq >= kLargestSeq) {
            // With m_nextSeq at 1, the stored numbers 5, 5, 3 become 5, 6, 7.
            entry.seq = m_nextSeq;
            record["seq"] = entry.seq;
        }
        m_nextSeq = entry.seq + 1;
        // Invalid UTF-8 is replaced, where the default handler would throw.
        entry.line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        m_bytes += static_cast<long long>(entry.line.size()) + 1;
        m_entries.push_back(std::move(entry));
    }
    if (skipped > 0)
        note("cache: dropped " + std::to_string(skipped) + " unreadable lines");
    // An earlier run with a larger limit may have left more than fits now.
    size_t dropped = 0;
    while (m_bytes > m_limit && !m_entries.empty()) {
        m_bytes -= static_cast<long long>(m_entries.front().line.size()) + 1;
        m_entries.pop_front();
        ++dropped;
    }
    if (dropped > 0)
        note("cache: dropped " + std::to_string(dropped) + " oldest events to stay within " + std::to_string(m_limit)
             + " bytes");
    if (!m_entries.empty())
        note("cache: " + std::to_string(m_entries.size()) + " events waiting from an earlier run");
    // Stores the renumbering and the drops, and creates the file if there was none, since
    // appendLine does not create one.
    return persist();
}

bool OMUEventCache::append(nlohmann::json record)
{
    Entry entry;
    entry.seq = m_nextSeq;
    record["seq"] = entry.seq;
    entry.line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const long long size = static_cast<long long>(entry.line.size()) + 1;
    // Refused before anything is evicted, because even an empty cache could not hold it.
    if (size > m_limit) {
        note("cache: refused an event of " + std::to_string(size) + " bytes, more than the limit of "
             + std::to_string(m_limit));
        return false;
    }
    if (m_bytes + size <= m_limit) {
        // The file comes before the memory: after a failed write the list, the byte count and the
        // next number are unchanged.
        if (!appendLine(entry.line))
            return false;
        m_entries.push_back(std::move(entry));
        m_bytes += size;
        ++m_nextSeq;
        return true;
    }
    // Room for this event and an eighth of the limit besides.
    const long long target = std::max(0LL, m_limit - m_limit / 8 - size);
    std::vector<Entry> dropped;
    long long droppedBytes = 0;
    // With a limit of 8000 and an event of 500 bytes the target is 8000 - 1000 - 500 = 6500. The
    // cache then holds at most 7000 bytes, and the free 1000 let later events be appended without
    // rewriting the file each time.
    while (m_bytes > target && !m_entries.empty()) {
        const long long oldest = static_cast<long long>(m_entries.front().line.size()) + 1;
        m_bytes -= oldest;
        droppedBytes += oldest;
        dropped.push_back(std::move(m_entries.front()));
        m_entries.pop_front();
    }
    // Added before persist, which writes the list as it stands.
    m_entries.push_back(std::move(entry));
    m_bytes += size;
    if (!persist()) {
        // The file still holds the old list: so does the cache.
        m_bytes -= size;
        m_entries.pop_back();
        // Put back from the last dropped to the first, so that the oldest is in front again.
        for (auto it = dropped.rbegin(); it != dropped.rend(); ++it)
            m_entries.push_front(std::move(*it));
        m_bytes += droppedBytes;
        return false;
    }
    ++m_nextSeq;
    note("cache: dropped " + std::to_string(dropped.size()) + " oldest events (" + std::to_string(droppedBytes)
         + " bytes) to stay within " + std::to_string(m_limit) + " bytes");
    return true;
}

// Hands out copies; the events stay cached until remove is called with their numbers.
std::vector<OMUEventCache::Entry> OMUEventCache::front(size_t count) const
{
    std::vector<Entry> entries;
    for (size_t i = 0; i < count && i < m_entries.size(); ++i)
        entries.push_back(m_entries[i]);
    return entries;
}

// Goes by number, not position, so events appended or evicted since front do not matter, and
// unknown numbers are ignored.
void OMUEventCache::remove(const std::vector<uint64_t>& seqs)
{
    const std::unordered_set<uint64_t> gone(seqs.begin(), seqs.end());
    std::deque<Entry> kept;
    long long bytes = 0;
    for (auto& entry : m_entries) {
        if (gone.count(entry.seq))
            continue;
        bytes += static_cast<long long>(entry.line.size()) + 1;
        kept.push_back(std::move(entry));
    }
    m_entries = std::move(kept);
    m_bytes = bytes;
    persist();
}

bool OMUEventCache::appendLine(const std::string& line)
{
    // Without O_CREAT a missing file fails here and is rewritten in full, instead of starting
    // again with this line alone.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // No file (removed meanwhile, or never written): the whole list.
        m_entries.push_back(Entry{m_nextSeq, line});
        const bool written = persist();
        // The entry was in the list only for persist; append adds it itself on success.
        m_entries.pop_back();
        return written;
    }
    std::string text;
    text.reserve(line.size() + 1);
    text += line;
    text += '\n';
    const bool written = writeAll(fd, text);
    // Saved because close may change errno.
    const int savedErrno = errno;
    ::close(fd);
    if (!written)
        note("cache: cannot write " + m_path + ": " + std::strerror(savedErrno));
    return written;
}

bool OMUEventCache::persist()
{
    // The list goes to a second file that is then renamed over the old one, so a failure on the
    // way leaves the old file whole. A leftover temporary is removed first, since O_EXCL refuses
    // an existing file.
    const std::string temporary = m_path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        note("cache: cannot write " + temporary + ": " + std::strerror(errno));
        return false;
    }
    // Written in pieces: no copy of the whole cache is made for it.
    bool written = ::fchmod(fd, 0600) == 0;
    std::string piece;
    for (size_t i = 0; written && i < m_entries.size(); ++i) {
        piece += m_entries[i].line;
        piece += '\n';
        // Writes whenever 16384 bytes have gathered, and at the last entry for the rest. An empty
        // list writes nothing and gives an empty file.
        if (piece.size() >= 16384 || i + 1 == m_entries.size()) {
            written = writeAll(fd, piece);
            piece.clear();
        }
    }
    // Synced before the rename, so that the final name does not come to stand for data that has
    // not reached the disk.
    written = written && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), m_path.c_str()) != 0) {
        note("cache: cannot write " + m_path + ": " + std::strerror(written ? errno : savedErrno));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
