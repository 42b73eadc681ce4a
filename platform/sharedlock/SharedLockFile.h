// A lock shared by every local user: an flock on a file in the shared lock
// folder (OmPaths::sharedLockFolder, sticky and writable by all, made by the
// set-up). The kernel lets go of it when its holder ends in any way, killed
// or not, so no lock outlives its process, and any user may take it next.
//
// Every local user may put anything under any name in that folder first, so
// the lock file is opened relative to the folder without following a link,
// without blocking on a FIFO and without creating over something present,
// and only a regular file is taken. Its content and mode are never used
// (it is opened read-only and made 0444), so a file another user made locks
// as well as one of ours and its maker can change nothing that matters. Its
// maker may remove it; after locking, the name must still be the locked
// file, else the lock is taken again on what the name is now.
//
// Within one process each object is a holder of its own: a second object
// finds the lock held like another process would.
#pragma once

#include <string>

namespace OM {

// Makes the shared lock folder when it is missing and this process may
// (mode 01777; root makes its missing parents too) and checks it: a real
// folder owned by root or the effective user, writable by others only when
// sticky. Returns its path, or "" with a log line.
std::string ensureSharedLockFolder();

class SharedLockFile {
public:
    enum class Result {
        Taken,   // this object holds the lock now (or held it already)
        Held,    // another holder has it
        Failed,  // no lock to take: no usable folder, or the name is no regular file
    };

    // `name`: a plain file name inside the folder (no "/", not "." or "..").
    explicit SharedLockFile(std::string name);
    ~SharedLockFile();
    SharedLockFile(const SharedLockFile&) = delete;
    SharedLockFile& operator=(const SharedLockFile&) = delete;

    // Never waits for the holder.
    Result tryLock();
    bool held() const { return m_fd >= 0; }
    void unlock();

private:
    std::string m_name;
    int m_fd = -1;
};

} // namespace OM
