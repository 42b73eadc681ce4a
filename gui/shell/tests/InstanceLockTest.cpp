// The single-instance locks between real GUI-start processes (the probe):
// one GUI per user, one holder of the update machinery per machine (among
// the processes of the product's group, which other users' starts that
// take it run as), a crashed or killed holder that blocks nothing
// (whichever user it ran as), nothing another user makes, leaves behind or
// locks with flock(1) that stands in for a lock or blocks it, and the key
// texts against sha256sum.
#include "common/SettingsSecrets.h"
#include "common/VELMachineGuid.h"

#include "tests/support/AsUser.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::Child;

constexpr uid_t kOtherUser = 65534; // nobody
constexpr uid_t kThirdUser = 4242;  // no account at all, as setpriv allows

std::string sha256sum(const std::string& text)
{
    const auto result = testsupport::run({"/usr/bin/sha256sum"}, text);
    return result.out.substr(0, 64);
}

class InstanceLocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Segments live in the test's own IPC namespace (ctest runs each
        // test as a process of its own): none is left on the machine by a
        // probe killed mid-run, and none of the machine's own meets these.
        if (::getuid() == 0) {
            ASSERT_EQ(::unshare(CLONE_NEWIPC), 0) << std::strerror(errno);
        }
        // Other users' probes read the machine id and keep their runtime
        // folders below this folder.
        ::chmod(m_dir.path().c_str(), 0755);
        m_dir.makeDirs("root/etc");
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("root/etc/machine-id"), "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n"));
        ::chmod(m_dir.file("root").c_str(), 0755);
        ::chmod(m_dir.file("root/etc").c_str(), 0755);
        ::chmod(m_dir.file("root/etc/machine-id").c_str(), 0644);
        // The product's group of the probes' configuration.
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("root/etc/group"),
                                           "root:x:0:\n" + testsupport::clientGroupLine("locktest")));
        ::chmod(m_dir.file("root/etc/group").c_str(), 0644);
    }

    // The environment of a GUI start of user `uid`, with its own runtime and
    // configuration folders.
    std::map<std::string, std::string> envFor(uid_t uid)
    {
        // The runtime folder lies below the root prefix, like every path.
        const std::string home = m_dir.makeDirs("user-" + std::to_string(uid));
        const std::string runtimeName = "/run-" + std::to_string(uid);
        const std::string runtime = m_dir.makeDirs("root" + runtimeName);
        for (const std::string& folder : {home, runtime}) {
            EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0) << folder;
            ::chmod(folder.c_str(), 0700);
        }
        // Qt's key files of the segments go into one temporary folder that
        // every user's probe shares, and go with the test: a probe killed
        // while it holds its lock leaves them behind.
        const std::string temporary = m_dir.makeDirs("tmp");
        ::chmod(temporary.c_str(), 01777);
        return {{"OMVPN_ROOT", m_dir.file("root")}, {"XDG_RUNTIME_DIR", runtimeName}, {"XDG_CONFIG_HOME", home},
                {"HOME", home}, {"TMPDIR", temporary}};
    }

    // A start as user `uid`; another user's start that takes the all-users
    // lock runs as the product's group, as the installed program does.
    std::unique_ptr<Child> start(const std::vector<std::string>& args, uid_t uid = ::getuid())
    {
        std::vector<std::string> argv;
        if (uid != ::getuid()) {
            const std::string id = std::to_string(uid);
            const bool all = !args.empty() && args.front() == "all";
            const std::string group = all ? std::to_string(testsupport::kTestClientGid) : id;
            argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + group, "--clear-groups", "--"};
        }
        argv.push_back(OMVPN_INSTANCE_LOCK_PROBE);
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = m_dir.file("probe-" + std::to_string(++m_started) + ".out");
        auto child = std::make_unique<Child>(argv, envFor(uid), out);
        return child;
    }

    // Starts a probe and waits for its answer: "holding" or "another".
    std::string answer(Child& probe)
    {
        testsupport::waitUntil(
            [&] {
                const std::string out = probe.output();
                return out.find("holding\n") != std::string::npos || out.find("another\n") != std::string::npos
                       || !probe.running();
            },
            20s);
        const std::string out = probe.output();
        if (out.find("holding\n") != std::string::npos)
            return "holding";
        if (out.find("another\n") != std::string::npos)
            return "another";
        return "no answer: " + out;
    }

    // The key a checker logs as it is made ("<checker>: id:<key>").
    std::string keyLogged(Child& probe)
    {
        const std::string out = probe.output();
        const std::string marker = ": id:";
        const size_t at = out.find(marker);
        return at == std::string::npos ? std::string() : out.substr(at + marker.size(), 64);
    }

    // The GUI device id: the machine id salted, as the settings manager makes it.
    std::string deviceId()
    {
        testsupport::ScopedEnv root("OMVPN_ROOT", m_dir.file("root"));
        bool generated = false;
        const std::string guid = getMachineGUID(false, generated);
        EXPECT_FALSE(guid.empty());
        return sha256sum(guid + SettingsSecrets::kDeviceIdSalt);
    }

    const std::string m_bundle = "com.test.lock" + std::to_string(::getpid());
    testsupport::TempDir m_dir{"omvpn-locks"};
    int m_started = 0;
};

