// The product's programs' machine-wide lock in a temporary root prefix: its
// folder made for the group alone, folders others could change refused, an
// earlier set-up's folder taken over or set aside, a plain user who can
// open nothing of it, whatever lies at the lock's name replaced, one holder
// at a time, a holder killed with SIGKILL that blocks nobody, a stopped
// holder that passes the lock on once its lease ran out (and learns it lost
// it), a lease renewed by progress alone, and many takers of a stale lock of
// which one holds it.
#include "platform/sharedlock/SharedLock.h"

#include "platform/paths/OmPaths.h"
#include "tests/support/AsUser.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using OM::SharedLock;
using Result = SharedLock::Result;

constexpr uid_t kNobody = 65534;

std::string lockFolder()
{
    return OmPaths::sharedLockFolder();
}

std::string lockFile()
{
    return lockFolder() + "/update.lock";
}

// The product's group: the tests' own as root, else this process's.
gid_t productGroup()
{
    return ::geteuid() == 0 ? testsupport::kTestClientGid : ::getegid();
}

struct stat lstatOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::vector<std::string> entriesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

class LeaseScope {
public:
    explicit LeaseScope(std::chrono::milliseconds lease) { SharedLock::setLeaseForTesting(lease); }
    ~LeaseScope() { SharedLock::setLeaseForTesting(SharedLock::kLease); }
};

// A holder in a process of its own, forked before this process holds
// anything (so no thread of the test holds a lock in the child). It takes
// the lock, says 'y' or 'n', and then answers each '?' with 'h' while it
// still holds the lock and 'l' once it lost it. One that makes progress
// says so every 100 ms while it runs.
class ForkedHolder {
public:
    explicit ForkedHolder(gid_t group, bool makesProgress = false)
    {
        int commands[2];
        int answers[2];
        if (::pipe(commands) != 0 || ::pipe(answers) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(commands[1]);
            ::close(answers[0]);
            SharedLock lock(group);
            char answer = lock.tryLock() == Result::Taken ? 'y' : 'n';
            if (::write(answers[1], &answer, 1) != 1)
                ::_exit(2);
            char command = 0;
            for (;;) {
                pollfd entry{commands[0], POLLIN, 0};
                const int ready = ::poll(&entry, 1, 100);
                if (ready == 0) {
                    if (makesProgress)
                        lock.progressed();
                    continue;
                }
                if (ready < 0 || ::read(commands[0], &command, 1) != 1)
                    break;
                answer = lock.stillHeld() ? 'h' : 'l';
                if (::write(answers[1], &answer, 1) != 1)
                    ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        m_commands = commands[1];
        m_answers = answers[0];
    }
    ~ForkedHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_commands);
        ::close(m_answers);
    }
    char answer()
    {
        char answer = 0;
        return ::read(m_answers, &answer, 1) == 1 ? answer : 0;
    }
    char ask()
    {
        const char command = '?';
        return ::write(m_commands, &command, 1) == 1 ? answer() : 0;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_commands = -1;
    int m_answers = -1;
};

TEST(SharedLock, TheFolderIsMadeForTheGroupAloneWhateverTheUmask)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    if (::geteuid() != 0) {
        root.makeDirs("var/lib/ombrix"); // root makes them itself
        for (const char* parent : {"var", "var/lib", "var/lib/ombrix"})
            ::chmod(root.file(parent).c_str(), 0755);
    }
    UmaskScope mask(077);
    EXPECT_EQ(OM::ensureSharedLockFolder(productGroup()), lockFolder());
    const struct stat folder = lstatOf(lockFolder());
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 02770u) << "the group's programs work in it, nobody else enters it";
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_gid, productGroup());
    for (const char* parent : {"var", "var/lib", "var/lib/ombrix"})
        EXPECT_EQ(lstatOf(root.file(parent)).st_mode & 07777, 0755u) << parent << ": every program must reach it";

    SharedLock lock(productGroup());
    ASSERT_EQ(lock.tryLock(), Result::Taken);
    EXPECT_EQ(lock.tryLock(), Result::Taken) << "a holder asking again still holds it";
    EXPECT_TRUE(lock.stillHeld());
    const struct stat file = lstatOf(lockFile());
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0660u);
    EXPECT_EQ(file.st_gid, productGroup());
    EXPECT_EQ(entriesIn(lockFolder()), std::vector<std::string>{"update.lock"}) << "nothing else is left";
}

