// Named locks that keep GUI processes apart: one GUI per user
// (SingleRunningInstanceChecker) and one holder of the update machinery on
// the whole machine (SingleAccessForAllUsersChecker). Each is a one-byte
// shared-memory segment; the lock is held from a successful create until the
// checker is destroyed, and a segment left behind by a crashed holder (nobody
// attached) is cleared on the next try.
//
// The per-user segment is named by a file in the user's own runtime folder,
// so no other local user can create it first and keep this user's GUI from
// starting; the all-users segment is named in the machine-wide temporary
// folder on purpose, so every user meets the same one.
#pragma once

#include <memory>
#include <string>

class QSharedMemory;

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

    // The digest that names the lock (64 lower-case hexadecimal digits).
    const std::string& key() const { return m_key; }
    // False when the lock has no name anyone could hold (the per-user lock
    // without a private runtime folder): then anotherInstanceExistsAlready
    // answers true with no other instance behind it.
    bool canBeHeld() const { return !m_byNativeKey || !m_nativeKeyFile.empty(); }

protected:
    // A segment named by Qt from the key alone (in the temporary folder).
    explicit SingleInstanceCheckerBase(const std::string& key);
    // A segment named by `nativeKeyFile`; an empty one can never be created,
    // which reports another instance rather than a lock anyone could take.
    SingleInstanceCheckerBase(const std::string& key, const std::string& nativeKeyFile);

private:
    std::unique_ptr<QSharedMemory> newSegment() const;
    bool create();
    bool attach();

    std::string m_key;
    std::string m_nativeKeyFile;
    bool m_byNativeKey = false;
    std::unique_ptr<QSharedMemory> m_memory;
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

class SingleAccessForAllUsersChecker : public SingleInstanceCheckerBase {
public:
    SingleAccessForAllUsersChecker();
    bool anotherUserHasAccess() { return anotherInstanceExistsAlready(false); }
};
