// The machine-wide lock of the product's programs (the updater's): one
// holder at a time among the processes of every local user that run with
// the product's group, root's included. The product's programs get the
// group by being installed set-group-ID to it; no other program of a user
// has it.
//
// The lock is an flock on the file "update.lock" in the shared lock folder
// (OmPaths::sharedLockFolder), which the set-up makes root's and the
// group's, mode 2770: a process without the group can neither enter the
// folder nor open anything in it, so no user's own program can hold the
// lock, or put anything in its way. The kernel lets go of an flock when its
// holder ends, however it ends.
//
// The folder and its files are the group's: a set-group-ID program, which
// holds its user's file rights alone (SetIdProcess.h), opens and changes
// them in a GroupFileRights scope, by descriptor, beneath a folder only root
// can have made, never through a link.
//
// A holder that stops without ending (stopped by a signal, frozen), or runs
// on without getting anywhere, would keep an flock for ever. So a holder
// also keeps a lease, the file's modification time, which it renews only
// when its work moves on (progressed(): a transfer that moved, a step of
// the work done) and while the file is still the one at the lock's name;
// taking the lock starts it. A taker that finds the flock held and the
// lease run out takes the lock over: it moves the file out of the way
// (looking at its lease once more once it is out of the way, and putting
// it back when it was renewed meanwhile) and puts a new file in its place
// whose flock it holds. The old holder, once it looks again, finds that its
// file is no longer the one at the lock's name (stillHeld() and
// progressed() false) and must stop what it does under the lock. A taker
// counts as holder only after it renewed its lease and then found its file
// at the lock's name, so two holders meet at most between a take-over and
// the old holder's next look.
//
// Within one process each object is a holder of its own: a second object
// finds the lock held like another process would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace OM {

// Makes the shared lock folder when it is missing and this process may:
// root makes it (and its missing parents) root's and `group`'s, mode 2770;
// another user only in a prefix of its own, when it is a member of the
// group. Root also takes over a folder an earlier set-up made root's alone
// (0755), and sets aside one that others could write in, with whatever they
// left in it, before making a new one. Then checks it: a real folder owned
// by root (or the effective user), of `group`, closed to everybody else, in
// a folder that others cannot change. Returns its path, or "" with a log
// line naming it.
std::string ensureSharedLockFolder(gid_t group);

class SharedLock {
public:
    enum class Result {
        Taken,  // this object holds the lock now (or held it already)
        Held,   // another holder has it
        Failed, // no lock to take: the folder is missing or not as it must be (logged)
    };

    // How long a holder's lease runs without progress.
    static constexpr std::chrono::seconds kLease{60};

    // The lock among the processes of `group`.
    explicit SharedLock(gid_t group);
    ~SharedLock();
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    // Never waits for the holder.
    Result tryLock();
    bool held() const { return m_holding != nullptr; }
    // Held, and not taken over since: the file this object holds is still
    // the one at the lock's name.
    bool stillHeld() const;
    // The holder's work moved on: its lease runs a full lease from now.
    // False (logged once) when the lock is not held or was taken over.
    bool progressed();
    void unlock();

    // The lease of every lock of this process taken afterwards (tests show a
    // stopped holder in seconds).
    static void setLeaseForTesting(std::chrono::milliseconds lease);

private:
    struct Holding;
    const gid_t m_group;
    std::unique_ptr<Holding> m_holding;
};

} // namespace OM
