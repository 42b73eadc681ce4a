// The kill switch around a tunnel of the real engine: the helper's table in
// the client namespace as nft shows it, what a program of another user can
// still reach while the tunnel is up and while it is gone for a moment, and
// what the gateway counts arriving outside the tunnel meanwhile.
#include "tests/e2e/E2eEngineFixture.h"
#include "tests/support/OpenVpnLog.h"

#include <algorithm>
#include <csignal>
#include <regex>
#include <set>

#if !defined(OMTEST_E2E_CLIENT_FETCH) || !defined(OMTEST_E2E_CLIENT_DNS_QUERY)
#error "the test needs the paths of the harness's client scripts"
#endif

namespace {

using namespace enginee2e;
using e2e::E2eEngineTest;
using e2e::E2eGateway;
using e2e::openVpnProcessesIn;

// A user that is neither root nor the engine's ("nobody").
constexpr uid_t kOtherUid = 65534;
constexpr const char* kKillSwitchTable = "omvpn_killswitch";

size_t occurrencesOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Our table as the client namespace's nftables holds it.
struct KillSwitchView {
    bool table = false;
    bool hooked = false;       // a chain on the output hook (present only while a reference holds)
    bool dropsTheRest = false; // the output rules end in a bare drop
    std::set<std::string> allowedForAll; // destinations accepted whatever the socket's owner
    std::string listing;

    bool blocks() const { return table && hooked && dropsTheRest; }
};

// The destination addresses a rule matches with "ip daddr"/"ip6 daddr".
std::set<std::string> destinationsOf(const json& expressions)
{
    std::set<std::string> found;
    for (const auto& expression : expressions) {
        if (!expression.contains("match"))
            continue;
        const json& match = expression["match"];
        const json left = match.value("left", json());
        if (match.value("op", std::string()) != "==" || !left.contains("payload")
            || left["payload"].value("field", std::string()) != "daddr")
            continue;
        const json right = match.value("right", json());
        if (right.is_string())
            found.insert(right.get<std::string>());
        else if (right.is_object() && right.contains("set"))
            for (const auto& item : right["set"])
                if (item.is_string())
                    found.insert(item.get<std::string>());
    }
    return found;
}

bool matchesUser(const json& expressions)
{
    for (const auto& expression : expressions)
        if (expression.contains("match") && expression["match"].value("left", json()).contains("meta")
            && expression["match"]["left"]["meta"].value("key", std::string()) == "skuid")
            return true;
    return false;
}

KillSwitchView viewOf(const std::string& listing)
{
    KillSwitchView view;
    view.listing = listing;
    const json all = json::parse(listing, nullptr, false);
    if (!all.is_object() || !all.contains("nftables"))
        return view;
    for (const auto& item : all["nftables"]) {
        for (const char* kind : {"table", "chain", "rule"}) {
            if (!item.contains(kind))
                continue;
            const json& object = item[kind];
            const bool ours = object.value("family", std::string()) == "inet"
                              && object.value(kind == std::string("table") ? "name" : "table", std::string())
                                     == kKillSwitchTable;
            if (!ours)
                continue;
            if (kind == std::string("table"))
                view.table = true;
            else if (kind == std::string("chain") && object.value("hook", std::string()) == "output")
                view.hooked = true;
            else if (kind == std::string("rule") && object.value("chain", std::string()) == "filter_out") {
                const json expressions = object.value("expr", json::array());
                if (expressions.size() == 1 && expressions[0].contains("drop"))
                    view.dropsTheRest = true;
                if (!expressions.empty() && expressions.back().contains("accept") && !matchesUser(expressions))
                    for (const auto& address : destinationsOf(expressions))
                        view.allowedForAll.insert(address);
            }
        }
    }
    return view;
}

class E2eKillSwitchTest : public E2eEngineTest {
protected:
    void SetUp() override
    {
        E2eEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The client's own network resolver is the outer address that is no
        // gateway, as a home router's would be: the block lets everything to
        // a gateway address through, so a resolver there would tell nothing
        // about the questions of other users.
        ASSERT_TRUE(testsupport::writeFile(m_net->resolvConfPath(),
                                           std::string("nameserver ") + E2eGateway::kOtherOuterAddress + "\n"));
    }

