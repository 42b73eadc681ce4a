// The composed engine in a network namespace of the test's own: it watches
// the host's address lists and hands a change to the agent, and lists the
// host's networks for its clients. Only links inside the namespace are
// touched; the namespace goes with the test.
#include "tests/engine_e2e/EngineProcessFixture.h"

#include <cstdlib>
#include <regex>
#include <sstream>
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
        // A namespace of this name can only be a leftover of a killed process
        // that had this process's id (ids are reused): it goes first.
        ip({"netns", "delete", m_ns});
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
    std::string clientCaPem() const override
    {
        return m_clientCa.empty() ? EngineE2eTest::clientCaPem() : m_clientCa;
    }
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

    // A veth pair with both ends in the namespace stands in for a network:
    // v0 has an address and the default route through 10.77.0.1.
    void addNetwork()
    {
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
    }
    // The engine's log lines that hold `text`, each with whether the
    // process's main thread wrote it (thread id = process id).
    std::vector<bool> linesByMainThread(const std::string& text) const
    {
        std::vector<bool> onMain;
        std::istringstream lines(engineLog());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) == std::string::npos)
                continue;
            // "<date> <time> <pid>:<thread id> <type> [<category>] <text>"
            static const std::regex ids(" ([0-9]+):([0-9]+) ");
            std::smatch match;
            onMain.push_back(std::regex_search(line, match, ids) && match[1] == match[2]);
        }
        return onMain;
    }

    const std::string m_ns = "omvpn-e2e-" + std::to_string(::getpid());
    bool m_made = false;
    testsupport::TempDir m_nsState;
    std::unique_ptr<Child> m_nsBackend;
    int m_nsPort = 0;
    std::string m_clientCa;
};

