#include "common/VELProcessInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child started with exactly the argument vector and environment given,
// killed and reaped when the fixture ends (also when a test fails).
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> env, uid_t runAs = static_cast<uid_t>(-1))
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // A group of its own, so stop() also ends the shell's sleep, which
            // would otherwise hold the test's output open until it ends.
            ::setpgid(0, 0);
            if (runAs != static_cast<uid_t>(-1) && (::setresgid(runAs, runAs, runAs) != 0 ||
                                                    ::setresuid(runAs, runAs, runAs) != 0))
                ::_exit(126);
            std::vector<char*> a, e;
            for (auto& s : argv)
                a.push_back(s.data());
            for (auto& s : env)
                e.push_back(s.data());
            a.push_back(nullptr);
            e.push_back(nullptr);
            ::execve(a[0], a.data(), e.data());
            ::_exit(127);
        }
        // The close-on-exec pipe reports EOF once the child has exec'd.
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    ~Child() { stop(); }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

std::string realPath(const char* path)
{
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? resolved : "";
}

// The shell stays the process (it waits for sleep), so its argument vector
// is the one we passed, including the empty argument.
const std::vector<std::string> kArgv{"/bin/sh", "-c", "sleep 30; :", "", "last"};

TEST(VELProcessInfo, StartsEmptyWithTheCallersRealUser)
{
    VELProcessInfo info;
    EXPECT_EQ(info.pid, 0);
    EXPECT_EQ(info.uid, static_cast<uint32_t>(::getuid()));
    EXPECT_TRUE(info.path.empty());
    EXPECT_TRUE(info.arguments.empty());
    EXPECT_TRUE(info.environment.empty());
    EXPECT_EQ(info.error, 0);
}

TEST(VELProcessInfo, ResolvesPathArgumentsEnvironmentAndUser)
{
    Child child(kArgv, {"A=b=c", "EMPTY=", "NOEQUALS", "K=first", "K=second", "=nameless"});
    ASSERT_GT(child.pid(), 0);
    VELProcessInfo info;
    info.error = EPERM; // a success resets it
    info.arguments = {"stale"};
    ASSERT_TRUE(resolveProcessInfo(info, child.pid()));
    EXPECT_EQ(info.pid, child.pid());
    EXPECT_EQ(info.path, realPath("/bin/sh"));
    EXPECT_EQ(info.arguments, kArgv);
    const std::map<std::string, std::string> expected{{"A", "b=c"}, {"EMPTY", ""}, {"K", "second"}, {"", "nameless"}};
    EXPECT_EQ(info.environment, expected);
    EXPECT_EQ(info.uid, static_cast<uint32_t>(::geteuid()));
    EXPECT_EQ(info.error, 0);
}

TEST(VELProcessInfo, TakesTheEffectiveUserOfAnotherUsersProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    const uid_t nobody = 65534;
    Child child(kArgv, {"X=1"}, nobody);
    ASSERT_GT(child.pid(), 0);
    VELProcessInfo info;
    ASSERT_TRUE(resolveProcessInfo(info, child.pid()));
    EXPECT_EQ(info.uid, nobody);
}

TEST(VELProcessInfo, ProcessThatHasGoneGivesFalseWithTheErrno)
{
    struct Row {
        const char* name;
        bool reap;
    } rows[] = {{"exited and reaped", true}, {"exited, not yet reaped", false}};
    for (const auto& row : rows) {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(0);
        ASSERT_GT(pid, 0);
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, pid, &info, WEXITED | (row.reap ? 0 : WNOWAIT)), 0);
        VELProcessInfo result;
        EXPECT_FALSE(resolveProcessInfo(result, pid)) << row.name;
        EXPECT_EQ(result.error, ENOENT) << row.name;
        EXPECT_EQ(result.pid, 0) << row.name;
        if (!row.reap)
            ::waitpid(pid, nullptr, 0);
    }
}

TEST(VELProcessInfo, InvalidProcessIdsResolveNothing)
{
    for (pid_t pid : {0, -1}) {
        VELProcessInfo info;
        EXPECT_FALSE(resolveProcessInfo(info, pid)) << pid;
        EXPECT_NE(info.error, 0) << pid;
    }
}

} // namespace
