// The shared lock in a temporary root prefix: its folder made sticky and
// open to all, folders others could change refused, names planted in the
// folder (links, FIFOs, folders) that lock nothing and are not followed, a
// file another user made that locks as well, one holder at a time, and a
// holder killed with SIGKILL that blocks nobody.
#include "platform/sharedlock/SharedLockFile.h"

#include "platform/paths/OmPaths.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using OM::SharedLockFile;
using Result = SharedLockFile::Result;

// An owner other than root and other than this process when it runs as root. Giving a file to it
// takes root, so the cases using it are skipped for a plain user.
constexpr uid_t kNobody = 65534;
const std::string kName = "update.lock";

// Asked for at each call and not kept, since each test and each table row works under a TempRoot
// of its own.
std::string lockFolder()
{
    return OmPaths::sharedLockFolder();
}

// Describes the entry itself, so a link shows as a link. A failed lstat is recorded against the
// test but does not stop it, and the caller then gets an all-zero struct.
struct stat lstatOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The umask belongs to the whole process, so the destructor puts the old one back even when an
// ASSERT leaves the test early.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(SharedLockFile, TheFolderAndTheFileAreMadeForEveryUserWhateverTheUmask)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    // makeFolder calls makeParents only for root, so for a plain user the lock folder's mkdir
    // would fail with ENOENT without these.
    if (::geteuid() != 0) {
        root.makeDirs("var/lib/ombrix"); // root makes them itself
        for (const char* parent : {"var", "var/lib", "var/lib/ombrix"})
            ::chmod(root.file(parent).c_str(), 0755);
    }
    // Set after the parents above are ready. Under 077 a plain mkdir of 0755 gives 0700 and a file
    // made 0444 gives 0400, so the modes expected below are reached only through the chmod and
    // fchmod that follow each creation.
    UmaskScope mask(077);
    EXPECT_EQ(OM::ensureSharedLockFolder(), lockFolder());
    const struct stat folder = lstatOf(lockFolder());
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 01777u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    for (const char* parent : {"var", "var/lib", "var/lib/ombrix"})
        EXPECT_EQ(lstatOf(root.file(parent)).st_mode & 07777, 0755u) << parent << ": every user must reach the folder";

    SharedLockFile lock(kName);
    ASSERT_EQ(lock.tryLock(), Result::Taken);
    const struct stat file = lstatOf(lockFolder() + "/" + kName);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0444u);
    EXPECT_EQ(file.st_size, 0);
    // tryLock answers from its open descriptor here. Opening the file once more would run into the
    // object's own flock and report Held.
    EXPECT_EQ(lock.tryLock(), Result::Taken) << "a holder asking again still holds it";
}

TEST(SharedLockFile, FoldersOthersCouldChangeAreRefused)
{
    // Each row leaves an entry where the lock folder belongs, so ensureSharedLockFolder finds
    // something, skips makeFolder and leaves the verdict to tamperProof. The explicit chmod is
    // needed as the umask narrows what mkdir is given.
    const struct {
        const char* name;
        std::function<void(const std::string& folder)> prepare;
        bool rootOnly;
    } rows[] = {
        {"writable by all, not sticky", [](const std::string& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0777); },
         false},
        {"writable by the group, not sticky",
         [](const std::string& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0775); }, false},
        {"a link to a sticky folder",
         [](const std::string& f) {
             ::mkdir((f + ".real").c_str(), 0700), ::chmod((f + ".real").c_str(), 01777);
             // The target would pass every check; the refusal comes from lstat, which sees the
             // link and no folder.
             ASSERT_EQ(::symlink((f + ".real").c_str(), f.c_str()), 0);
         },
         false},
        {"a file", [](const std::string& f) { testsupport::writeFile(f, ""); }, false},
        {"another user's sticky folder",
         [](const std::string& f) {
             ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 01777);
             // Mode 01777 satisfies the sticky rule, so the owner check alone refuses this row. A
             // failing ASSERT in here leaves only the lambda, and the row's checks still run.
             ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.rootOnly && ::geteuid() != 0)
            continue;
        testsupport::TempRoot root("omvpn-sharedlock");
        root.makeDirs("var/lib/ombrix");
        row.prepare(lockFolder());
        EXPECT_EQ(OM::ensureSharedLockFolder(), "");
        SharedLockFile lock(kName);
        EXPECT_EQ(lock.tryLock(), Result::Failed);
        EXPECT_FALSE(lock.held());
    }
}