TEST_F(InstanceLocks, SecondStartOfOneUserIsRefusedUntilTheFirstEnds)
{
    auto first = start({"user", m_bundle});
    ASSERT_EQ(answer(*first), "holding") << first->output();

    auto second = start({"user", m_bundle});
    EXPECT_EQ(answer(*second), "another") << second->output();
    EXPECT_EQ(second->waitExit(30s), 3);
    EXPECT_NE(second->output().find("anotherInstanceExistsAlready: Another instance already running"),
              std::string::npos);

    first->signal(SIGTERM);
    ASSERT_EQ(first->waitExit(30s), 0);
    // The refused start attached to nothing, so the segment went with the
    // first GUI and the next start gets the lock.
    auto third = start({"user", m_bundle});
    EXPECT_EQ(answer(*third), "holding") << third->output();
}

// A start that meets the running GUI asks it, through the lock's segment, to
// bring its window forward: the holder sees each ask once, and a start that
// does not ask (a start at log-in) is not seen. The ask leaves the lock as
// it was: the holder still holds it, and it goes with the holder.
TEST_F(InstanceLocks, ASecondStartAsksTheFirstToComeForward)
{
    auto first = start({"user", m_bundle});
    ASSERT_EQ(answer(*first), "holding") << first->output();
    const auto asks = [&] {
        const std::string out = first->output();
        size_t count = 0;
        for (size_t at = out.find("come forward\n"); at != std::string::npos; at = out.find("come forward\n", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(asks(), 0u);

    auto second = start({"user", m_bundle, "--ask"});
    EXPECT_EQ(answer(*second), "another") << second->output();
    EXPECT_EQ(second->waitExit(30s), 3);
    EXPECT_NE(second->output().find("asked\n"), std::string::npos) << second->output();
    EXPECT_TRUE(testsupport::waitUntil([&] { return asks() == 1; }, 20s)) << first->output();

    auto quiet = start({"user", m_bundle});
    EXPECT_EQ(answer(*quiet), "another");
    EXPECT_EQ(quiet->waitExit(30s), 3);
    auto third = start({"user", m_bundle, "--ask"});
    EXPECT_EQ(answer(*third), "another");
    EXPECT_EQ(third->waitExit(30s), 3);
    EXPECT_TRUE(testsupport::waitUntil([&] { return asks() == 2; }, 20s)) << first->output();
    // Each ask is seen once: nothing more comes while nobody asks.
    auto settled = start({"user", m_bundle});
    EXPECT_EQ(answer(*settled), "another");
    EXPECT_EQ(settled->waitExit(30s), 3);
    EXPECT_EQ(asks(), 2u) << first->output();

    first->signal(SIGTERM);
    ASSERT_EQ(first->waitExit(30s), 0);
    auto next = start({"user", m_bundle, "--ask"});
    EXPECT_EQ(answer(*next), "holding") << next->output();
}

// A restarted GUI that still finds the old instance attaches to it: the
// segment lives until both are gone.
TEST_F(InstanceLocks, AnAttachedSecondStartKeepsTheSegmentUntilItEnds)
{
    auto first = start({"user", m_bundle});
    ASSERT_EQ(answer(*first), "holding") << first->output();
    auto restarted = start({"user", m_bundle, "--attach"});
    ASSERT_EQ(answer(*restarted), "another") << restarted->output();
    ASSERT_TRUE(restarted->running()) << "it stays attached";

    first->signal(SIGTERM);
    ASSERT_EQ(first->waitExit(30s), 0);
    auto third = start({"user", m_bundle});
    EXPECT_EQ(answer(*third), "another") << "the attached process still holds the segment";
    restarted->signal(SIGTERM);
    ASSERT_EQ(restarted->waitExit(30s), 0);
    auto fourth = start({"user", m_bundle});
    EXPECT_EQ(answer(*fourth), "holding") << fourth->output();
}

// A killed GUI leaves nothing that blocks the next start: its per-user
// segment went with its process (nothing is left to clear), and so did its
// hold on the all-users lock.
TEST_F(InstanceLocks, AHolderKilledWithSigkillDoesNotBlockTheNextStart)
{
    for (const char* lock : {"user", "all"}) {
        auto holder = start({lock, m_bundle});
        ASSERT_EQ(answer(*holder), "holding") << holder->output();
        holder->kill(SIGKILL);
        ASSERT_FALSE(holder->running());

        auto next = start({lock, m_bundle});
        EXPECT_EQ(answer(*next), "holding") << lock << ": " << next->output();
        EXPECT_EQ(next->output().find("Attached and detached stale shared memory"), std::string::npos)
            << next->output();
        next->signal(SIGTERM);
        EXPECT_EQ(next->waitExit(30s), 0);
    }
}

// Root's holder of the all-users lock, killed with SIGKILL, keeps no other
// user out: the kernel let go of the lock with the process. Root works under
// a umask that would hide new files from everybody else.
TEST_F(InstanceLocks, AnAllUsersHolderOfAnotherUserKilledWithSigkillBlocksNobody)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start processes as another user";
    const mode_t previous = ::umask(077);
    auto holder = start({"all", m_bundle});
    ::umask(previous);
    ASSERT_EQ(answer(*holder), "holding") << holder->output();
    auto refused = start({"all", m_bundle}, kOtherUser);
    EXPECT_EQ(answer(*refused), "another") << refused->output();
    EXPECT_EQ(refused->waitExit(30s), 3);

    holder->kill(SIGKILL);
    ASSERT_FALSE(holder->running());
    auto next = start({"all", m_bundle}, kOtherUser);
    EXPECT_EQ(answer(*next), "holding") << next->output();
    auto again = start({"all", m_bundle});
    EXPECT_EQ(answer(*again), "another") << "now root is kept out: " << again->output();
}

// The shared lock folder is the set-up's (or root's first holder's) to
// make: a user who may not make it takes no lock and says why.
TEST_F(InstanceLocks, WithoutTheSharedLockFolderAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start processes as another user";
    m_dir.makeDirs("root/var/lib/ombrix");
    ::chmod(m_dir.file("root/var").c_str(), 0755);
    ::chmod(m_dir.file("root/var/lib").c_str(), 0755);
    ::chmod(m_dir.file("root/var/lib/ombrix").c_str(), 0755);
    auto theirs = start({"all", m_bundle}, kOtherUser);
    EXPECT_EQ(answer(*theirs), "another") << theirs->output();
    EXPECT_NE(theirs->output().find("Cannot create the shared lock folder"), std::string::npos) << theirs->output();

    auto mine = start({"all", m_bundle});
    ASSERT_EQ(answer(*mine), "holding") << mine->output();
    struct stat folder {};
    ASSERT_EQ(::lstat(m_dir.file("root/var/lib/ombrix/locks").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 02770u);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_gid, testsupport::kTestClientGid);
}

// Another user locks the lock's folder, or its file, with flock(1) and
// keeps the command running: neither can be opened by a program that is
// not of the product's group, so the user holds nothing, and the
// product's starts of every user take the lock in turn.
TEST_F(InstanceLocks, APlainUsersFlockKeepsNobodyOut)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start processes as another user";
    // The folder as the set-up leaves it: made by root's first holder.
    auto first = start({"all", m_bundle});
    ASSERT_EQ(answer(*first), "holding") << first->output();
    first->signal(SIGTERM);
    ASSERT_EQ(first->waitExit(30s), 0);

    const std::string folder = m_dir.file("root/var/lib/ombrix/locks");
    for (const std::string& target : {folder, folder + "/update.lock"}) {
        SCOPED_TRACE(target);
        const std::string id = std::to_string(kOtherUser);
        Child flock({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "/usr/bin/flock",
                     "-x", target, "-c", "echo locked; exec sleep 60"},
                    {}, m_dir.file("flock.out"));
        // It ends at once, or says it holds the lock.
        testsupport::waitUntil([&] { return flock.output().find("locked\n") != std::string::npos || !flock.running(); },
                               30s);
        EXPECT_EQ(flock.output().find("locked\n"), std::string::npos) << "the plain user holds " << target;
        EXPECT_NE(flock.waitExit(30s), 0) << flock.output();
        auto theirs = start({"all", m_bundle}, kOtherUser);
        EXPECT_EQ(answer(*theirs), "holding") << theirs->output();
        auto mine = start({"all", m_bundle});
        EXPECT_EQ(answer(*mine), "another") << mine->output();
        EXPECT_EQ(mine->waitExit(30s), 3);
        theirs->signal(SIGTERM);
        EXPECT_EQ(theirs->waitExit(30s), 0);
    }
}

TEST_F(InstanceLocks, KeysAreSha256OfTheTextsTheSystemShaSumComputes)
{
    const std::string deviceId = this->deviceId();

    auto user = start({"user", m_bundle});
    ASSERT_EQ(answer(*user), "holding") << user->output();
    auto all = start({"all", m_bundle});
    ASSERT_EQ(answer(*all), "holding") << all->output();
    EXPECT_EQ(keyLogged(*user), sha256sum(m_bundle + deviceId + std::to_string(::getuid()))) << user->output();
    EXPECT_EQ(keyLogged(*all), sha256sum(m_bundle + deviceId + "glall")) << all->output();
    EXPECT_NE(keyLogged(*user), keyLogged(*all));

    if (::getuid() == 0) {
        auto other = start({"user", m_bundle}, kOtherUser);
        ASSERT_EQ(answer(*other), "holding") << other->output();
        EXPECT_EQ(keyLogged(*other), sha256sum(m_bundle + deviceId + std::to_string(kOtherUser))) << other->output();
    }
}

// Two users of one machine: each has a GUI of its own, only one holds the
// update machinery, and no user can take another's per-user lock first.
TEST_F(InstanceLocks, AnotherUserGetsItsOwnLockButNotTheAllUsersOne)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start processes as another user";
    auto mine = start({"user", m_bundle});
    ASSERT_EQ(answer(*mine), "holding") << mine->output();
    auto mineAll = start({"all", m_bundle});
    ASSERT_EQ(answer(*mineAll), "holding") << mineAll->output();

    auto theirs = start({"user", m_bundle}, kOtherUser);
    EXPECT_EQ(answer(*theirs), "holding") << theirs->output();
    auto theirsAll = start({"all", m_bundle}, kOtherUser);
    EXPECT_EQ(answer(*theirsAll), "another") << theirsAll->output();
    EXPECT_EQ(theirsAll->waitExit(30s), 3);

    // Once this user lets go, the other one gets the all-users lock.
    mineAll->signal(SIGTERM);
    ASSERT_EQ(mineAll->waitExit(30s), 0);
    auto theirsAllAgain = start({"all", m_bundle}, kOtherUser);
    EXPECT_EQ(answer(*theirsAllAgain), "holding") << theirsAllAgain->output();
}