    static std::vector<std::string> asOther() { return testsupport::asUser(kOtherUid, {}); }
    static std::vector<std::string> asEngine() { return testsupport::asUser(kServiceUid, {}); }

    KillSwitchView killSwitch() const
    {
        const auto listed = m_net->clientRun({"/usr/sbin/nft", "-j", "list", "ruleset"});
        return viewOf(listed.exitCode == 0 ? listed.out : std::string());
    }
    std::string watched() const { return m_watcher ? m_watcher->output() : std::string(); }
    long long packets(const std::string& kind) const { return m_net->gateway().packets(kind); }

    // The kill switch turned on, then a connect over UDP up to 4005.
    void connectWithKillSwitch()
    {
        ASSERT_NO_FATAL_FAILURE(startWithKillSwitch());
        ASSERT_NO_FATAL_FAILURE(connectOverUdp());
    }
    // The programs started and the kill switch turned on, the VPN still off.
    void startWithKillSwitch()
    {
        ASSERT_NO_FATAL_FAILURE(startAll());
        m_watcher = listener("watcher", "no-such-event-text", {}, 380);
        ASSERT_TRUE(waitForTheGatewaysSite(*m_watcher))
            << watched() << diagnostics();
        ASSERT_TRUE(request({{"killswitch", {{"enabled", true}}}, {"sentFromUserId", "0"}}));
        ASSERT_TRUE(
            waitUntil([&] { return storedSetting("KillSwitchEnabled") == json(true); }, std::chrono::seconds(10)))
            << diagnostics();
        // Nothing blocks while the VPN is off, even with the setting on.
        EXPECT_FALSE(killSwitch().table) << killSwitch().listing;
    }
    void connectOverUdp()
    {
        ASSERT_NO_FATAL_FAILURE(askToConnectOverUdp());
        ASSERT_TRUE(waitUntil([&] { return watched().find("\"state\":4005") != std::string::npos; },
                              std::chrono::seconds(90)))
            << watched() << diagnostics() << m_net->gateway().openVpnLog(e2e::Transport::Udp);
    }
    void askToConnectOverUdp()
    {
        ASSERT_TRUE(request({{"set_vpn_protocol", {{"current_vpn_protocol", 1}}}, {"sentFromUserId", "0"}}));
        ASSERT_TRUE(request({{"connect", {{"site_id", E2eGateway::kSiteId}}}, {"sentFromUserId", "0"}}));
    }

    // Another user keeps trying, each in a loop of its own so that every
    // moment has its attempt: the outer address that is no gateway, the
    // service behind the tunnel, and names, through the system's resolver and
    // straight from the network's own resolver. Started once the service
    // answers through the tunnel.
    std::unique_ptr<Child> startProber(const std::string& leakName)
    {
        const std::string other = E2eGateway::kOtherOuterAddress;
        const std::string port = std::to_string(E2eGateway::kServicePort);
        const std::string loops =
            "fetch=$1 query=$2 name=$3\n"
            "while :; do echo \"other $(python3 \"$fetch\" " + other + " " + port + " 1)\"; done &\n"
            "while :; do echo \"service $(python3 \"$fetch\" " + E2eGateway::kServiceAddress + " " + port
            + " 1)\"; done &\n"
            "while :; do\n"
            "  echo \"lookup $(getent ahostsv4 \"$name\" | head -n 1)\"\n"
            "  echo \"query $(python3 \"$query\" " + other + " \"$name\" 1)\"\n"
            "done &\n"
            "wait\n";
        std::vector<std::string> argv = asOther();
        argv.insert(argv.end(),
                    {"/bin/sh", "-c", loops, "sh", OMTEST_E2E_CLIENT_FETCH, OMTEST_E2E_CLIENT_DNS_QUERY, leakName});
        auto prober = m_net->clientStart(argv, m_root.file("prober.out"));
        EXPECT_TRUE(prober->waitForOutput("service hello", std::chrono::seconds(20))) << prober->output();
        return prober;
    }
    // The prober's output since `from` shows the service out of reach and
    // then answering again.
    static bool heldBackThenServed(const Child& prober, size_t from)
    {
        const std::string since = prober.output().substr(from);
        const size_t failed = since.find("service failed");
        const size_t hello = since.rfind("service hello");
        return failed != std::string::npos && hello != std::string::npos && hello > failed;
    }