// Anything but a regular file under the lock's name is neither followed,
// waited on, nor replaced: the lock is refused and everything stays.
TEST(SharedLockFile, ANameTakenByAnythingButARegularFileLocksNothing)
{
    // The rows are refused at two points. Opening a link fails with ELOOP and a socket with ENXIO,
    // and as neither is ENOENT, openLockFile creates nothing. A FIFO and a folder do open
    // read-only, and tryLock's S_ISREG check turns them away.
    const struct {
        const char* name;
        std::function<void(const std::string& path, const std::string& outside)> plant;
    } rows[] = {
        {"a link to a missing file",
         [](const std::string& p, const std::string& outside) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }},
        {"a link to a file",
         [](const std::string& p, const std::string& outside) {
             testsupport::writeFile(outside, "keep");
             ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0);
         }},
        {"a FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
        {"a folder", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkdir(p.c_str(), 0777), 0); }},
        {"a socket",
         [](const std::string& p, const std::string&) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Strictly less, because copy adds no terminator: at least one byte of the zeroed
             // sun_path must remain after the path.
             ASSERT_LT(p.size(), sizeof address.sun_path);
             p.copy(address.sun_path, p.size());
             // bind makes the socket's entry in the folder, and that entry stays after the
             // descriptor is closed.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempRoot root("omvpn-sharedlock");
        ASSERT_NE(OM::ensureSharedLockFolder(), "");
        const std::string path = lockFolder() + "/" + kName;
        const std::string outside = root.file("outside");
        row.plant(path, outside);
        const struct stat before = lstatOf(path);

        SharedLockFile lock(kName);
        EXPECT_EQ(lock.tryLock(), Result::Failed);
        EXPECT_FALSE(lock.held());
        const struct stat after = lstatOf(path);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the planted entry stays";
        EXPECT_EQ(after.st_mode, before.st_mode);
        struct stat target {};
        // Only the link to a file has a target from the start. Had the link to a missing file been
        // followed and its target created, that file would be empty and fail this comparison.
        if (::lstat(outside.c_str(), &target) == 0) {
            EXPECT_EQ(testsupport::readFile(outside), "keep");
        }
    }
}

// Only the lock is used, never the content or the mode, so another user's
// file (even one its owner closed to everybody) serves, and stays as it was.
TEST(SharedLockFile, AFileAnotherUserMadeServesAsTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making another user's file needs root";
    testsupport::TempRoot root("omvpn-sharedlock");
    ASSERT_NE(OM::ensureSharedLockFolder(), "");
    const std::string path = lockFolder() + "/" + kName;
    ASSERT_TRUE(testsupport::writeFile(path, "theirs"));
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    // Root opens the file despite this mode. openLockFile sets 0444 only on files it made itself,
    // so 0600 must still be there at the end.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

    SharedLockFile lock(kName);
    ASSERT_EQ(lock.tryLock(), Result::Taken);
    // An flock belongs to one opening of the file, and each object opens it for itself, so two
    // objects in one process conflict as two processes do.
    SharedLockFile second(kName);
    EXPECT_EQ(second.tryLock(), Result::Held);
    const struct stat info = lstatOf(path);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(testsupport::readFile(path), "theirs");
}

TEST(SharedLockFile, OneHolderAtATimeAndAKilledHolderBlocksNobody)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    SharedLockFile first(kName);
    ASSERT_EQ(first.tryLock(), Result::Taken);
    SharedLockFile second(kName);
    EXPECT_EQ(second.tryLock(), Result::Held) << "a second holder in the same process";
    EXPECT_FALSE(second.held());
    first.unlock();
    EXPECT_TRUE(::access((lockFolder() + "/" + kName).c_str(), F_OK) == 0) << "the file stays for the next holder";

    // A holder in another process, killed while it holds the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Neither object has a descriptor open at this point. A child inherits open ones, and a lock
    // shared that way would outlast the parent's close.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        SharedLockFile held(kName);
        const char answer = held.tryLock() == Result::Taken ? 'y' : 'n';
        // The child leaves through _exit, so it runs none of the test program's cleanup, and
        // otherwise pauses with the lock held until it is killed.
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    // Waits until the child has tried the lock, so the Held below does not depend on timing. With
    // the parent's write end closed, a child that dies early makes this read return 0 instead of
    // blocking.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(second.tryLock(), Result::Held);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // The child's descriptors are closed by the time it can be waited for, so the next tryLock
    // cannot meet the dead holder's lock.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(second.tryLock(), Result::Taken);
}

TEST(SharedLockFile, NamesThatLeaveTheFolderAreRefused)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    // plainName refuses each of these before tryLock opens or makes the folder.
    for (const char* name : {"", ".", "..", "../escape.lock", "a/b.lock"}) {
        SharedLockFile lock(name);
        EXPECT_EQ(lock.tryLock(), Result::Failed) << name;
    }
    // This is where "../escape.lock" would land, one level above the lock folder.
    EXPECT_NE(::access(root.file("var/lib/ombrix/escape.lock").c_str(), F_OK), 0);
}

} // namespace
