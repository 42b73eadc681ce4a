#include "common/VELCodeSignature.h"
#include "platform/process/PinnedProcess.h"
#include "platform/process/ProcFs.h"
#include "platform/codesign/tests/CodesignFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <linux/sched.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace OM::Test;

// A child that connects to our socket (optionally as another user, or then
// replacing itself with another program) and stays until killed.
class ConnectedChild {
public:
    ConnectedChild(const std::string& socketPath, uid_t runAs, const char* execAfterConnect)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            if (runAs != static_cast<uid_t>(-1) && (::setresgid(runAs, runAs, runAs) != 0 ||
                                                    ::setresuid(runAs, runAs, runAs) != 0))
                ::_exit(126);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(125);
            if (execAfterConnect)
                ::execl(execAfterConnect, execAfterConnect, "30", static_cast<char*>(nullptr));
            ::pause();
            ::_exit(0);
        }
    }
    ~ConnectedChild() { stop(); }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

class PinnedProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_dir.file("s");
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", m_path.c_str());
        ASSERT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::chmod(m_path.c_str(), 0777);
        ::chmod(m_dir.path().c_str(), 0755);
        ASSERT_EQ(::listen(m_listen, 4), 0);
    }
    void TearDown() override
    {
        if (m_accepted >= 0)
            ::close(m_accepted);
        ::close(m_listen);
    }
    // Accepts the next connection, waiting at most 10 s.
    int acceptOne()
    {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return -1;
        m_accepted = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        return m_accepted;
    }

    TempDir m_dir;
    std::string m_path;
    int m_listen = -1;
    int m_accepted = -1;
};

std::string realPath(const char* path)
{
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? resolved : "";
}

TEST_F(PinnedProcessTest, PinsTheConnectingProcessWithItsSocketCredentials)
{
    const bool root = ::geteuid() == 0;
    const uid_t runAs = root ? 65534 : static_cast<uid_t>(-1);
    ConnectedChild child(m_path, runAs, nullptr);
    const int fd = acceptOne();
    ASSERT_GE(fd, 0);
    int error = 0;
    OM::PinnedProcess pin = OM::PinnedProcess::fromSocketPeer(fd, error);
    ASSERT_TRUE(pin.isValid()) << error;
    EXPECT_EQ(pin.pid(), child.pid());
    EXPECT_EQ(pin.uid(), root ? runAs : ::geteuid());
    EXPECT_TRUE(pin.isAlive());
    std::string path;
    const int exe = pin.openExecutable(path, error);
    ASSERT_GE(exe, 0) << error;
    ::close(exe);
    EXPECT_EQ(path, realPath("/proc/self/exe"));
}

// Once the pinned process has gone, nothing more is learned through the pin,
// even though its pid may already belong to another process.
TEST_F(PinnedProcessTest, GonePeerCannotBeLookedUpAgain)
{
    ConnectedChild child(m_path, static_cast<uid_t>(-1), nullptr);
    const int fd = acceptOne();
    ASSERT_GE(fd, 0);
    int error = 0;
    OM::PinnedProcess pin = OM::PinnedProcess::fromSocketPeer(fd, error);
    ASSERT_TRUE(pin.isValid()) << error;
    child.stop();
    EXPECT_FALSE(pin.isAlive());
    std::string path;
    EXPECT_EQ(pin.openExecutable(path, error), -1);
    EXPECT_EQ(error, ESRCH);
    EXPECT_TRUE(path.empty());
    EXPECT_FALSE(checkSignatureWithProcess(&pin, "anchor trusted"));
}

// The pin follows the process, not the file it started from: after an exec
// the executable opened through the pin is the new program.
TEST_F(PinnedProcessTest, OpensTheProgramThePeerRunsNow)
{
    ConnectedChild child(m_path, static_cast<uid_t>(-1), "/bin/sleep");
    const int fd = acceptOne();
    ASSERT_GE(fd, 0);
    int error = 0;
    OM::PinnedProcess pin = OM::PinnedProcess::fromSocketPeer(fd, error);
    ASSERT_TRUE(pin.isValid()) << error;
    const std::string sleep = realPath("/bin/sleep");
    std::string path;
    for (int i = 0; i < 2000 && path != sleep; ++i) { // 20 s: a loaded machine may be slow to exec
        const int exe = pin.openExecutable(path, error);
        if (exe >= 0)
            ::close(exe);
        ::usleep(10000);
    }
    EXPECT_EQ(path, sleep);
}

} // namespace

