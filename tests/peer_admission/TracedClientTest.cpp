// A process of the client's own user that traces it (ptrace, as a debugger
// does) can make it write whatever it likes. A signed client started under
// a tracer is refused by the helper and by the engine, which log why: the
// kernel does not give a traced exec the product's group, and the engine's
// own account, let in by its uid, is refused for the tracer. Once a signed
// client has connected, a process of its user can no longer attach to it,
// not even its parent, which may attach to any other child of its own. Run
// as other users than root, through the real servers.
#include "tests/peer_admission/PeerAdmissionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class TracedClientTest : public RunningServersFixture {
protected:
    // The line "<prefix><number>" of `out`, as a number (0 when absent).
    static long numberAfter(const std::string& out, const std::string& prefix)
    {
        const size_t at = out.find(prefix);
        return at == std::string::npos ? 0 : std::atol(out.c_str() + at + prefix.size());
    }

    const Target m_targets[2] = {
        {"helper", false, kServiceUid},
        {"engine", true, 65534},
    };
};

TEST_F(TracedClientTest, ASignedClientStartedUnderATracerIsRefusedAndTheReasonLogged)
{
    for (const Target& target : m_targets) {
        SCOPED_TRACE(target.name);
        std::vector<std::string> argv{"/usr/bin/python3", OMTEST_TRACED_CLIENT, "start"};
        const std::vector<std::string> client = signedClient(target);
        argv.insert(argv.end(), client.begin(), client.end());
        Child tracer(asUser(target.uid, argv), m_env, m_root.file(std::string(target.name) + "-traced.out"));
        ASSERT_TRUE(tracer.waitForOutput("tracer: exit", 60s)) << tracer.output();
        EXPECT_EQ(tracer.waitExit(10s), 0) << tracer.output();
        const std::string out = tracer.output();
        EXPECT_EQ(out.find("\"reply\""), std::string::npos) << "the traced client was served:\n" << out;
        EXPECT_FALSE(tracer.waitForLine("tracer: exit 0", 0ms)) << out;
        const long tracerPid = numberAfter(out, "tracer: pid ");
        const long traced = numberAfter(out, "traces ");
        ASSERT_GT(traced, 0) << out;
        if (target.uid == kServiceUid) {
            // The engine's account is let in by its uid; the tracer is
            // what refuses it.
            const std::string reason = "Client validation failed for pid " + std::to_string(traced)
                                       + ": it is traced by pid " + std::to_string(tracerPid);
            EXPECT_NE(engineLog().find(reason), std::string::npos) << reason << "\n" << engineLog();
        } else {
            // Another user's: the kernel did not give a traced exec the
            // group, so it never got as far.
            EXPECT_EQ(groupRefusals(target, target.uid), 1u) << engineLog();
        }
    }
}

TEST_F(TracedClientTest, AnAdmittedClientCannotBeAttachedToByAProcessOfItsUser)
{
    for (const Target& target : m_targets) {
        SCOPED_TRACE(target.name);
        std::vector<std::string> argv{"/usr/bin/python3", OMTEST_TRACED_CLIENT, "attach", "\"reply\""};
        const std::vector<std::string> client = signedClient(target, 30);
        argv.insert(argv.end(), client.begin(), client.end());
        Child parent(asUser(target.uid, argv), m_env, m_root.file(std::string(target.name) + "-attach.out"));
        ASSERT_TRUE(parent.waitForOutput("attach: ", 60s)) << parent.output();
        EXPECT_EQ(parent.waitExit(40s), 0) << parent.output();
        // This process may attach to a child of its own that closed nothing.
        EXPECT_TRUE(parent.waitForLine("control: attached", 0ms)) << parent.output();
        EXPECT_TRUE(parent.waitForLine("attach: refused EPERM", 0ms)) << parent.output();
    }
}

} // namespace
