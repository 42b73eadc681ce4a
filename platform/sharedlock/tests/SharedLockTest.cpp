// The shared lock in a temporary root prefix: its folder made for every
// user, folders others could change refused, whatever anyone leaves in the
// folder (links, FIFOs, folders, sockets, files closed to others) blocking
// nothing, one holder at a time also when another user tries to remove what
// is locked, and a holder killed with SIGKILL that blocks nobody.
#include "platform/sharedlock/SharedLock.h"

#include "platform/paths/OmPaths.h"
#include "tests/support/AsUser.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using OM::SharedLock;
using Result = SharedLock::Result;

constexpr uid_t kNobody = 65534;

std::string lockFolder()
{
    return OmPaths::sharedLockFolder();
}

struct stat lstatOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

size_t entriesIn(const std::string& folder)
{
    size_t count = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            count += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
        ::closedir(dir);
    }
    return count;
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(SharedLock, TheFolderIsMadeForEveryUserWhateverTheUmaskAndStaysEmpty)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    if (::geteuid() != 0) {
        root.makeDirs("var/lib/ombrix"); // root makes them itself
        for (const char* parent : {"var", "var/lib", "var/lib/ombrix"})
            ::chmod(root.file(parent).c_str(), 0755);
    }
    UmaskScope mask(077);
    EXPECT_EQ(OM::ensureSharedLockFolder(), lockFolder());
    const struct stat folder = lstatOf(lockFolder());
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0755u) << "every user opens it, nobody but its owner writes in it";
    EXPECT_EQ(folder.st_uid, ::geteuid());
    for (const char* parent : {"var", "var/lib", "var/lib/ombrix"})
        EXPECT_EQ(lstatOf(root.file(parent)).st_mode & 07777, 0755u) << parent << ": every user must reach the folder";

    SharedLock lock;
    ASSERT_EQ(lock.tryLock(), Result::Taken);
    EXPECT_EQ(lock.tryLock(), Result::Taken) << "a holder asking again still holds it";
    EXPECT_EQ(entriesIn(lockFolder()), 0u) << "the lock makes nothing in the folder";
}

TEST(SharedLock, FoldersOthersCouldChangeAreRefused)
{
    const struct {
        const char* name;
        std::function<void(const std::string& folder)> prepare;
        bool rootOnly;
    } rows[] = {
        {"writable by all, not sticky", [](const std::string& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0777); },
         false},
        {"writable by the group, not sticky",
         [](const std::string& f) { ::mkdir(f.c_str(), 0700), ::chmod(f.c_str(), 0775); }, false},
        {"a link to a folder",
         [](const std::string& f) {
             ::mkdir((f + ".real").c_str(), 0755);
             ASSERT_EQ(::symlink((f + ".real").c_str(), f.c_str()), 0);
         },
         false},
        {"a file", [](const std::string& f) { testsupport::writeFile(f, ""); }, false},
        {"in a folder others may rename it out of",
         [](const std::string& f) {
             ::chmod(f.substr(0, f.rfind('/')).c_str(), 0777);
             ::mkdir(f.c_str(), 0755);
         },
         false},
        {"another user's folder",
         [](const std::string& f) {
             ::mkdir(f.c_str(), 0755);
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
        ::chmod(root.file("var/lib/ombrix").c_str(), 0755);
        row.prepare(lockFolder());
        EXPECT_EQ(OM::ensureSharedLockFolder(), "");
        SharedLock lock;
        EXPECT_EQ(lock.tryLock(), Result::Failed);
        EXPECT_FALSE(lock.held());
    }
}

// A folder an earlier set-up made sticky and open to all: whatever a user
// put under any name in it (the name the lock file once had included) is
// neither followed nor waited on, and the lock works as ever.
TEST(SharedLock, NothingLeftInTheFolderBlocksTheLock)
{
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
             ASSERT_LT(p.size(), sizeof address.sun_path);
             p.copy(address.sun_path, p.size());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
        {"a file closed to everybody",
         [](const std::string& p, const std::string&) {
             ASSERT_TRUE(testsupport::writeFile(p, "theirs"));
             ASSERT_EQ(::chmod(p.c_str(), 0), 0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempRoot root("omvpn-sharedlock");
        ASSERT_NE(OM::ensureSharedLockFolder(), "");
        ASSERT_EQ(::chmod(lockFolder().c_str(), 01777), 0);
        const std::string outside = root.file("outside");
        for (const char* name : {"update.lock", "update-0123abcd.lock", ".lock"})
            row.plant(lockFolder() + "/" + name, outside);
        const struct stat before = lstatOf(lockFolder() + "/update.lock");

        SharedLock lock;
        EXPECT_EQ(lock.tryLock(), Result::Taken);
        SharedLock second;
        EXPECT_EQ(second.tryLock(), Result::Held);
        const struct stat after = lstatOf(lockFolder() + "/update.lock");
        EXPECT_EQ(after.st_ino, before.st_ino) << "what was left stays as it was";
        EXPECT_EQ(after.st_mode, before.st_mode);
        struct stat target {};
        if (::lstat(outside.c_str(), &target) == 0) {
            EXPECT_EQ(testsupport::readFile(outside), "keep");
        }
    }
}

// Another user who tries to remove or replace what is locked, in a folder
// it may write to, changes nothing: the lock stays with its one holder.
TEST(SharedLock, AnotherUserCannotRemoveWhatIsLocked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    testsupport::TempRoot root("omvpn-sharedlock");
    ::chmod(root.path().c_str(), 0755);
    ASSERT_NE(OM::ensureSharedLockFolder(), "");
    ASSERT_EQ(::chmod(lockFolder().c_str(), 01777), 0);
    SharedLock holder;
    ASSERT_EQ(holder.tryLock(), Result::Taken);

    const std::string folder = lockFolder();
    const int tried = testsupport::runAsUser(kNobody, [&] {
        // The user may write in the folder, but not move or remove it.
        if (::mkdir((folder + "/theirs").c_str(), 0777) != 0)
            return 10;
        if (::rename(folder.c_str(), (folder + ".moved").c_str()) == 0)
            return 11;
        if (::rmdir(folder.c_str()) == 0)
            return 12;
        SharedLock theirs;
        return theirs.tryLock() == Result::Held ? 0 : 13;
    });
    EXPECT_EQ(tried, 0) << "10: the user could not write in the folder, 11: moved it, 12: removed it, 13: "
                           "took the lock";
    EXPECT_TRUE(S_ISDIR(lstatOf(folder).st_mode));
    SharedLock next;
    EXPECT_EQ(next.tryLock(), Result::Held);
    holder.unlock();
    EXPECT_EQ(next.tryLock(), Result::Taken);
}

TEST(SharedLock, OneHolderAtATimeAndAKilledHolderBlocksNobody)
{
    testsupport::TempRoot root("omvpn-sharedlock");
    SharedLock first;
    ASSERT_EQ(first.tryLock(), Result::Taken);
    SharedLock second;
    EXPECT_EQ(second.tryLock(), Result::Held) << "a second holder in the same process";
    EXPECT_FALSE(second.held());
    first.unlock();

    // A holder in another process, killed while it holds the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        SharedLock held;
        const char answer = held.tryLock() == Result::Taken ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(second.tryLock(), Result::Held);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(second.tryLock(), Result::Taken);
}

} // namespace