namespace {

// Another user's process is alive to an observer that may not signal it:
// liveness must not depend on permission to send it a signal.
TEST(PinnedProcessLiveness, AnotherUsersProcessIsAliveUntilItExits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to observe as another user";
    const pid_t target = ::fork();
    if (target == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(target, 0);
    int report[2], proceed[2]; // observer → parent, parent → observer
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(proceed), 0);
    const pid_t observer = ::fork();
    if (observer == 0) {
        // As nobody: pin the root-owned target, report, then wait for its end.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(126);
        int error = 0;
        OM::PinnedProcess pin = OM::PinnedProcess::fromPid(target, error);
        const char alive = pin.isValid() && pin.isAlive() ? 'y' : 'n';
        if (::write(report[1], &alive, 1) != 1)
            ::_exit(125);
        pollfd gone{proceed[0], POLLIN, 0};
        ::poll(&gone, 1, 60000); // the parent writes once the target has exited
        ::_exit(pin.isAlive() ? 1 : 0);
    }
    ASSERT_GT(observer, 0);
    char seen = 0;
    ASSERT_EQ(::read(report[0], &seen, 1), 1);
    EXPECT_EQ(seen, 'y');
    ::kill(target, SIGKILL);
    ::waitpid(target, nullptr, 0);
    const char done = 'x';
    ASSERT_EQ(::write(proceed[1], &done, 1), 1);
    int status = 0;
    ::waitpid(observer, &status, 0);
    for (int fd : {report[0], report[1], proceed[0], proceed[1]})
        ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the observer still took the exited process for alive";
}

} // namespace

namespace {

// The pin by pid, the only one older kernels allow, checks that the pinned
// process started before the connection existed: a process that started
// afterwards can only hold the pid by reuse.
TEST_F(PinnedProcessTest, PinByPidRefusesAProcessYoungerThanTheConnection)
{
    ConnectedChild child(m_path, static_cast<uid_t>(-1), nullptr);
    const int fd = acceptOne();
    ASSERT_GE(fd, 0);
    struct Row {
        const char* name;
        int64_t connectedAtNs;
        bool pinned;
    };
    const Row rows[] = {
        {"connection seen after the process started", OM::PinnedProcess::bootTimeNs(), true},
        {"connection seen before the process started", 1, false},
    };
    for (const Row& row : rows) {
        OM::PinnedProcess::PeerOptions options;
        options.kernelPidfd = false;
        options.connectedAtNs = row.connectedAtNs;
        int error = 0;
        OM::PinnedProcess pin = OM::PinnedProcess::fromSocketPeer(fd, options, error);
        EXPECT_EQ(pin.isValid(), row.pinned) << row.name;
        if (row.pinned) {
            EXPECT_EQ(pin.pid(), child.pid()) << row.name;
            EXPECT_GT(pin.startTicks(), 0u) << row.name;
        } else {
            EXPECT_EQ(error, ESRCH) << row.name;
        }
    }
}

// clone3 with a chosen pid (set_tid), so a test can hand a dead peer's pid
// to a new process; 0 in the child, the pid in the parent, -1 on failure.
pid_t forkWithPid(pid_t pid)
{
    struct clone_args args {};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(&pid);
    args.set_tid_size = 1;
    return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof(args)));
}

