// CodeDigestStore: the SHA-256 digests of signed files hashed before, keyed by
// what identifies a version of a file without reading it, so that a file is
// read whole once per version, not at every check.
//
// The key is the file's device, inode, size and its modification and change
// times to the nanosecond. Whoever can write a file can set its modification
// time back (touch -d), but every write and every time change moves the
// change time, which only the kernel sets; a new file in a reused inode gets
// a change time of its own. So any change to a file gives it a key no digest
// is kept under.
//
// The digests live in the process and, once a store file is named
// (keepIn), in that file too, so that the next start of the program finds
// them. What that file says is believed, so it is read only when it lies
// where nobody but root and this process's user can write: a regular file
// (not a link) owned by one of them and writable by no one else, in a folder
// of the same kind. Otherwise it is ignored (and never written through). The
// file is replaced atomically (temporary file, rename) with mode 0600; lines
// it cannot parse are skipped. The store keeps at most kMaxEntries digests.
// All members are safe to call from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace OM {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;

    bool operator<(const FileStamp& o) const;
    bool operator==(const FileStamp& o) const;

    // The stamp of an open file; false when fstat fails.
    static bool of(int fd, FileStamp& stamp);
};

class CodeDigestStore {
public:
    static constexpr size_t kMaxEntries = 1024;

    // The process's store.
    static CodeDigestStore& shared();

    // Drops the digests held in memory and, from now on, keeps them in the
    // file at `path` too: its digests are loaded at once when the file is
    // trusted (see above). An empty path keeps them in memory only.
    void keepIn(const std::string& path);

    bool find(const FileStamp& stamp, std::string& hexDigest) const;
    // Keeps the digest, and writes the store file when one is named.
    void store(const FileStamp& stamp, const std::string& hexDigest);

private:
    void loadLocked();
    void saveLocked() const;

    mutable std::mutex m_mutex;
    std::string m_path;
    std::map<FileStamp, std::string> m_digests;
};

} // namespace OM
