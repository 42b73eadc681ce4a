// A lock shared by every local user: an flock on the shared lock folder
// itself (OmPaths::sharedLockFolder), which the set-up makes as root's. The
// kernel lets go of it when its holder ends in any way, killed or not, so no
// lock outlives its process, and any user may take it next.
//
// The lock is the folder, not a name in it. A name in a folder that others
// may write to can be taken first by any local user (a FIFO, a folder, a
// link, a file closed to everybody) and then keeps every other user out for
// good; and a file's maker may remove it while another user holds it, so
// that the next taker makes a new file and two hold the lock at once. The
// folder can be neither: it must be root's (or the effective user's, for a
// prefix of the user's own), and it and the folder it lies in closed to the
// changes of others, which is checked on the descriptor the lock is taken
// on. So no user can remove or replace what is locked, and whatever anyone
// leaves inside changes nothing.
//
// Within one process each object is a holder of its own: a second object
// finds the lock held like another process would.
#pragma once

#include <string>

namespace OM {

// Makes the shared lock folder when it is missing and this process may
// (mode 0755, nobody but its owner writes in it; root makes its missing
// parents too) and checks it: a real folder owned by root or the effective
// user, neither it nor the folder it lies in writable by others unless
// sticky. Returns its path, or "" with a log line naming it.
std::string ensureSharedLockFolder();

class SharedLock {
public:
    enum class Result {
        Taken,  // this object holds the lock now (or held it already)
        Held,   // another holder has it
        Failed, // no lock to take: the folder is missing or others could change it (logged)
    };

    SharedLock() = default;
    ~SharedLock();
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    // Never waits for the holder.
    Result tryLock();
    bool held() const { return m_fd >= 0; }
    void unlock();

private:
    int m_fd = -1;
};

} // namespace OM
