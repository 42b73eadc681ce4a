// The single-instance locks between real GUI-start processes (the probe):
// one GUI per user, one holder of the update machinery per machine, a
// crashed or killed holder that blocks nothing (whichever user it ran as),
// and the key texts against sha256sum.
#include "common/SettingsSecrets.h"
#include "common/VELMachineGuid.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::Child;

constexpr uid_t kOtherUser = 65534; // nobody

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

    std::unique_ptr<Child> start(const std::vector<std::string>& args, uid_t uid = ::getuid())
    {
        std::vector<std::string> argv;
        if (uid != ::getuid()) {
            const std::string id = std::to_string(uid);
            argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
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
    // first GUI and the next start gets the lock. (Whether at its first
    // create is not checked: the system's segment numbers are 16 bits of an
    // inode, and a crashed segment of any test on this machine may carry
    // the new key file's number, which that start then clears first.)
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

// The per-user segment of a killed GUI is cleared by the next start; the
// all-users lock went with its holder and leaves nothing to clear.
TEST_F(InstanceLocks, AHolderKilledWithSigkillDoesNotBlockTheNextStart)
{
    for (const auto& [lock, cleared] : {std::pair<const char*, bool>{"user", true}, {"all", false}}) {
        auto holder = start({lock, m_bundle});
        ASSERT_EQ(answer(*holder), "holding") << holder->output();
        holder->kill(SIGKILL);
        ASSERT_FALSE(holder->running());

        auto next = start({lock, m_bundle});
        EXPECT_EQ(answer(*next), "holding") << lock << ": " << next->output();
        EXPECT_EQ(next->output().find("Attached and detached stale shared memory, try create new") != std::string::npos,
                  cleared)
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
    EXPECT_EQ(folder.st_mode & 07777, 01777u);
    EXPECT_EQ(folder.st_uid, 0u);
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

// A segment of another user that carries the number the system derives
// from this user's key file (made here on purpose, as a local user could, or
// met by chance) does not keep this user's GUI from starting.
TEST_F(InstanceLocks, AnotherUsersSegmentWithThisUsersNumberDoesNotBlock)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start processes as another user";
    const std::string key = sha256sum(m_bundle + deviceId() + std::to_string(kOtherUser));
    envFor(kOtherUser);
    const std::string folder = m_dir.makeDirs("root/run-" + std::to_string(kOtherUser) + "/ombrix");
    const std::string keyFile = folder + "/instance-" + key;
    ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    ::chmod(folder.c_str(), 0700);
    // The number ftok gives the key file, with the project byte Qt uses. The
    // machine may hold a segment with that number already (ftok keeps only
    // part of the inode); then the file is moved aside so the next one gets
    // another inode.
    int squatted = -1;
    for (int attempt = 0; attempt < 16 && squatted < 0; ++attempt) {
        if (attempt > 0) {
            ASSERT_EQ(::rename(keyFile.c_str(), (keyFile + ".aside" + std::to_string(attempt)).c_str()), 0);
        }
        ASSERT_TRUE(testsupport::writeFile(keyFile, ""));
        ASSERT_EQ(::chown(keyFile.c_str(), kOtherUser, kOtherUser), 0);
        struct stat info {};
        ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
        const key_t number = static_cast<key_t>((static_cast<unsigned>('Q') << 24) | ((info.st_dev & 0xff) << 16)
                                                | (info.st_ino & 0xffff));
        squatted = ::shmget(number, 1, 0600 | IPC_CREAT | IPC_EXCL);
    }
    ASSERT_GE(squatted, 0) << "every number tried is in use already";
    const std::unique_ptr<int, void (*)(int*)> removeSegment(&squatted, [](int* id) { ::shmctl(*id, IPC_RMID, nullptr); });

    auto gui = start({"user", m_bundle}, kOtherUser);
    EXPECT_EQ(answer(*gui), "holding") << gui->output();
    EXPECT_NE(gui->output().find("Segment number taken by another user, new key file"), std::string::npos)
        << gui->output();
    // A second start of that user still meets the first.
    auto second = start({"user", m_bundle}, kOtherUser);
    EXPECT_EQ(answer(*second), "another") << second->output();
}

} // namespace
