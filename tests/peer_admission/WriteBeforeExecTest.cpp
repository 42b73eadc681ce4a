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
#include "tests/support/EngineProcessFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Tries per server and user in which the server is left to race the exec.
constexpr int kRacingTries = 6;

struct Target {
    const char* name;
    bool engine;  // else the helper
    uid_t uid;
};

class WriteBeforeExecTest : public EngineProcessFixture {
protected:
    std::string socketPath(const std::string& service) const { return m_root.file("run/ombrix/" + service + ".sock"); }

    // The signed client the writer becomes, with the arguments of a call it
    // makes on a connection of its own.
    static std::vector<std::string> signedClient(const Target& target)
    {
        if (target.engine)
            return {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--no-init", "--time-limit", "15",
                    "--request", kRequest};
        return {OMTEST_HELPER_CLIENT, "--service", OMTEST_HELPER_NAME, kHelperCall, "[]"};
    }

    // One run of the whole sequence. With serverStopped the server takes
    // the connection only once the writer runs the signed client.
    void attempt(const Target& target, bool serverStopped, const std::string& name)
    {
        SCOPED_TRACE(name);
        std::vector<std::string> argv{"/usr/bin/python3", OMTEST_WRITE_THEN_EXEC};
        if (target.engine) {
            argv.insert(argv.end(), {socketPath(OMTEST_SERVICE_NAME), "onOmVpnRequest:withReply:",
                                     nlohmann::json::array({{{"bytes", kRequest}}}).dump()});
        } else {
            argv.insert(argv.end(), {socketPath(OMTEST_HELPER_NAME), kHelperCall, "[]"});
        }
        const std::vector<std::string> client = signedClient(target);
        argv.insert(argv.end(), client.begin(), client.end());

        if (serverStopped) {
            ASSERT_TRUE(target.engine ? m_engine->stopAll() : m_helper->silence());
        }
        Child writer(asUser(target.uid, argv), m_env, m_root.file(name + ".out"));
        if (serverStopped) {
            char resolved[PATH_MAX];
            const std::string program = ::realpath(client[0].c_str(), resolved) ? resolved : client[0];
            const std::string exe = "/proc/" + std::to_string(writer.pid()) + "/exe";
            const bool execed = waitUntil(
                [&] {
                    char seen[PATH_MAX];
                    const ssize_t n = ::readlink(exe.c_str(), seen, sizeof(seen) - 1);
                    return n > 0 && std::string(seen, static_cast<size_t>(n)) == program;
                },
                20s);
            if (target.engine)
                m_engine->signal(SIGCONT);
            else
                m_helper->resume();
            ASSERT_TRUE(execed) << writer.output();
        }
        ASSERT_TRUE(writer.waitForOutput("child: frames", 30s)) << writer.output();
        EXPECT_TRUE(writer.waitForLine("child: frames []", 0ms)) << writer.output();
        EXPECT_EQ(writer.waitExit(30s), 0) << "the signed client was not served:\n" << writer.output();
    }

    static constexpr const char* kHelperCall = "getVersionAndEndpointWithReply:";
    static constexpr const char* kRequest = R"({"get_status":{},"sentFromUserId":"0"})";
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
