// What a set-group-ID process of ours starts holds the user's group, not
// the one the process holds: a program started detached for the user (a
// browser for a link) and a child with pipes (a tool). The test makes the
// state the kernel gives a set-group-ID program in a child of its own: the
// real group stays, the effective and saved ones become another (root may
// set them so).
#include "platform/process/ChildProcess.h"
#include "platform/process/DetachedLaunch.h"
#include "platform/process/SetIdProcess.h"
#include "platform/process/ToolRun.h"

#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr gid_t kHeldGroup = 47113;

// Runs `launch` in a child that holds kHeldGroup as a set-group-ID program
// does; the child's exit code is the launch's result (100: the child was not
// in the state, 101: it did not see itself as set-id).
int launchHoldingTheGroup(const std::function<int()>& launch)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(::getgid(), kHeldGroup, kHeldGroup) != 0)
            ::_exit(100);
        if (!OM::isSetIdProcess())
            ::_exit(101);
        ::_exit(launch());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The "Gid:" line of the status of the process that ran the recorder:
// real, effective, saved and file-system group, tab-separated.
std::string expectedGidLine()
{
    const std::string own = std::to_string(::getgid());
    return "Gid:\t" + own + "\t" + own + "\t" + own + "\t" + own + "\n";
}

class SetIdChildren : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root may give a process another effective group";
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("record-gid"),
                                           "#!/bin/sh\ngrep '^Gid:' /proc/self/status > \"$1\"\n"));
        ASSERT_EQ(::chmod(m_dir.file("record-gid").c_str(), 0755), 0);
    }
    std::string recorded(const std::string& name) const { return testsupport::readFile(m_dir.file(name)); }

    testsupport::TempDir m_dir{"omvpn-setid-children"};
};

TEST_F(SetIdChildren, ProgramsStartWithTheUsersGroup)
{
    const std::string recorder = m_dir.file("record-gid");
    const std::string folder = m_dir.path();
    struct Row {
        const char* name;
        std::function<int(const std::string& record)> launch;
    };
    const Row rows[] = {
        // Found by its name in PATH, as xdg-open is.
        {"detached", [&](const std::string& record) {
             ::setenv("PATH", (folder + ":/usr/bin:/bin").c_str(), 1);
             return OM::launchDetached("record-gid", {record});
         }},
        {"tool", [&](const std::string& record) {
             const OM::ToolResult ran = OM::runTool(recorder, {record});
             return ran.ok() ? 0 : 1;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string record = m_dir.file(std::string(row.name) + ".gid");
        EXPECT_EQ(launchHoldingTheGroup([&] { return row.launch(record); }), 0);
        // A detached program writes on its own time.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !recorded(std::string(row.name) + ".gid").empty(); }, 20s));
        EXPECT_EQ(recorded(std::string(row.name) + ".gid"), expectedGidLine());
    }
}

TEST_F(SetIdChildren, AProgramThatIsNotThereIsReported)
{
    EXPECT_EQ(OM::launchDetached(m_dir.file("missing"), {}), ENOENT);
    {
        testsupport::ScopedEnv path("PATH", m_dir.path());
        EXPECT_EQ(OM::launchDetached("missing", {}), ENOENT);
    }
    // A folder of PATH named relatively is not searched (the recorder lies
    // in the working folder of the child that looks).
    EXPECT_EQ(launchHoldingTheGroup([&] {
                  if (::chdir(m_dir.path().c_str()) != 0)
                      return 102;
                  ::setenv("PATH", ".", 1);
                  return OM::launchDetached("record-gid", {m_dir.file("relative.gid")});
              }),
              ENOENT);
    EXPECT_EQ(OM::launchDetached(m_dir.file("record-gid"), {m_dir.file("absolute.gid")}), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorded("absolute.gid").empty(); }, 20s));
    EXPECT_FALSE(OM::isSetIdProcess());
}

} // namespace
