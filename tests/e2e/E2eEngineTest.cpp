// The real programs in the end-to-end network: the helper as root, the
// engine as its service user and a test client, all in the client namespace
// (its own resolv.conf under the test's root prefix), with the backend the
// gateway serves on its outer address.
#include "tests/e2e/E2eEngineFixture.h"

#include <csignal>

namespace {

using namespace enginee2e;

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
using e2e::E2eEngineTest;
using e2e::E2eGateway;
using e2e::E2eNetwork;
using e2e::openVpnProcessesIn;
using e2e::Transport;

TEST_F(E2eEngineTest, TheEngineInTheClientNamespaceListsTheGatewaysSiteFromItsBackend)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", std::string("\"id\":\"") + E2eGateway::kSiteId + "\"", {}, 60);
    ASSERT_TRUE(waitForTheGatewaysSite(*client))
        << client->output() << diagnostics() << readFile(m_net->gateway().backendStateDir() + "/requests.jsonl");
    const std::string requests = readFile(m_net->gateway().backendStateDir() + "/requests.jsonl");
    EXPECT_NE(requests.find("\"/vel-prov/0/a/config\""), std::string::npos) << requests;
    EXPECT_TRUE(backendRequests("/vel-prov/0/a/config").empty()) << "the loopback backend was not asked";
    EXPECT_EQ(readFile(m_net->resolvConfPath()), E2eNetwork::initialResolvConf());
}

// A connect through the real engine and helper: openvpn reaches the gateway,
// the service behind it answers through the tunnel, and a disconnect leaves
// the client as it was.
struct TunnelRow {
    const char* name;
    int protocolType;
    Transport transport;
};

class E2eTunnelTest : public E2eEngineTest, public ::testing::WithParamInterface<TunnelRow> {};

