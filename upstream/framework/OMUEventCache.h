// OMUEventCache: the events waiting for upload, one JSON object a line in
// one file, so that nothing tracked is lost when the agent ends before the
// upload.
//
// The file is private to the user: its folder is made (or narrowed) to 0700
// and the file is written 0600. A new event is appended to it; whenever
// events leave (uploaded, or dropped for room) the file is replaced whole
// through a temporary file and a rename, so a crash leaves the old or the new
// list (at most a torn last line, which the next start drops). The cache is
// bounded: when an event would take it past its byte limit, the oldest
// events are dropped first, down to seven eighths of the limit, so that a
// full cache is rewritten once per eighth of the limit rather than for every
// event; an event larger than the whole limit is refused. Memory follows the
// cache: the entries themselves and nothing the size of the cache besides.
// Each entry carries a sequence number ("seq") that stays with it across
// restarts, so an upload removes exactly what it sent.
//
// Not thread-safe: the owner serialises calls.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class OMUEventCache {
public:
    using Log = std::function<void(const std::string&)>;

    struct Entry {
        uint64_t seq = 0;
        std::string line;  // the record as stored, without the newline
    };

    OMUEventCache(std::string path, long long limitBytes, Log log);

    // Makes the folder private and reads what an earlier run left; lines that
    // are no JSON object are dropped (logged). False when the folder cannot
    // be made ours.
    bool open();

    // Stores a record (a JSON object; "seq" is set here). False when it is
    // larger than the limit or cannot be written; the cache keeps its old
    // contents then.
    bool append(nlohmann::json record);
    // Up to `count` entries, oldest first.
    std::vector<Entry> front(size_t count) const;
    // Removes the entries with these sequence numbers (those still there).
    void remove(const std::vector<uint64_t>& seqs);

    size_t count() const { return m_entries.size(); }
    // Sequence numbers of the oldest and the newest entry; 0 when empty.
    uint64_t firstSeq() const { return m_entries.empty() ? 0 : m_entries.front().seq; }
    uint64_t lastSeq() const { return m_entries.empty() ? 0 : m_entries.back().seq; }
    long long bytes() const { return m_bytes; }
    const std::string& path() const { return m_path; }

private:
    // Replaces the file with the entries; appendLine adds one line to it.
    bool persist();
    bool appendLine(const std::string& line);
    void note(const std::string& message) const;

    std::string m_path;
    long long m_limit;
    Log m_log;
    std::deque<Entry> m_entries;
    long long m_bytes = 0;
    uint64_t m_nextSeq = 1;
};