TEST(SharedLock, FoldersOthersCouldChangeAreRefused)
{
    const struct {
        const char* name;
        std::function<void(const std::string& folder)> prepare;
        bool rootOnly;
    } rows[] = {
        {"a link to a folder",
         [](const std::string& f) {
             ::mkdir((f + ".real").c_str(), 0700);
             ASSERT_EQ(::symlink((f + ".real").c_str(), f.c_str()), 0);
         },
         false},
        {"a file", [](const std::string& f) { testsupport::writeFile(f, ""); }, false},
        {"in a folder others may rename it out of",
         [](const std::string& f) {
             ::chmod(f.substr(0, f.rfind('/')).c_str(), 0777);
             ::mkdir(f.c_str(), 0700);
         },
         false},
        {"another user's folder",
         [](const std::string& f) {
             ::mkdir(f.c_str(), 02770);
             ASSERT_EQ(::chown(f.c_str(), kNobody, testsupport::kTestClientGid), 0);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.rootOnly && ::geteuid() != 0)
            continue;
        testsupport::TempRoot root("omvpn-sharedlock");
        root.makeDirs("var/lib/ombrix");
        ::chmod(root.file("var/lib/ombrix").c_str(), 0755);
        row.prepare(lockFolder());
        EXPECT_EQ(OM::ensureSharedLockFolder(productGroup()), "");
        SharedLock lock(productGroup());
        EXPECT_EQ(lock.tryLock(), Result::Failed);
        EXPECT_FALSE(lock.held());
    }
}

// A folder an earlier set-up made (root's alone, or open to all with what
// users left in it): root's set-up makes the lock's folder of it, or sets it
// aside unread and makes a new one; nothing a user left is touched, and the
// lock works.
TEST(SharedLock, AnEarlierSetUpsFolderIsTakenOverOrSetAside)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the set-up is root's";
    const struct {
        const char* name;
        mode_t mode;
        bool planted;  // another user leaves things in it
        bool setAside; // else taken over where it is
    } rows[] = {
        {"root's alone and empty", 0755, false, false},
        {"open to all with what a user left in it", 01777, true, true},
        {"the group's without the set-group-ID bit", 0770, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempRoot root("omvpn-sharedlock");
        ::chmod(root.path().c_str(), 0755);
        const std::string folder = root.makeDirs("var/lib/ombrix/locks");
        for (const char* parent : {"var", "var/lib", "var/lib/ombrix"})
            ::chmod(root.file(parent).c_str(), 0755);
        ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
        if (row.mode == 0770) {
            ASSERT_EQ(::chown(folder.c_str(), 0, testsupport::kTestClientGid), 0);
        }
        const std::string outside = root.file("outside");
        ASSERT_TRUE(testsupport::writeFile(outside, "keep"));
        if (row.planted) {
            ASSERT_EQ(testsupport::runAsUser(kNobody,
                                             [&] {
                                                 return ::symlink(outside.c_str(), (folder + "/update.lock").c_str())
                                                            == 0
                                                         && ::mkfifo((folder + "/.lock").c_str(), 0666) == 0
                                                     ? 0
                                                     : 1;
                                             }),
                      0);
        }
        const ino_t before = lstatOf(folder).st_ino;

        EXPECT_EQ(OM::ensureSharedLockFolder(productGroup()), folder);
        const struct stat now = lstatOf(folder);
        EXPECT_EQ(now.st_mode & 07777, 02770u);
        EXPECT_EQ(now.st_gid, productGroup());
        EXPECT_EQ(now.st_ino != before, row.setAside);
        std::vector<std::string> beside;
        for (const std::string& name : entriesIn(root.file("var/lib/ombrix")))
            if (name.rfind("locks.earlier-", 0) == 0)
                beside.push_back(name);
        ASSERT_EQ(beside.size(), row.setAside ? 1u : 0u);
        if (row.setAside) {
            const std::string aside = root.file("var/lib/ombrix/" + beside.front());
            EXPECT_EQ(lstatOf(aside).st_mode & 07777, 0700u) << "closed to everybody";
            EXPECT_TRUE(S_ISLNK(lstatOf(aside + "/update.lock").st_mode)) << "what was left is left as it was";
        }
        EXPECT_EQ(testsupport::readFile(outside), "keep");
        SharedLock lock(productGroup());
        EXPECT_EQ(lock.tryLock(), Result::Taken);
    }
}

// A plain user, not of the group, can neither enter the folder nor open,
// lock or replace the lock file, as flock(1) or anything else would try;
// a program of the group, run by the same user, finds the lock held.
TEST(SharedLock, APlainUserCanOpenNothingOfTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    testsupport::TempRoot root("omvpn-sharedlock");
    ::chmod(root.path().c_str(), 0755);
    SharedLock holder(productGroup());
    ASSERT_EQ(holder.tryLock(), Result::Taken);

    const std::string folder = lockFolder();
    const std::string file = lockFile();
    const int plain = testsupport::runAsUser(kNobody, [&] {
        if (::open(folder.c_str(), O_RDONLY | O_DIRECTORY) >= 0)
            return 10;
        if (::open(file.c_str(), O_RDONLY) >= 0 || errno != EACCES)
            return 11;
        if (::open(file.c_str(), O_RDWR) >= 0)
            return 12;
        if (::rename(file.c_str(), (folder + "/gone").c_str()) == 0 || ::unlink(file.c_str()) == 0)
            return 13;
        if (::mkdir((folder + "/theirs").c_str(), 0777) == 0)
            return 14;
        SharedLock theirs(productGroup());
        return theirs.tryLock() == Result::Failed ? 0 : 15;
    });
    EXPECT_EQ(plain, 0) << "10: opened the folder, 11: opened the lock file, 12: opened it to write, 13: moved or "
                           "removed it, 14: wrote in the folder, 15: found a lock to take";
    const int member = testsupport::runAsUser(
        kNobody,
        [&] {
            SharedLock theirs(productGroup());
            return theirs.tryLock() == Result::Held ? 0 : 1;
        },
        productGroup());
    EXPECT_EQ(member, 0) << "a program of the group finds it held";
    EXPECT_TRUE(holder.stillHeld());
    EXPECT_EQ(entriesIn(folder), std::vector<std::string>{"update.lock"});
}

// Whatever lies at the lock's name that no program of the group can hold
// (left by an earlier program) is replaced by a lock file; what a link
// names is not touched.
TEST(SharedLock, WhatCannotBeHeldAtTheLocksNameIsReplaced)
{
    const struct {
        const char* name;
        std::function<void(const std::string& path, const std::string& outside)> plant;
    } rows[] = {
        {"a link to a file",
         [](const std::string& p, const std::string& outside) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }},
        {"a FIFO", [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0660); }},
        {"a folder", [](const std::string& p, const std::string&) { ::mkdir(p.c_str(), 0770); }},
        {"a file closed to the group",
         [](const std::string& p, const std::string&) {
             testsupport::writeFile(p, "");
             ::chmod(p.c_str(), 0600);
         }},
        {"a file open to others",
         [](const std::string& p, const std::string&) {
             testsupport::writeFile(p, "");
             ::chmod(p.c_str(), 0666);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempRoot root("omvpn-sharedlock");
        ASSERT_NE(OM::ensureSharedLockFolder(productGroup()), "");
        const std::string outside = root.file("outside");
        ASSERT_TRUE(testsupport::writeFile(outside, "keep"));
        row.plant(lockFile(), outside);
        ASSERT_TRUE(::access(lockFile().c_str(), F_OK) == 0 || errno != ENOENT);

        SharedLock lock(productGroup());
        EXPECT_EQ(lock.tryLock(), Result::Taken);
        const struct stat file = lstatOf(lockFile());
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_mode & 07777, 0660u);
        EXPECT_EQ(testsupport::readFile(outside), "keep");
        EXPECT_EQ(entriesIn(lockFolder()), std::vector<std::string>{"update.lock"});
        SharedLock second(productGroup());
        EXPECT_EQ(second.tryLock(), Result::Held);
    }
}

