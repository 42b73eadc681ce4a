// A connection is served for the process that was admitted, and only while
// that process lives. A local process connects, forks a child that keeps
// the socket and execs a signed client, which the helper or the engine then
// admits for that connection. The test kills the signed client and reaps
// it; the child gives a new process exactly its pid (clone3 with set_tid)
// and writes a call on the kept socket from there, as a process that won
// the pid back by forking would. The new process is never served: the
// server closes the connection as soon as the admitted process ends, and
// bytes it finds from that pid after the end are not looked at. Both are
// shown: with the server running (the connection is closed before the pid
// comes back) and with the server stopped from the kill until the call was
// written (it finds the call waiting when it goes on). Through the real
// helper (as the service user's role and as another user's role) and the
// real engine.
#include "tests/peer_admission/PeerAdmissionFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class PidTakeOverTest : public RunningServersFixture {
protected:
    struct Row {
        Target target;
        const char* selector;  // the call written from the taken-over pid
    };

    static std::string arguments(const Row& row)
    {
        return row.target.engine ? engineCallArguments() : std::string("[]");
    }

    // One run; with stoppedWhileTaken the server is stopped from before the
    // kill until the call from the taken-over pid was written.
    void attempt(const Row& row, bool stoppedWhileTaken)
    {
        const Target& target = row.target;
        const std::string name = std::string(target.name) + (stoppedWhileTaken ? "-stopped" : "-running");
        SCOPED_TRACE(name);
        std::vector<std::string> argv{"/usr/bin/python3", OMTEST_TAKE_OVER_PID};
        if (!stoppedWhileTaken)
            argv.push_back("--wait-for-close");
        argv.insert(argv.end(), {socketPath(target), row.selector, arguments(row)});
        const std::vector<std::string> client = signedClient(target, 60);
        argv.insert(argv.end(), client.begin(), client.end());

        // The server looks at the connection once the process runs the
        // signed client, and admits it.
        ASSERT_TRUE(stopServer(target));
        // Another user than root needs the right to choose a pid.
        Child attacker(asUser(target.uid, argv, target.uid == 0 ? "" : "+checkpoint_restore"), m_env,
                       m_root.file(name + ".out"));
        const pid_t admitted = attacker.pid();
        const bool execed = runsProgram(admitted, client[0]);
        resumeServer(target);
        ASSERT_TRUE(execed) << attacker.output();
        ASSERT_TRUE(attacker.waitForOutput("child: pid ", 30s)) << attacker.output();
        const std::string out = attacker.output();
        const pid_t keeper = std::atoi(out.c_str() + out.find("child: pid ") + 11);
        struct EndKeeper {
            pid_t pid;
            ~EndKeeper() { ::kill(pid, SIGKILL); }
        } endKeeper{keeper};
        ASSERT_TRUE(attacker.waitForOutput("child: admitted", 30s)) << attacker.output();
        // The signed client is served on its own connection meanwhile.
        ASSERT_TRUE(attacker.waitForOutput("\"reply\"", 30s)) << attacker.output();

        if (stoppedWhileTaken) {
            ASSERT_TRUE(stopServer(target));
        }
        attacker.signal(SIGKILL);
        EXPECT_EQ(attacker.waitExit(10s), -SIGKILL);
        if (!stoppedWhileTaken) {
            ASSERT_TRUE(attacker.waitForOutput("child: connection ", 30s)) << attacker.output();
            EXPECT_TRUE(attacker.waitForLine("child: connection closed", 0ms))
                << "the connection outlived the admitted process:\n" << attacker.output();
        }
        const std::string taken = "taken: pid " + std::to_string(admitted);
        const bool wrote = attacker.waitForOutput(taken, 40s);
        if (stoppedWhileTaken)
            resumeServer(target);
        ASSERT_TRUE(wrote) << attacker.output();
        if (stoppedWhileTaken) {
            EXPECT_TRUE(attacker.waitForLine(taken + " wrote", 0ms)) << attacker.output();
        }
        ASSERT_TRUE(attacker.waitForOutput("taken: frames", 30s)) << attacker.output();
        EXPECT_TRUE(attacker.waitForLine("taken: frames [] closed", 0ms))
            << "the process that took over the pid was served:\n" << attacker.output();
    }

    const Row m_rows[3] = {
        // The service user's role: the kill switch is its to ask about.
        {{"helper-service-role", false, kServiceUid}, "getKillSwitchStatusWithReply:"},
        {{"helper-user-role", false, 0}, kHelperCall},
        {{"engine", true, 0}, kEngineCall},
    };
};

TEST_F(PidTakeOverTest, TheConnectionClosesWhenTheAdmittedProcessEndsAndItsPidIsNeverServed)
{
    for (const Row& row : m_rows)
        attempt(row, false);
    // The server said why it ended them.
    EXPECT_NE(engineLog().find("peer process ended"), std::string::npos) << engineLog();
}

TEST_F(PidTakeOverTest, AServerThatFindsACallFromTheTakenOverPidWaitingDoesNotServeIt)
{
    for (const Row& row : m_rows)
        attempt(row, true);
}

} // namespace
