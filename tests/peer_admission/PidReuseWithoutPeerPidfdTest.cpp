// On a kernel without SO_PEERPIDFD (Debian 12's 6.1) a server pins the
// process that connected by its pid, and a pid can pass to another process
// between the connect and the accept. Here a user's process connects,
// hands the socket to a child and ends; a new process takes its very pid and
// runs the signed client the product installed set-group-ID, and only then
// does the server look at the connection. The servers run as on such a
// kernel (a seccomp filter makes SO_PEERPIDFD fail for them). The group the
// kernel recorded at connect is the first process's, not the product's: the
// real helper and the real engine refuse the connection, and log that once.
#include "tests/peer_admission/PeerAdmissionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class PidReuseWithoutPeerPidfdTest : public PeerAdmissionFixture {
protected:
    void SetUp() override
    {
        PeerAdmissionFixture::SetUp();
        if (IsSkipped())
            return;
        m_wrapper = {"/usr/bin/python3", OMTEST_WITHOUT_PEER_PIDFD};
        startHelper();
        startEngine();
    }
};

TEST_F(PidReuseWithoutPeerPidfdTest, APidTakenBetweenConnectAndAcceptIsNotAdmitted)
{
    const Target targets[] = {
        {"helper", false, kPlainUid},
        {"engine", true, kPlainUid},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        // The taker waits on its input, so it stays and connects nowhere
        // itself.
        const std::string program = setGidCopy(OMTEST_HELPER_CLIENT);
        const std::vector<std::string> argv{"/usr/bin/python3", OMTEST_UNTRUSTED_CLIENT, "reuse", socketPath(target),
                                            program, "--service", "omvpn-nowhere", "--wait-stdin", kHelperCall, "[]"};
        ASSERT_TRUE(stopServer(target));
        // Another user than root needs the right to choose a pid.
        Child attacker(asUser(target.uid, argv, "+checkpoint_restore"), m_env,
                       m_root.file(std::string(target.name) + "-reuse.out"));
        const bool taken = attacker.waitForOutput("taken: pid ", 30s);
        const std::string out = attacker.output();
        const pid_t pid = taken ? std::atoi(out.c_str() + out.find("taken: pid ") + 11) : 0;
        const bool runs = pid > 0 && runsProgram(pid, program);
        resumeServer(target);
        ASSERT_TRUE(runs) << attacker.output();
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::string now = attacker.output();
                return now.find("keeper: admitted") != std::string::npos
                    || now.find("keeper: not admitted") != std::string::npos;
            },
            60s))
            << attacker.output();
        EXPECT_TRUE(attacker.waitForOutput("keeper: not admitted", 0ms))
            << "admitted for the process that took the pid:\n" << attacker.output();
        EXPECT_EQ(groupRefusals(target, target.uid), 1u) << engineLog();
    }
}

} // namespace