TEST(SharedLock, OneHolderAtATimeAndAKilledHolderBlocksNobody)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    {
        SharedLock first(productGroup());
        ASSERT_EQ(first.tryLock(), Result::Taken);
        SharedLock second(productGroup());
        EXPECT_EQ(second.tryLock(), Result::Held) << "a second holder in the same process";
        EXPECT_FALSE(second.held());
        first.unlock();
        EXPECT_EQ(second.tryLock(), Result::Taken);
    }

    // A holder in another process, killed while it holds the lock.
    ForkedHolder holder(productGroup());
    ASSERT_EQ(holder.answer(), 'y');
    SharedLock next(productGroup());
    EXPECT_EQ(next.tryLock(), Result::Held);
    ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(holder.pid(), &status, 0), holder.pid());
    EXPECT_EQ(next.tryLock(), Result::Taken);
}

// A holder stopped with SIGSTOP keeps its flock but not its lease: while it
// runs and makes progress, its renewals keep the lock its own past three
// leases; once stopped, another takes the lock within a lease, and the
// stopped holder, let go on, finds it lost it.
TEST(SharedLock, AStoppedHolderPassesTheLockOnOnceItsLeaseRanOut)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    LeaseScope lease(1s);
    ForkedHolder holder(productGroup(), true);
    ASSERT_EQ(holder.answer(), 'y');
    SharedLock next(productGroup());
    // Renewed while it runs: the modification time moves on, and the lock
    // stays the holder's over three leases.
    const auto renewedAt = [] { return lstatOf(lockFile()).st_mtim; };
    const timespec first = renewedAt();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            EXPECT_EQ(next.tryLock(), Result::Held);
            return std::chrono::steady_clock::now() - start > 3s;
        },
        10s));
    const timespec later = renewedAt();
    EXPECT_TRUE(later.tv_sec != first.tv_sec || later.tv_nsec != first.tv_nsec) << "the lease was renewed";
    EXPECT_EQ(holder.ask(), 'h');

    ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return next.tryLock() == Result::Taken; }, 20s))
        << "the stopped holder's lease never ran out";
    EXPECT_TRUE(next.stillHeld());
    ASSERT_EQ(::kill(holder.pid(), SIGCONT), 0);
    EXPECT_EQ(holder.ask(), 'l') << "the holder, let go on, must know it lost the lock";
    EXPECT_TRUE(next.stillHeld());
    SharedLock third(productGroup());
    EXPECT_EQ(third.tryLock(), Result::Held);
}

