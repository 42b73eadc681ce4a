// A local process writes a whole call on a fresh connection, forks a child
// that keeps the socket and then execs a signed client. The helper and the
// engine judge a connection by the program its process runs when they look
// at it, which may already be the signed client; the call on the socket was
// written before, by a program nobody judged. Through the real helper and
// the real engine, with the writer run as root and as other users, many
// times: the unsigned child never gets a frame back, whether the server
// looks before the exec or after it (made certain by stopping the server
// until the exec is done), and the signed client's own connection is served
// every time.
#include "tests/peer_admission/PeerAdmissionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Tries per server and user in which the server is left to race the exec.
constexpr int kRacingTries = 6;

class WriteBeforeExecTest : public PeerAdmissionFixture {
protected:
    // One run of the whole sequence. With serverStopped the server takes
    // the connection only once the writer runs the signed client.
    void attempt(const Target& target, bool serverStopped, const std::string& name)
    {
        SCOPED_TRACE(name);
        std::vector<std::string> argv{"/usr/bin/python3", OMTEST_WRITE_THEN_EXEC, socketPath(target)};
        if (target.engine)
            argv.insert(argv.end(), {kEngineCall, engineCallArguments()});
        else
            argv.insert(argv.end(), {kHelperCall, "[]"});
        const std::vector<std::string> client = signedClient(target);
        argv.insert(argv.end(), client.begin(), client.end());

        if (serverStopped) {
            ASSERT_TRUE(stopServer(target));
        }
        Child writer(asUser(target.uid, argv), m_env, m_root.file(name + ".out"));
        if (serverStopped) {
            const bool execed = runsProgram(writer.pid(), client[0]);
            resumeServer(target);
            ASSERT_TRUE(execed) << writer.output();
        }
        ASSERT_TRUE(writer.waitForOutput("child: frames", 30s)) << writer.output();
        EXPECT_TRUE(writer.waitForLine("child: frames []", 0ms)) << writer.output();
        EXPECT_EQ(writer.waitExit(30s), 0) << "the signed client was not served:\n" << writer.output();
    }
};

TEST_F(WriteBeforeExecTest, NoCallWrittenBeforeTheExecIsServed)
{
    startHelper();
    startEngine();
    const Target targets[] = {
        {"helper-root", false, 0},
        {"helper-service-user", false, kServiceUid},
        {"engine-root", true, 0},
        {"engine-other-user", true, 65534},
    };
    for (const Target& target : targets) {
        attempt(target, true, std::string(target.name) + "-stopped");
        for (int n = 0; n < kRacingTries; ++n)
            attempt(target, false, std::string(target.name) + "-" + std::to_string(n));
    }
}

} // namespace