    std::unique_ptr<Child> m_watcher;
};

// Connected with the kill switch on: the helper's table lets the resolved
// gateway address through for every program and the tunnel, and nothing
// else of another user leaves outside it, neither to an outer address that
// is no gateway (which the client reaches on its own link, beside the
// tunnel's routes) nor as DNS.
TEST_F(E2eKillSwitchTest, WhileConnectedOnlyTheGatewayAndTheTunnelAreReachable)
{
    // Before the programs run, the same attempts of the same user leave and
    // are counted, so what the test counts below would show a leak.
    const long long otherBefore = packets("other");
    const std::string direct =
        m_net->clientFetch(E2eGateway::kOtherOuterAddress, E2eGateway::kServicePort, 5, asOther());
    EXPECT_EQ(direct, std::string("hello ") + e2e::E2eNetwork::kClientAddress);
    EXPECT_GT(packets("other"), otherBefore);
    EXPECT_EQ(m_net->clientQuery(E2eGateway::kOtherOuterAddress, E2eGateway::kName, 2, asOther()),
              std::string(E2eGateway::kAddress) + "\n");
    ASSERT_NO_FATAL_FAILURE(connectWithKillSwitch());

    const KillSwitchView view = killSwitch();
    EXPECT_TRUE(view.blocks()) << view.listing;
    EXPECT_EQ(view.allowedForAll, std::set<std::string>{E2eGateway::kAddress}) << view.listing;
    EXPECT_NE(engineLog().find("Start blocking while VPN active"), std::string::npos) << diagnostics();

    // Another user: the outer address that is no gateway, which the client's
    // own link still routes beside the tunnel, stays out of reach and
    // nothing of the attempt arrives there, while the service behind the
    // tunnel answers the same user.
    const auto route = m_net->clientRun({"/usr/sbin/ip", "route", "get", E2eGateway::kOtherOuterAddress});
    EXPECT_NE(route.out.find(std::string("dev ") + e2e::E2eNetwork::kClientLink), std::string::npos) << route.out;
    const long long otherConnected = packets("other");
    const std::string blocked =
        m_net->clientFetch(E2eGateway::kOtherOuterAddress, E2eGateway::kServicePort, 3, asOther());
    EXPECT_EQ(blocked.rfind("failed", 0), 0u) << blocked;
    EXPECT_EQ(packets("other"), otherConnected);
    const std::string tunnelled =
        m_net->clientFetch(E2eGateway::kServiceAddress, E2eGateway::kServicePort, 5, asOther());
    EXPECT_EQ(tunnelled.rfind("hello " + E2eGateway::clientNetwork(e2e::Transport::Udp), 0), 0u)
        << tunnelled << diagnostics();

    // Its names resolve through the tunnel's DNS; a name asked of the
    // system's resolver never reaches a DNS outside the tunnel, and a
    // question straight to the network's own resolver is held back.
    EXPECT_EQ(m_net->clientLookup(E2eGateway::kInsideName, asOther()), std::string(E2eGateway::kServiceAddress) + "\n");
    const std::string viaResolver = "other-user-1.e2e.test";
    EXPECT_EQ(m_net->clientLookup(viaResolver, asOther()), "");
    EXPECT_GE(m_net->gateway().tunnelDnsQueries(viaResolver), 1u);
    EXPECT_EQ(m_net->gateway().outerDnsQueries(viaResolver), 0u);
    const std::string straight = "other-user-2.e2e.test";
    const std::string refused = m_net->clientQuery(E2eGateway::kOtherOuterAddress, straight, 2, asOther());
    EXPECT_EQ(refused.rfind("failed", 0), 0u) << refused;
    EXPECT_EQ(m_net->gateway().outerDnsQueries(straight), 0u);
    // The engine's own questions pass (it resolves the gateway's name for a
    // reconnect with them): the block tells users apart, not the route.
    // From a port below the ephemeral range, which nothing else takes, for
    // the check after it.
    const int port = 20053;
    const std::string engines = "engine-user.e2e.test";
    const std::string answered = m_net->clientQuery(E2eGateway::kOtherOuterAddress, engines, 2, asEngine(), port);
    EXPECT_EQ(answered.rfind("failed", 0), std::string::npos) << answered;
    EXPECT_EQ(m_net->gateway().outerDnsQueries(engines), 1u);
    // The flow the engine's question opened stays the engine's: another
    // user's question from the same port right after it (as an ephemeral
    // port comes round again, while the flow's conntrack entry lives on)
    // is held back too.
    const std::string samePort = "other-user-3.e2e.test";
    const std::string reused = m_net->clientQuery(E2eGateway::kOtherOuterAddress, samePort, 2, asOther(), port);
    EXPECT_EQ(reused.rfind("failed", 0), 0u) << reused;
    EXPECT_EQ(m_net->gateway().outerDnsQueries(samePort), 0u);
}

// openvpn killed while connected: the helper reports its end, the engine
// starts it again and connects once more, and the block holds all the while;
// what another user tries meanwhile does not arrive outside the tunnel.
TEST_F(E2eKillSwitchTest, OpenVpnKilledIsReconnectedWhileTheBlockHolds)
{
    ASSERT_NO_FATAL_FAILURE(connectWithKillSwitch());
    const std::string ns = m_net->clientNamespace().name();
    const std::vector<std::string> first = openVpnProcessesIn(ns);
    ASSERT_EQ(first.size(), 1u) << testing::PrintToString(first);
    ASSERT_TRUE(killSwitch().blocks()) << killSwitch().listing;

    const std::string leakName = "other-user-gap.e2e.test";
    auto prober = startProber(leakName);
    ASSERT_FALSE(HasFailure());

    // What may arrive outside the tunnel meanwhile is openvpn's own traffic
    // (counted apart, on its ports), the engine's DNS (its user may ask the
    // network's resolver, for the gateway's name) and anything to the
    // gateway's address (every program may reach it, as openvpn must). So
    // nothing may arrive for the tunnel side ("guard"), nothing but DNS
    // elsewhere ("other"), and no question of the other user anywhere.
    const long long guardBefore = packets("guard");
    const long long otherBefore = packets("other");
    const long long openVpnBefore = packets("openvpn");
    const size_t leakQueriesBefore = m_net->gateway().outerDnsQueries(leakName);
    const size_t connectedBefore = occurrencesOf(watched(), "\"state\":4005");
    const size_t proberBefore = prober->output().size();

    ASSERT_EQ(::kill(std::stoi(first[0]), SIGKILL), 0);
    size_t checks = 0, gapChecks = 0;
    std::string opened;
    std::vector<std::string> now;
    const bool reconnected = waitUntil(
        [&] {
            now = openVpnProcessesIn(ns);
            const KillSwitchView view = killSwitch();
            ++checks;
            if (now.empty())
                ++gapChecks;
            if (!view.blocks() && opened.empty())
                opened = view.listing.empty() ? "(no ruleset)" : view.listing;
            return occurrencesOf(watched(), "\"state\":4005") > connectedBefore && now.size() == 1 && now != first;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(5));
    ASSERT_TRUE(reconnected) << testing::PrintToString(now) << watched() << diagnostics();
    EXPECT_TRUE(opened.empty()) << "the block was lifted while reconnecting:\n" << opened;
    EXPECT_GT(gapChecks, 0u) << "no check fell into the time without openvpn (" << checks << " checks)";

    // The end was reported and handled: a restart, not a stop.
    const std::string log = engineLog();
    EXPECT_NE(log.find("pid:" + first[0] + " current pid:" + first[0]), std::string::npos) << log;
    EXPECT_NE(log.find("openvpn exited with error, restarting"), std::string::npos) << log;
    const std::string after = watched().substr(watched().find("\"state\":4005"));
    EXPECT_NE(after.find("\"state\":4003"), std::string::npos) << watched();
    EXPECT_EQ(after.find("\"state\":4004"), std::string::npos) << watched();

    // The other user was held back during the time without a tunnel, and
    // reaches the service through the new one.
    ASSERT_TRUE(waitUntil([&] { return heldBackThenServed(*prober, proberBefore); }, std::chrono::seconds(30)))
        << prober->output().substr(proberBefore);
    prober.reset();
    EXPECT_EQ(packets("guard"), guardBefore);
    EXPECT_EQ(packets("other"), otherBefore);
    EXPECT_EQ(m_net->gateway().outerDnsQueries(leakName), leakQueriesBefore);
    EXPECT_GT(packets("openvpn"), openVpnBefore) << "the new openvpn came the outer way, and was counted";

    const KillSwitchView view = killSwitch();
    EXPECT_TRUE(view.blocks()) << view.listing;
    EXPECT_EQ(view.allowedForAll, std::set<std::string>{E2eGateway::kAddress}) << view.listing;
}

// The engine killed while connected, as a crash ends it: its openvpn ends
// with the management connection and the helper keeps the block. Started
// again (as its supervisor does) and initialised by a client, the engine
// resumes the tunnel the user left on by itself, and the block holds all
// the while: what another user tries meanwhile does not arrive outside the
// tunnel, and the service answers through the new one.
TEST_F(E2eKillSwitchTest, AnEngineKilledWhileConnectedResumesTheTunnelWhileTheBlockHolds)
{
    ASSERT_NO_FATAL_FAILURE(connectWithKillSwitch());
    const std::string ns = m_net->clientNamespace().name();
    const std::vector<std::string> first = openVpnProcessesIn(ns);
    ASSERT_EQ(first.size(), 1u) << testing::PrintToString(first);
    ASSERT_TRUE(killSwitch().blocks()) << killSwitch().listing;
    const std::string leakName = "other-user-engine-gap.e2e.test";
    auto prober = startProber(leakName);
    ASSERT_FALSE(HasFailure());
    const long long guardBefore = packets("guard");
    const long long otherBefore = packets("other");
    const size_t leakQueriesBefore = m_net->gateway().outerDnsQueries(leakName);
    const size_t proberBefore = prober->output().size();

    std::string opened;
    auto blockHolds = [&] {
        const KillSwitchView view = killSwitch();
        if (!view.blocks() && opened.empty())
            opened = view.listing.empty() ? "(no ruleset)" : view.listing;
    };
    m_engine->kill(SIGKILL);
    ASSERT_TRUE(waitUntil(
        [&] {
            blockHolds();
            return !m_engine->running() && openVpnProcessesIn(ns).empty();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(5)))
        << testing::PrintToString(openVpnProcessesIn(ns)) << diagnostics();
    m_watcher.reset();

    ASSERT_NO_FATAL_FAILURE(restartEngine());
    m_watcher = listener("watcher-again", "no-such-event-text", {}, 300);
    std::vector<std::string> now;
    const bool resumed = waitUntil(
        [&] {
            blockHolds();
            now = openVpnProcessesIn(ns);
            return watched().find("\"state\":4005") != std::string::npos && now.size() == 1;
        },
        std::chrono::seconds(90), std::chrono::milliseconds(5));
    ASSERT_TRUE(resumed) << testing::PrintToString(now) << watched() << diagnostics();
    EXPECT_TRUE(opened.empty()) << "the block was lifted while the engine was away:\n" << opened;
    EXPECT_NE(now, first);
    EXPECT_NE(engineLog().find("The VPN was on when the engine ended, resuming it"), std::string::npos)
        << engineLog();

    ASSERT_TRUE(waitUntil([&] { return heldBackThenServed(*prober, proberBefore); }, std::chrono::seconds(30)))
        << prober->output().substr(proberBefore);
    prober.reset();
    EXPECT_EQ(packets("guard"), guardBefore);
    EXPECT_EQ(packets("other"), otherBefore);
    EXPECT_EQ(m_net->gateway().outerDnsQueries(leakName), leakQueriesBefore);
    const KillSwitchView view = killSwitch();
    EXPECT_TRUE(view.blocks()) << view.listing;
    EXPECT_EQ(view.allowedForAll, std::set<std::string>{E2eGateway::kAddress}) << view.listing;
}

// The user switched the VPN off, then the engine was killed: started again
// and initialised by a client, it stays off, with nothing blocked.
TEST_F(E2eKillSwitchTest, AnEngineKilledAfterTheUserSwitchedOffStaysOff)
{
    ASSERT_NO_FATAL_FAILURE(connectWithKillSwitch());
    const std::string ns = m_net->clientNamespace().name();
    ASSERT_TRUE(request({{"disconnect", json::object()}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil(
        [&] {
            const size_t connected = watched().find("\"state\":4005");
            return connected != std::string::npos
                && watched().find("\"state\":4004", connected) != std::string::npos && openVpnProcessesIn(ns).empty()
                && !killSwitch().hooked;
        },
        std::chrono::seconds(60)))
        << watched() << killSwitch().listing << diagnostics();

    m_engine->kill(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !m_engine->running(); }, std::chrono::seconds(30)));
    m_watcher.reset();
    ASSERT_NO_FATAL_FAILURE(restartEngine());
    m_watcher = listener("watcher-again", "no-such-event-text", {}, 300);
    // The new engine has decided once its client heard the downloaded site
    // list and the state that follows it.
    ASSERT_TRUE(waitForTheGatewaysSite(*m_watcher)) << watched() << diagnostics();
    ASSERT_TRUE(waitUntil(
        [&] {
            const size_t list = watched().rfind("site_list");
            return list != std::string::npos && watched().find("\"state\":", list) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << watched();
    EXPECT_EQ(watched().find("\"state\":4003"), std::string::npos) << watched();
    EXPECT_EQ(watched().find("\"state\":4005"), std::string::npos) << watched();
    EXPECT_TRUE(openVpnProcessesIn(ns).empty());
    EXPECT_FALSE(killSwitch().hooked) << killSwitch().listing;
    EXPECT_EQ(engineLog().find("resuming it"), std::string::npos) << engineLog();
}

// Addresses of the outer link that nobody holds: what is sent there is never
// answered.
constexpr const char* kNobodyFirst = "198.18.0.77";
constexpr const char* kNobodySecond = "198.18.0.78";

std::vector<std::string> firstOf(const std::vector<std::string>& all, size_t n)
{
    return std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(std::min(n, all.size())));
}

// The gateway's name resolves to three addresses, the gateway's second:
// openvpn tries the first, gives up on it after its poll time-out and comes
// up over UDP through the second (openvpn keeps only the last remote of a
// connection block, so each address must have a block of its own). The
// kill switch lets all three through.
TEST_F(E2eKillSwitchTest, WithTheGatewaySecondOfThreeAddressesTheTunnelComesUpOverUdp)
{
    std::string error;
    ASSERT_TRUE(m_net->gateway().answerGatewayName({kNobodyFirst, E2eGateway::kAddress, kNobodySecond}, error)) << error;
    ASSERT_NO_FATAL_FAILURE(startWithKillSwitch());
    ASSERT_NO_FATAL_FAILURE(connectOverUdp());

    const std::string service = m_net->clientFetch(E2eGateway::kServiceAddress, E2eGateway::kServicePort, 5);
    EXPECT_EQ(service.rfind("hello " + E2eGateway::clientNetwork(e2e::Transport::Udp), 0), 0u) << service;
    // openvpn offered the first address, gave up on it and took the second.
    const std::string log = clientOpenVpnLog();
    EXPECT_EQ(firstOf(testsupport::openVpnRemoteAnswers(log), 2),
              (std::vector<std::string>{std::string(kNobodyFirst) + " 1194 udp ACCEPT",
                                        std::string(E2eGateway::kAddress) + " 1194 udp ACCEPT"}))
        << log;
    const size_t first = log.find(std::string("link remote: [AF_INET]") + kNobodyFirst + ":1194");
    const size_t timedOut = log.find("Server poll timeout", first);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(timedOut, std::string::npos) << log;
    EXPECT_NE(log.find(std::string("link remote: [AF_INET]") + E2eGateway::kAddress + ":1194", timedOut),
              std::string::npos)
        << log;
    const KillSwitchView view = killSwitch();
    EXPECT_TRUE(view.blocks()) << view.listing;
    EXPECT_EQ(view.allowedForAll, (std::set<std::string>{kNobodyFirst, E2eGateway::kAddress, kNobodySecond}))
        << view.listing;
}

// With the gateway third, each protocol's turn offers the first two
// addresses and skips the third (two remotes per protocol), so no tunnel
// comes up: openvpn gives up and the engine starts it again. The kill
// switch lets all three through meanwhile.
TEST_F(E2eKillSwitchTest, WithTheGatewayThirdBothTurnsSkipItAndTheEngineRetries)
{
    std::string error;
    ASSERT_TRUE(m_net->gateway().answerGatewayName({kNobodyFirst, kNobodySecond, E2eGateway::kAddress}, error)) << error;
    ASSERT_NO_FATAL_FAILURE(startWithKillSwitch());
    ASSERT_NO_FATAL_FAILURE(askToConnectOverUdp());

    const std::string udp = " 1194 udp ";
    const std::string tcp = " 443 tcp ";
    const std::vector<std::string> oneRound = {
        kNobodyFirst + udp + "ACCEPT", kNobodySecond + udp + "ACCEPT", E2eGateway::kAddress + udp + "SKIP",
        kNobodyFirst + tcp + "ACCEPT", kNobodySecond + tcp + "ACCEPT", E2eGateway::kAddress + tcp + "SKIP"};
    const auto answers = [&] { return testsupport::openVpnRemoteAnswers(clientOpenVpnLog()); };
    ASSERT_TRUE(waitUntil([&] { return answers().size() >= oneRound.size(); }, std::chrono::seconds(150)))
        << diagnostics() << clientOpenVpnLog();
    EXPECT_EQ(firstOf(answers(), oneRound.size()), oneRound) << clientOpenVpnLog();
    // What openvpn tried is what it was allowed, in that order.
    std::vector<std::string> tried;
    static const std::regex preserving(R"(Preserving recently used remote address: \[AF_INET\]([0-9.:]+))");
    const std::string log = clientOpenVpnLog();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), preserving); it != std::sregex_iterator(); ++it)
        tried.push_back((*it)[1]);
    EXPECT_EQ(firstOf(tried, 4), (std::vector<std::string>{std::string(kNobodyFirst) + ":1194",
                                                           std::string(kNobodySecond) + ":1194",
                                                           std::string(kNobodyFirst) + ":443",
                                                           std::string(kNobodySecond) + ":443"}))
        << log;

    const KillSwitchView view = killSwitch();
    EXPECT_TRUE(view.blocks()) << view.listing;
    EXPECT_EQ(view.allowedForAll, (std::set<std::string>{kNobodyFirst, kNobodySecond, E2eGateway::kAddress}))
        << view.listing;

    // openvpn gives up on its list and the engine starts another.
    EXPECT_TRUE(waitUntil([&] { return occurrencesOf(engineLog(), "openvpn started, pid:") >= 2; },
                          std::chrono::seconds(120)))
        << engineLog() << clientOpenVpnLog();
    EXPECT_NE(clientOpenVpnLog().find("No usable connection profiles are present"), std::string::npos)
        << clientOpenVpnLog();
    EXPECT_EQ(watched().find("\"state\":4005"), std::string::npos) << watched();
}

} // namespace