// A holder that makes no progress keeps no lease, though it runs now and
// then: stopped for most of each lease and let go on for a moment (when a
// renewal by time would come), it loses the lock to another within a few
// leases, and finds that out once it runs.
TEST(SharedLock, AHolderThatMakesNoProgressPassesTheLockOnThoughItRuns)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    LeaseScope lease(1s);
    ForkedHolder holder(productGroup());
    ASSERT_EQ(holder.answer(), 'y');
    SharedLock next(productGroup());
    bool taken = false;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            ::kill(holder.pid(), SIGSTOP);
            taken = testsupport::waitUntil([&] { return next.tryLock() == Result::Taken; }, 800ms, 20ms);
            ::kill(holder.pid(), SIGCONT);
            if (!taken)
                taken = testsupport::waitUntil([&] { return next.tryLock() == Result::Taken; }, 100ms, 20ms);
            return taken;
        },
        30s, 1ms))
        << "a holder that got nowhere kept its lease";
    ASSERT_EQ(::kill(holder.pid(), SIGCONT), 0);
    EXPECT_EQ(holder.ask(), 'l');
    EXPECT_TRUE(next.stillHeld());
}

// A stopped holder's stale lock and six takers at once: one of them holds
// it, the others find it held; nobody else believes it holds the lock.
TEST(SharedLock, OfManyTakersOfAStaleLockOneHoldsIt)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    LeaseScope lease(1s);
    ForkedHolder stale(productGroup());
    ASSERT_EQ(stale.answer(), 'y');
    ASSERT_EQ(::kill(stale.pid(), SIGSTOP), 0);

    constexpr int kTakers = 6;
    int go[2];
    int reports[2];
    int end[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(reports), 0);
    ASSERT_EQ(::pipe(end), 0);
    std::vector<pid_t> takers;
    for (int i = 0; i < kTakers; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            ::close(reports[0]);
            ::close(end[1]);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(2);
            SharedLock lock(productGroup());
            // Three leases of tries, then every taker says at about the same
            // time whether it holds the lock.
            const auto until = std::chrono::steady_clock::now() + 3s;
            while (std::chrono::steady_clock::now() < until) {
                if (!lock.held())
                    lock.tryLock();
                std::this_thread::sleep_for(5ms);
            }
            const char report = lock.stillHeld() ? 'T' : 'H';
            if (::write(reports[1], &report, 1) != 1)
                ::_exit(2);
            // Holding on until every taker reported.
            ::_exit(::read(end[0], &byte, 1) == 0 ? 0 : 3);
        }
        takers.push_back(pid);
    }
    const std::string bytes(kTakers, 'g');
    ASSERT_EQ(::write(go[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string seen;
    for (int i = 0; i < kTakers; ++i) {
        char report = 0;
        if (::read(reports[0], &report, 1) == 1)
            seen += report;
    }
    ::close(end[1]);
    for (const pid_t pid : takers)
        ::waitpid(pid, nullptr, 0);
    for (int fd : {go[0], go[1], reports[0], reports[1], end[0]})
        ::close(fd);
    ::kill(stale.pid(), SIGCONT);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 'T'), 1) << seen;
    EXPECT_EQ(seen.size(), static_cast<size_t>(kTakers));
    EXPECT_EQ(stale.ask(), 'l');
}

} // namespace
