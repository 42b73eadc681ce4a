// Named locks that keep GUI processes apart: one GUI per user
// (SingleRunningInstanceChecker) and one holder of the update machinery on
// the whole machine (SingleAccessForAllUsersChecker).
//
// The per-user lock is a one-byte shared-memory segment of the user's own,
// held from a successful create until the checker is destroyed. It is
// recorded in a file in the user's private runtime folder and counts only
// when the user made and owns it (OM::UserSegment), so no other local user
// can make it first, stand in for it, or read how often the user started;
// the system removes it with the last process attached, so a crashed holder
// leaves nothing behind.
//
// The all-users lock is the product's programs' machine-wide lock
// (OM::SharedLock): a file in a folder of root's and the product's group,
// which no process without the group can open, so no user's own program
// holds it or blocks it. The kernel releases it when its holder ends,
// however it ends, and a holder that stopped or gets nowhere passes it on
// once its lease ran out: the holder says when its work moved on
// (progressed()) and asks stillHeld() before each step of its work.
#pragma once

#include <memory>
#include <string>

namespace OM {
class SharedLock;
class UserSegment;
}

class SingleInstanceCheckerBase {
public:
    virtual ~SingleInstanceCheckerBase();
    SingleInstanceCheckerBase(const SingleInstanceCheckerBase&) = delete;
    SingleInstanceCheckerBase& operator=(const SingleInstanceCheckerBase&) = delete;

    // True when another process holds the lock (also for any failure to
    // create it); false when this checker now holds it. With
    // `attachIfExists` the checker attaches to the other holder's segment,
    // so the segment goes only once both have let go.
    bool anotherInstanceExistsAlready(bool attachIfExists);

    // A start that found another instance asks it to bring its window
    // forward, through the lock's own segment: its one byte counts the asks.
    // False when the holder's segment cannot be reached.
    bool askHolderToComeForward();
    // In the holder: whether a start asked since the last look (each ask
    // is seen once).
    bool comeForwardAsked();

    // The digest that names the lock (64 lower-case hexadecimal digits).
    const std::string& key() const { return m_key; }
    // False when the lock has no name anyone could hold (the per-user lock
    // without a private runtime folder): then anotherInstanceExistsAlready
    // answers true with no other instance behind it.
    bool canBeHeld() const { return !m_recordFile.empty(); }

protected:
    // A segment recorded in `recordFile`; without one it can never be
    // created, which reports another instance rather than a lock anyone
    // could take.
    SingleInstanceCheckerBase(const std::string& key, const std::string& recordFile);

private:
    std::string m_key;
    std::string m_recordFile;
    std::unique_ptr<OM::UserSegment> m_segment;
    bool m_holding = false;
    unsigned char m_asksSeen = 0;
};

// The texts the locks' keys are digests of: BundleId, then the GUI device id,
// then the user id in decimal (per user) or "glall" (all users).
std::string singleRunningInstanceKeyText();
std::string singleAccessForAllUsersKeyText();

class SingleRunningInstanceChecker : public SingleInstanceCheckerBase {
public:
    SingleRunningInstanceChecker();

private:
    explicit SingleRunningInstanceChecker(const std::string& key);
};

class SingleAccessForAllUsersChecker {
public:
    SingleAccessForAllUsersChecker();
    // Lets go of the lock when this checker holds it.
    ~SingleAccessForAllUsersChecker();
    SingleAccessForAllUsersChecker(const SingleAccessForAllUsersChecker&) = delete;
    SingleAccessForAllUsersChecker& operator=(const SingleAccessForAllUsersChecker&) = delete;

    // False when this checker now holds the lock; true when another holder
    // has it, and for any failure to take it.
    bool anotherUserHasAccess();
    // Whether the last answer was a failure (logged with the folder's path,
    // or the product's group missing) rather than another holder.
    bool unavailable() const { return m_unavailable; }
    // This checker holds the lock and no other holder took it over.
    bool stillHeld() const;
    // The holder's work moved on: its lease runs on (OM::SharedLock).
    void progressed();

    // The digest that names the lock (64 lower-case hexadecimal digits).
    const std::string& key() const { return m_key; }

private:
    std::string m_key;
    std::unique_ptr<OM::SharedLock> m_lock;
    bool m_unavailable = false;
};