TEST_F(InstanceLocks, AnotherUserCannotTakeThisUsersLockFirst)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start processes as another user";
    // Learn this user's key, then let go.
    auto probe = start({"user", m_bundle});
    ASSERT_EQ(answer(*probe), "holding") << probe->output();
    const std::string key = keyLogged(*probe);
    ASSERT_EQ(key.size(), 64u);
    probe->signal(SIGTERM);
    ASSERT_EQ(probe->waitExit(30s), 0);

    // The other user creates the segment the key names in the shared
    // temporary folder before this user's GUI starts.
    auto squatter = start({"squat", key}, kOtherUser);
    ASSERT_TRUE(squatter->waitForLine("squatting")) << squatter->output();
    auto gui = start({"user", m_bundle});
    EXPECT_EQ(answer(*gui), "holding") << gui->output();
}

// Another user makes segments open to all at the numbers a key file of
// this user's would give (ftok keeps 16 bits of an inode, which anyone may
// guess, and a byte of the program's choice, which the squatter covers
// whole) and leaves. This user's GUI still starts, its second start still
// meets the first, and the other user's segments never hear of the asks.
TEST_F(InstanceLocks, AnotherUsersSegmentOpenToAllDoesNotStandInForThisUsersGui)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // The user (not root, who could remove any segment) and its key file,
    // where an earlier start left it.
    const uid_t user = kThirdUser;
    const std::string key = sha256sum(m_bundle + deviceId() + std::to_string(user));
    envFor(user);
    const std::string folder = m_dir.makeDirs("root/run-" + std::to_string(user) + "/ombrix");
    const std::string keyFile = folder + "/instance-" + key;
    ASSERT_TRUE(testsupport::writeFile(keyFile, ""));
    for (const std::string& path : {folder, keyFile})
        ASSERT_EQ(::chown(path.c_str(), user, user), 0);
    ::chmod(folder.c_str(), 0700);
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    std::vector<int> squatted;
    int made[2];
    ASSERT_EQ(::pipe(made), 0);
    const int squatter = testsupport::runAsUser(kOtherUser, [&] {
        for (unsigned project = 0; project < 256; ++project) {
            const key_t number = static_cast<key_t>((project << 24) | ((info.st_dev & 0xff) << 16)
                                                    | (info.st_ino & 0xffff));
            const int id = ::shmget(number, 1, 0666 | IPC_CREAT | IPC_EXCL);
            if (id >= 0 && ::write(made[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id))
                return 1;
        }
        return 0;
    });
    ::close(made[1]);
    ASSERT_EQ(squatter, 0);
    for (int id = 0; ::read(made[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id);)
        squatted.push_back(id);
    ::close(made[0]);
    ASSERT_FALSE(squatted.empty());
    const std::unique_ptr<std::vector<int>, void (*)(std::vector<int>*)> removeSegments(
        &squatted, [](std::vector<int>* ids) {
            for (const int id : *ids)
                ::shmctl(id, IPC_RMID, nullptr);
        });

    auto gui = start({"user", m_bundle}, user);
    ASSERT_EQ(answer(*gui), "holding") << gui->output();
    auto second = start({"user", m_bundle, "--ask"}, user);
    EXPECT_EQ(answer(*second), "another") << second->output();
    EXPECT_EQ(second->waitExit(30s), 3);
    EXPECT_NE(second->output().find("asked\n"), std::string::npos) << second->output();
    EXPECT_TRUE(gui->waitForOutput("come forward\n")) << gui->output();
    for (const int id : squatted) {
        void* byte = ::shmat(id, nullptr, SHM_RDONLY);
        ASSERT_NE(byte, reinterpret_cast<void*>(-1));
        EXPECT_EQ(*static_cast<volatile unsigned char*>(byte), 0) << "the other user's segment " << id << " was asked";
        ::shmdt(byte);
    }
}

// The lock folder as an earlier set-up left it, open to all: one user puts
// something under the name the lock file has (each kind in turn) and
// leaves. Root's first holder sets that folder aside with what was left in
// it; then the other users, root and not, take the lock in turn, one at a
// time, and nobody is told of an error.
TEST_F(InstanceLocks, NothingAnotherUserLeftInAnEarlierOpenFolderBlocksTheLock)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    const std::string name = "update.lock";
    const std::string parent = m_dir.makeDirs("root/var/lib/ombrix");
    for (const char* folder : {"root/var", "root/var/lib", "root/var/lib/ombrix"})
        ::chmod(m_dir.file(folder).c_str(), 0755);
    const std::string folder = parent + "/locks";
    const struct {
        const char* kind;
        std::function<bool()> plant; // in the folder, as the planting user
    } rows[] = {
        {"FIFO", [&] { return ::mkfifo(name.c_str(), 0600) == 0; }},
        {"folder", [&] { return ::mkdir(name.c_str(), 0700) == 0; }},
        {"socket",
         [&] {
             const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             name.copy(address.sun_path, sizeof address.sun_path - 1);
             return ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         }},
        {"link", [&] { return ::symlink("/dev/zero", name.c_str()) == 0; }},
        {"file closed to others", [&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        for (const auto& entry : std::filesystem::directory_iterator(parent))
            std::filesystem::remove_all(entry.path());
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
        ASSERT_EQ(testsupport::runAsUser(kOtherUser, [&] { return ::chdir(folder.c_str()) == 0 && row.plant() ? 0 : 1; }),
                  0);
        auto mine = start({"all", m_bundle});
        EXPECT_EQ(answer(*mine), "holding") << mine->output();
        auto theirs = start({"all", m_bundle}, kThirdUser);
        EXPECT_EQ(answer(*theirs), "another") << theirs->output();
        EXPECT_EQ(theirs->waitExit(30s), 3);
        mine->signal(SIGTERM);
        EXPECT_EQ(mine->waitExit(30s), 0);
        auto theirsAgain = start({"all", m_bundle}, kThirdUser);
        EXPECT_EQ(answer(*theirsAgain), "holding") << theirsAgain->output();
        EXPECT_NE(mine->output().find("Set the earlier shared lock folder aside"), std::string::npos)
            << mine->output();
        for (const auto* probe : {mine.get(), theirs.get(), theirsAgain.get()})
            EXPECT_EQ(probe->output().find("SharedLock: "), std::string::npos) << "an error: " << probe->output();
        for (const auto* probe : {theirs.get(), theirsAgain.get()})
            EXPECT_EQ(probe->output().find("ensureSharedLockFolder"), std::string::npos) << probe->output();
        theirsAgain->signal(SIGTERM);
        EXPECT_EQ(theirsAgain->waitExit(30s), 0);
    }
}

// Another user, not of the product's group, tries to remove, move or
// replace what is locked while root holds it: nothing changes, and the
// lock keeps its one holder for the starts of every user.
TEST_F(InstanceLocks, OneHolderAtATimeThroughAnotherUsersRemovalAttempt)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    auto mine = start({"all", m_bundle});
    ASSERT_EQ(answer(*mine), "holding") << mine->output();
    const std::string folder = m_dir.file("root/var/lib/ombrix/locks");
    const int tried = testsupport::runAsUser(kOtherUser, [&] {
        const std::string file = folder + "/update.lock";
        if (::unlink(file.c_str()) == 0 || ::rename(file.c_str(), (folder + "/gone").c_str()) == 0)
            return 10;
        if (::rename(folder.c_str(), (folder + ".gone").c_str()) == 0 || ::rmdir(folder.c_str()) == 0)
            return 11;
        if (::mkdir((folder + "/theirs").c_str(), 0777) == 0)
            return 12;
        return 0;
    });
    EXPECT_EQ(tried, 0) << "10: the lock file changed, 11: the folder moved, 12: the user wrote in it";
    for (uid_t uid : {kOtherUser, ::getuid()}) {
        auto second = start({"all", m_bundle}, uid);
        EXPECT_EQ(answer(*second), "another") << "a second holder: " << second->output();
        EXPECT_EQ(second->waitExit(30s), 3);
    }
}

} // namespace