// Runs in a fresh pid namespace (with its own /proc), where the test may
// give a pid of its choice to a new process. Writes "<row> <verdict>" lines.
void recycledPidScenario(int report, pid_t testPid)
{
    auto say = [report](const std::string& line) {
        const std::string text = line + "\n";
        if (::write(report, text.data(), text.size()) < 0)
            ::_exit(3);
    };
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ::_exit(2);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract names are shared by every process of the network namespace,
    // whatever its pid namespace: the test's own pid keeps this one apart
    // from another run's.
    const std::string name = std::string(1, '\0') + "omvpn-recycled-pid-test-" + std::to_string(testPid);
    std::memcpy(address.sun_path, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0)
        ::_exit(2);
    int go[2];
    if (::pipe(go) != 0)
        ::_exit(2);
    const pid_t peer = ::fork();
    if (peer == 0) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0)
            ::_exit(1);
        char c;
        (void)!::read(go[0], &c, 1);  // until the test lets it go
        ::_exit(0);
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int64_t connectedAt = OM::PinnedProcess::bootTimeNs();
    auto verdict = [&](const char* row, bool kernelPidfd, int64_t seenAt) {
        OM::PinnedProcess::PeerOptions options;
        options.kernelPidfd = kernelPidfd;
        options.connectedAtNs = seenAt;
        int error = 0;
        OM::PinnedProcess pin = OM::PinnedProcess::fromSocketPeer(fd, options, error);
        say(std::string(row) + (pin.isValid() ? " pinned" : " refused"));
        return pin;
    };
    OM::PinnedProcess genuine = verdict("genuine", false, connectedAt);

    // The peer ends; its pid goes to a new process of the same user.
    (void)!::write(go[1], "x", 1);
    ::waitpid(peer, nullptr, 0);
    auto takeOver = [&](uid_t runAs) {
        const pid_t taker = forkWithPid(peer);
        if (taker == 0) {
            if (runAs != ::getuid() && (::setresgid(runAs, runAs, runAs) != 0 || ::setresuid(runAs, runAs, runAs) != 0))
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        return taker;
    };
    // Start times count in clock ticks, so a process started within the
    // connection's own tick cannot be told from one started before it. A pid
    // really recycled takes far longer than a tick to come round; here, where
    // the pid is handed over at once, the newcomer waits for the next tick.
    const int64_t tickNs = 1000000000LL / ::sysconf(_SC_CLK_TCK);
    while (OM::PinnedProcess::bootTimeNs() / tickNs <= connectedAt / tickNs)
        ::usleep(1000);
    pid_t taker = takeOver(::getuid());
    if (taker != peer) {
        say("no-set-tid");
        ::_exit(0);
    }
    verdict("recycled-same-user", false, connectedAt);
    verdict("recycled-same-user-default", true, connectedAt);
    int error = 0;
    OM::PinnedProcess byPid = OM::PinnedProcess::fromPid(peer, error);
    say(std::string("same-process ") + (genuine.isSameProcess(byPid) ? "yes" : "no"));
    ::kill(taker, SIGKILL);
    ::waitpid(taker, nullptr, 0);

    // Another user takes the pid; even a connection time that would let
    // the newcomer pass leaves the user to refuse it.
    taker = takeOver(65534);
    const int64_t afterTakeOver = OM::PinnedProcess::bootTimeNs();
    // Wait (bounded, 20 s: a loaded machine may be slow to run it) until
    // the newcomer runs as that user.
    for (int i = 0; i < 10000; ++i) {
        uint32_t uid = 0;
        if (OM::ProcFs::readEffectiveUid(taker, uid) == 0 && uid == 65534)
            break;
        ::usleep(2000);
    }
    verdict("recycled-other-user", false, afterTakeOver);
    ::kill(taker, SIGKILL);
    ::waitpid(taker, nullptr, 0);
    ::_exit(0);
}

TEST(PinnedProcessRecycledPid, PinByPidRefusesTheProcessThatTookOverThePeersPid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a pid namespace";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t testPid = ::getpid();
    const pid_t outer = ::fork();
    if (outer == 0) {
        ::close(report[0]);
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            ::_exit(4);
        const pid_t init = ::fork();  // pid 1 of the new namespace
        if (init == 0)
            recycledPidScenario(report[1], testPid);
        int status = 0;
        ::waitpid(init, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
    }
    ::close(report[1]);
    std::string lines;
    char chunk[256];
    for (;;) {
        pollfd p{report[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t n = ::read(report[0], chunk, sizeof(chunk));
        if (n <= 0)
            break;
        lines.append(chunk, static_cast<size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(outer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << lines;
    if (lines.find("no-set-tid") != std::string::npos)
        GTEST_SKIP() << "the kernel cannot give a chosen pid";
    EXPECT_EQ(lines,
              "genuine pinned\n"
              "recycled-same-user refused\n"
              "recycled-same-user-default refused\n"
              "same-process no\n"
              "recycled-other-user refused\n");
}

} // namespace
