// The composed engine in a network namespace of the test's own: it watches
// the host's address lists and hands a change to the agent. Only the
// namespace's loopback is touched; the namespace goes with the test.
#include "tests/engine_e2e/EngineProcessFixture.h"

#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

using namespace enginee2e;
using nlohmann::json;

class EngineNetnsTest : public EngineE2eTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        EngineE2eTest::SetUp();
        ASSERT_EQ(ip({"netns", "add", m_ns}).exitCode, 0);
        m_made = true;
        ASSERT_EQ(ip({"-n", m_ns, "link", "set", "lo", "up"}).exitCode, 0);
        m_wrapper = {"/usr/sbin/ip", "netns", "exec", m_ns};
        // A backend the engine can reach: inside the namespace, on the
        // fixture backend's PKI.
        m_nsBackend = std::make_unique<Child>(
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", m_ns, "/usr/bin/python3",
                                     provisioningtest::MockBackend::sourceDir() + "/mock_backend.py", "--port", "0",
                                     "--state-dir", m_nsState.path(), "--pki", m_backend.pkiDir(),
                                     "--optional-client-cert"},
            std::map<std::string, std::string>{}, m_nsState.file("backend.out"));
        ASSERT_TRUE(waitUntil([&] { return m_nsBackend->output().find('\n') != std::string::npos; },
                              std::chrono::seconds(20)));
        const std::string line = m_nsBackend->output();
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        m_nsPort = std::atoi(line.c_str() + 5);
    }
    int backendPort() const override { return m_nsPort; }
    void TearDown() override
    {
        m_engine.reset(); // before their namespace goes
        m_helper.reset();
        m_nsBackend.reset();
        if (m_made)
            ip({"netns", "delete", m_ns});
    }
    static testsupport::RunResult ip(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/sbin/ip");
        testsupport::RunOptions options;
        options.timeout = std::chrono::seconds(10);
        return testsupport::run(args, options);
    }

    const std::string m_ns = "omvpn-e2e-" + std::to_string(::getpid());
    bool m_made = false;
    testsupport::TempDir m_nsState;
    std::unique_ptr<Child> m_nsBackend;
    int m_nsPort = 0;
};

// In a namespace with only its loopback the host has no network, so a
// connect waits; once an interface with an address and a default route
// appears, the engine's watcher tells the agent and the connect goes on.
TEST_F(EngineNetnsTest, AddressChangeLetsAWaitingConnectGoOn)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", "\"state\":4005", {{{"connect", {{"site_id", "site-1"}}}, {"sentFromUserId", "0"}}});
    ASSERT_TRUE(waitUntil([&] { return client->output().find("\"site_list\"") != std::string::npos
                                    && client->output().find("\"state\":4003") != std::string::npos; },
                          std::chrono::seconds(30)))
        << client->output() << diagnostics();
    // Still waiting a while later: nothing but the network can move it on.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(client->output().find("\"state\":4005"), std::string::npos) << client->output();

    // A veth pair with both ends in the namespace stands in for a network.
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
          {"link", "set", "v1", "up"},
          {"addr", "add", "10.77.0.2/24", "dev", "v0"},
          {"link", "set", "v0", "up"},
          {"route", "add", "default", "via", "10.77.0.1", "dev", "v0"}}) {
        std::vector<std::string> args{"-n", m_ns};
        args.insert(args.end(), step.begin(), step.end());
        const auto result = ip(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    EXPECT_EQ(client->waitExit(std::chrono::seconds(30)), 0) << client->output() << diagnostics();
    // The agent's own check of the changed addresses saw the new one.
    EXPECT_NE(engineLog().find("New IP:10.77.0.2"), std::string::npos) << diagnostics();
}

} // namespace