// In a namespace with only its loopback the host has no network, so a
// connect waits; once an interface with an address and a default route
// appears, the engine's watcher tells the agent and the connect goes on to
// the tunnel's protocol (whose gateway is out of this namespace's reach).
TEST_F(EngineNetnsTest, AddressChangeLetsAWaitingConnectGoOn)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", "no-such-event-text", {}, 90);
    ASSERT_TRUE(waitUntil([&] { return client->output().find("\"id\":\"site-1\"") != std::string::npos; },
                          std::chrono::seconds(30)))
        << client->output() << diagnostics();
    ASSERT_TRUE(request({{"connect", {{"site_id", "site-1"}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil([&] { return client->output().find("\"state\":4003") != std::string::npos; },
                          std::chrono::seconds(15)))
        << client->output() << diagnostics();
    // The agent put the connect off for want of an address: nothing but the
    // network can move it on.
    ASSERT_TRUE(waitUntil([&] { return logCount("Delaying connecting as not having valid IP addresses yet") > 0; },
                          std::chrono::seconds(15)))
        << diagnostics();
    const std::string protocolConnects = "Connecting OpenVPN with type:1";
    ASSERT_EQ(logCount(protocolConnects), 0u) << diagnostics();

    ASSERT_NO_FATAL_FAILURE(addNetwork());
    EXPECT_TRUE(waitUntil([&] { return logCount(protocolConnects) > 0; }, std::chrono::seconds(30)))
        << client->output() << diagnostics();
    // The agent's own check of the changed addresses saw the new one.
    EXPECT_NE(engineLog().find("New IP:10.77.0.2"), std::string::npos) << diagnostics();
    // The network interface observer told the agent, on the main thread.
    const auto notices = linesByMainThread("network change detected");
    ASSERT_FALSE(notices.empty()) << diagnostics();
    EXPECT_EQ(notices, std::vector<bool>(notices.size(), true)) << diagnostics();
}

// A client asks for the host's networks: the namespace's one network, named
// after the Wi-Fi network NetworkManager says its interface is on.
TEST_F(EngineNetnsTest, NetworkListNamesTheWifiNetworkOfItsInterface)
{
    ASSERT_NO_FATAL_FAILURE(addNetwork());
    Child networkManager({OMTEST_FAKE_NETWORKMANAGER, "--ethernet", "v1", "--wifi", "v0=Caf\u00e9 Wi-Fi"}, m_bus.env(),
                         m_bus.file("nm.out"));
    ASSERT_TRUE(networkManager.waitForOutput("ready", std::chrono::seconds(10))) << networkManager.output();
    ASSERT_NO_FATAL_FAILURE(startAll());
    // "get_networks" is answered once the first client has started the agent.
    auto first = listener("first", "\"site_list\"");
    ASSERT_EQ(first->waitExit(std::chrono::seconds(45)), 0) << first->output() << diagnostics();

    std::vector<std::string> args = m_wrapper;
    args.insert(args.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--no-init", "--direct",
                             R"({"get_networks":{}})", "--time-limit", "15"});
    Child asker(args, m_env, m_root.file("asker.out"));
    ASSERT_EQ(asker.waitExit(std::chrono::seconds(20)), 0) << asker.output();
    json list;
    std::istringstream lines(asker.output());
    for (std::string line; std::getline(lines, line);) {
        const json doc = json::parse(line, nullptr, false);
        if (doc.is_object() && doc.contains("direct"))
            list = doc["direct"].value("networkinfo_list", json::object()).value("networkinfolist", json());
    }
    ASSERT_TRUE(list.is_array() && list.size() == 1) << asker.output() << diagnostics();
    const json& network = list[0];
    EXPECT_EQ(network.value("displayname", ""), "Caf\u00e9 Wi-Fi");
    EXPECT_TRUE(network.value("is_wifi", false));
    EXPECT_TRUE(network.value("is_connected", false));
    EXPECT_FALSE(network.value("is_trusted", true));
    // The network's id: the router's signature, the Wi-Fi name, the adapter.
    const std::string id = network.value("id", "");
    EXPECT_EQ(id.rfind("IPv4.Router=10.77.0.1;", 0), 0u) << id;
    const std::string tail = "Caf\u00e9 Wi-Fiv0";
    EXPECT_TRUE(id.size() > tail.size() && id.compare(id.size() - tail.size(), tail.size(), tail) == 0) << id;
}

// The engine's captive-portal check, through the real process: the client
// hands the engine a CA bundle the backend's certificate does not chain to,
// the failed TLS handshake makes the agent check for a portal, and the check
// resolves the build's probe hosts through the namespace's own DNS server
// (the engine's resolv.conf is a private one) to a portal's servers inside
// the namespace. The verdict reaches the client as the captive-portal error.
TEST_F(EngineNetnsTest, CaptivePortalVerdictReachesTheClients)
{
    ASSERT_NO_FATAL_FAILURE(addNetwork());
    const auto made = testsupport::run(
        {"/bin/sh", "-c",
         "cd '" + m_nsState.path() + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
         "-nodes -keyout other.key -subj /CN=other-ca -days 2 -out other-ca.pem 2>/dev/null"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    m_clientCa = readFile(m_nsState.file("other-ca.pem"));
    ASSERT_TRUE(testsupport::writeFile(m_nsState.file("resolv.conf"), "nameserver 127.0.0.1\n"));

    const std::string scripts = OMTEST_NETSERVICES_SCRIPTS;
    const std::vector<std::string> inNs = {"/usr/sbin/ip", "netns", "exec", m_ns, "/usr/bin/python3"};
    auto inNamespace = [&](std::vector<std::string> args) {
        args.insert(args.begin(), inNs.begin(), inNs.end());
        return args;
    };
    const std::string host1 = OMTEST_CAPTIVE_HOST_1;
    const std::string host2 = OMTEST_CAPTIVE_HOST_2;
    Child dns(inNamespace({scripts + "/netservices_dns_stub.py", "--a", host1 + "=127.0.0.41", "--a",
                           host2 + "=127.0.0.42"}),
              {}, m_nsState.file("dns.out"));
    Child page(inNamespace({scripts + "/captive_probe_server.py", "--bind", "127.0.0.41", "--status", "200", "--body",
                            "<html>Welcome, please log in</html>"}),
               {}, m_nsState.file("page.out"));
    Child redirect(inNamespace({scripts + "/captive_probe_server.py", "--bind", "127.0.0.42", "--status", "302"}), {},
                   m_nsState.file("redirect.out"));
    ASSERT_TRUE(dns.waitForLine("ready")) << dns.output();
    ASSERT_TRUE(page.waitForLine("ready")) << page.output();
    ASSERT_TRUE(redirect.waitForLine("ready")) << redirect.output();

    ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(m_root.file("var/lib/ombrix/preferences"),
                                                    customizationValue("BundleId"), "CaptivePortalChecksEnabled",
                                                    "boolean", true));
    m_wrapper.insert(m_wrapper.end(), {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                       "mount --bind '" + m_nsState.file("resolv.conf") +
                                           "' /etc/resolv.conf && exec \"$@\"",
                                       "sh"});
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", "\"error\":{\"error\":1", {}, 60);
    ASSERT_EQ(client->waitExit(std::chrono::seconds(70)), 0) << client->output() << diagnostics();

    EXPECT_TRUE(page.waitForLine("request /hotspot-detect.html host=" + host1)) << page.output();
    EXPECT_TRUE(redirect.waitForLine("request /generate_204 host=" + host2)) << redirect.output();
    EXPECT_GT(logCount("Is captive portal detected:yes, net problem:no"), 0u) << diagnostics();
    const auto errors = eventsIn(client->output(), "error");
    ASSERT_FALSE(errors.empty()) << client->output();
    const int code = errors.back().value("error", 0);
    EXPECT_TRUE(code == 129 || code == 103) << "a captive-portal error, not " << code;
}

} // namespace