TEST_P(E2eTunnelTest, ConnectReachesTheServiceAndDisconnectRestoresTheClient)
{
    const TunnelRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startAll());
    const std::string resolvBefore = readFile(m_net->resolvConfPath());
    auto watcher = listener("watcher", "no-such-event-text", {}, 200);
    ASSERT_TRUE(waitForTheGatewaysSite(*watcher))
        << watcher->output() << diagnostics();
    ASSERT_TRUE(request({{"set_vpn_protocol", {{"current_vpn_protocol", row.protocolType}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(request({{"connect", {{"site_id", E2eGateway::kSiteId}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil([&] { return watcher->output().find("\"state\":4005") != std::string::npos; },
                          std::chrono::seconds(90)))
        << watcher->output() << diagnostics() << m_net->gateway().openVpnLog(row.transport);
    const std::string events = watcher->output();
    const size_t connecting = events.find("\"state\":4003");
    ASSERT_NE(connecting, std::string::npos) << events;
    EXPECT_LT(connecting, events.find("\"state\":4005")) << events;

    // The service answers a program of the client namespace, which reaches
    // it with its tunnel address (of the chosen transport's server).
    const std::string reply = m_net->clientFetch(E2eGateway::kServiceAddress);
    EXPECT_EQ(reply.rfind("hello " + E2eGateway::clientNetwork(row.transport), 0), 0u)
        << reply << diagnostics();
    EXPECT_FALSE(openVpnProcessesIn(m_net->clientNamespace().name()).empty());
    // The tunnel's DNS takes the client's resolver, so its name resolves. The
    // engine hands the tunnel's servers to the helper once it has told its
    // clients the tunnel is up, so the resolver follows a moment later.
    EXPECT_TRUE(waitUntil([&] { return readFile(m_net->resolvConfPath()) != resolvBefore; }, std::chrono::seconds(10)))
        << readFile(m_net->resolvConfPath()) << diagnostics();
    EXPECT_EQ(m_net->clientLookup(E2eGateway::kInsideName), std::string(E2eGateway::kServiceAddress) + "\n")
        << readFile(m_net->resolvConfPath()) << diagnostics();
    // The engine took the tunnel's addresses from openvpn's CONNECTED state,
    // and openvpn's byte counts (every ten seconds) reach the client.
    EXPECT_NE(engineLog().find("private IP:" + E2eGateway::clientNetwork(row.transport)), std::string::npos)
        << engineLog();
    EXPECT_NE(engineLog().find(std::string("public IP:") + E2eGateway::kAddress + "\n"), std::string::npos);
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const json& update : eventsIn(watcher->output(), "traffic_update"))
                if (update.value("bytes", int64_t{0}) > 0)
                    return true;
            return false;
        },
        std::chrono::seconds(30)))
        << watcher->output();

    ASSERT_TRUE(request({{"disconnect", json::object()}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil([&] { return watcher->output().find("\"state\":4004") != std::string::npos; },
                          std::chrono::seconds(60)))
        << watcher->output() << diagnostics();
    EXPECT_TRUE(waitUntil([&] { return openVpnProcessesIn(m_net->clientNamespace().name()).empty(); },
                          std::chrono::seconds(20)))
        << testing::PrintToString(openVpnProcessesIn(m_net->clientNamespace().name())) << diagnostics();
    EXPECT_TRUE(waitUntil([&] { return readFile(m_net->resolvConfPath()) == resolvBefore; }, std::chrono::seconds(20)))
        << readFile(m_net->resolvConfPath()) << diagnostics();
    // The tunnel is gone: the service is out of reach again.
    EXPECT_EQ(m_net->clientFetch(E2eGateway::kServiceAddress, E2eGateway::kServicePort, 1).rfind("failed", 0), 0u);
}

// A tunnel that came up while the client had no default route: openvpn's
// route-up hook finds no link of a default route and records no service,
// yet the helper still names the tunnel's device, so the engine watches the
// routes with it. Deleting and adding the client's default route, twice,
// while connected, it reacts each time; and the host-address check that
// follows each change does not take the tunnel's own address for a new one
// (which would reconnect the tunnel).
TEST_F(E2eEngineTest, RouteWatchingGoesOnAfterAReconnectMadeWithoutADefaultRoute)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto watcher = listener("watcher", "no-such-event-text", {}, 280);
    ASSERT_TRUE(waitForTheGatewaysSite(*watcher)) << watcher->output() << diagnostics();
    ASSERT_TRUE(request({{"set_vpn_protocol", {{"current_vpn_protocol", 1}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(request({{"connect", {{"site_id", E2eGateway::kSiteId}}}, {"sentFromUserId", "0"}}));
    const auto connectedTimes = [&] { return countOf(watcher->output(), "\"state\":4005"); };
    ASSERT_TRUE(waitUntil([&] { return connectedTimes() == 1; }, std::chrono::seconds(90)))
        << watcher->output() << diagnostics();
    // The clients hear "connected" before the engine's side effects of it
    // have run (the DNS set-up and the helper's answers among them): routes
    // are watched once the route monitor has started.
    ASSERT_TRUE(waitUntil([&] { return logCount("Route monitor started") >= 1; }, std::chrono::seconds(60)))
        << diagnostics();

    const auto route = [&](const char* change) {
        const auto ran = m_net->clientRun({"/usr/sbin/ip", "route", change, "default", "via", E2eGateway::kAddress});
        return ran.exitCode == 0;
    };
    // Watched while connected: the removal is seen.
    ASSERT_TRUE(route("del"));
    ASSERT_TRUE(waitUntil([&] { return logCount("gatewayRemoved") >= 1; }, std::chrono::seconds(20))) << diagnostics();

    // openvpn killed: the engine starts it again and connects without a
    // default route.
    const std::vector<std::string> first = openVpnProcessesIn(m_net->clientNamespace().name());
    ASSERT_EQ(first.size(), 1u);
    const size_t unnamed = logCount("Could not find interface name");
    const size_t monitors = logCount("Route monitor started");
    ASSERT_EQ(::kill(std::stoi(first[0]), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return connectedTimes() == 2; }, std::chrono::seconds(90)))
        << watcher->output() << diagnostics();
    ASSERT_TRUE(waitUntil([&] { return logCount("Route monitor started") > monitors; }, std::chrono::seconds(60)))
        << "no route monitor after the reconnect\n" << diagnostics();
    EXPECT_EQ(logCount("Could not find interface name"), unnamed) << "the helper did not name the tunnel\n"
                                                                   << diagnostics();
    const size_t newAddresses = logCount("New IP:");
    // A check of the host's addresses while connected ends in the DNS set-up.
    const size_t checks = logCount("changeDnsSettings: change DNS");

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) {
            const size_t removed = logCount("gatewayRemoved");
            ASSERT_TRUE(route("del"));
            EXPECT_TRUE(waitUntil([&] { return logCount("gatewayRemoved") > removed; }, std::chrono::seconds(20)))
                << diagnostics();
        }
        const size_t added = logCount("gatewayAdded");
        ASSERT_TRUE(route("add"));
        EXPECT_TRUE(waitUntil([&] { return logCount("gatewayAdded") > added; }, std::chrono::seconds(20)))
            << "the default route came back unnoticed\n" << diagnostics();
    }
    // The host's addresses were looked at after the changes: the tunnel's
    // own address was no news, and the tunnel stayed up.
    ASSERT_TRUE(waitUntil([&] { return logCount("changeDnsSettings: change DNS") > checks; }, std::chrono::seconds(30)))
        << diagnostics();
    EXPECT_EQ(logCount("New IP:"), newAddresses) << diagnostics();
    EXPECT_EQ(countOf(watcher->output(), "\"state\":4003"), 2u) << watcher->output();
}

INSTANTIATE_TEST_SUITE_P(Transports, E2eTunnelTest,
                         ::testing::Values(TunnelRow{"Udp", 1, Transport::Udp}, TunnelRow{"TcpOnly", 4, Transport::Tcp}),
                         [](const ::testing::TestParamInfo<TunnelRow>& info) { return std::string(info.param.name); });

} // namespace
