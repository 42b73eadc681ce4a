// omvpn-service in service mode with real peers: the real helper, signed
// and mis-signed test clients, signals, and clients that misbehave. Each
// test runs everything in its own temporary OMVPN_ROOT and ends every
// process it started.
#include "platform/codesign/tests/CodesignFixture.h"
#include "tests/e2e/E2eEngineNetwork.h"
#include "tests/engine_service/EngineServiceFixture.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace enginetest;

class EngineServiceTest : public EngineFixture {
protected:
    // The engine's initialisations of the helper's keychain hand-over.
    size_t engineInits() const { return m_helper->logCount("initWithCertificateForMigration:reply:"); }
    // True once the helper stored `state` as the VPN state for every user.
    bool vpnStateStored(const std::string& state) const
    {
        return waitUntil([&] { return storedSetting("CurrentVpnState") == state; }, std::chrono::seconds(20));
    }
};

// A site the engine has no record of: a connect moves to 4003 and, with no
// site to go to, back off.
const char* kConnect = R"({"connect":{"site_id":"de1"},"sentFromUserId":"0"})";
const char* kDisconnect = R"({"disconnect":{},"sentFromUserId":"0"})";

// The engine in the end-to-end network, where the gateway's site connects
// through the real tunnel.
class EngineServiceTunnelTest : public e2e::InE2eNetwork<EngineServiceTest> {
protected:
    // Client arguments that name the gateway's backend when initialising.
    std::vector<std::string> namingBackend(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--request", initNamingGatewayBackend().dump()});
        return args;
    }
    // A value of the tunnel record the helper's openvpn's up script wrote.
    std::string tunnelRecordValue(const std::string& key) const
    {
        std::istringstream lines(readFile(
            m_root.file("var/lib/ombrix/" + customizationValue("SupportFolder") + "/admin/OmVpn.state")));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(key + "=", 0) == 0)
                return line.substr(key.size() + 1);
        return {};
    }
};

const std::string kConnectGateway =
    R"({"connect":{"site_id":")" + std::string(e2e::E2eGateway::kSiteId) + R"("},"sentFromUserId":"0"})";

// Signed clients share one agent and see each state of a real tunnel once,
// in order. While the tunnel is up the route monitor asks the helper, which
// runs the tunnel, for the tunnel's interface (the protocol object knows
// none for OpenVPN): the helper names the one its openvpn's up script
// recorded.
TEST_F(EngineServiceTunnelTest, SignedClientsShareOneAgentAndSeeEveryStateOnceInOrder)
{
    // The monitor's debug record names the interface it was given.
    ASSERT_EQ(testsupport::run({"/bin/mkdir", "-p", m_root.file("etc/ombrix")}).exitCode, 0);
    ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/ombrix/oslog.conf"), "* debug\n"));
    startHelper();
    startEngine();
    // A copy signed by a foreign anchor: same program, same identifier.
    OM::Test::TempDir kitDir;
    const auto foreign = OM::Test::makeSigningKit(kitDir.path(), "OMVPNDEV", "intruder");
    const std::string forged = m_root.file("forged-client");
    OM::Test::copyFile(OMTEST_CLIENT, forged);
    ::chmod(forged.c_str(), 0755);
    ASSERT_TRUE(OM::Test::signFile(foreign, forged, "com.ombrix.omvpn-testclient", "99.0"));
    auto intruder = client("intruder", {"--request", kConnectGateway, "--time-limit", "10"}, forged);
    EXPECT_EQ(intruder->waitExit(std::chrono::seconds(15)), 1);
    EXPECT_NE(intruder->output().find("\"init\":\"error"), std::string::npos) << intruder->output();
    EXPECT_EQ(engineInits(), 0u) << "a refused peer started the agent";

    // Two clients initialise at once; one of them twice, the other names the
    // backend, whose site list both then hear.
    auto first = client("first", {"--init-twice", "--until", "4004", "--time-limit", "200"});
    auto second = client("second", namingBackend({"--until", "4004", "--time-limit", "200"}));
    ASSERT_TRUE(first->waitForOutput("\"init\":true}\n{\"init\":true}")) << first->output() << m_engine->output();
    ASSERT_TRUE(second->waitForOutput("\"init\":true")) << second->output();
    EXPECT_EQ(engineInits(), 1u) << "one agent start, one helper hand-over";
    const std::string listed = std::string("\"id\":\"") + e2e::E2eGateway::kSiteId + "\"";
    ASSERT_TRUE(first->waitForOutput(listed, std::chrono::seconds(60))) << first->output() << engineLog();

    ASSERT_TRUE(request(kConnectGateway));
    ASSERT_TRUE(first->waitForOutput("4005", std::chrono::seconds(90))) << first->output() << engineLog();
    EXPECT_TRUE(vpnStateStored("connected")) << storedSetting("CurrentVpnState");
    const std::string device = tunnelRecordValue("TunnelDevice");
    ASSERT_FALSE(device.empty()) << "no tunnel record";
    EXPECT_TRUE(waitUntil([&] { return engineLog().find("Route monitor started succeeded:yes") != std::string::npos; },
                          std::chrono::seconds(20)))
        << engineLog();
    EXPECT_NE(engineLog().find("Current interface name:" + device + "\n"), std::string::npos) << engineLog();
    EXPECT_EQ(engineLog().find("Could not find interface name"), std::string::npos) << engineLog();

    ASSERT_TRUE(request(kDisconnect));
    EXPECT_EQ(first->waitExit(std::chrono::seconds(60)), 0) << first->output();
    EXPECT_EQ(second->waitExit(std::chrono::seconds(60)), 0) << second->output();

    // The state the site list came with, then each state of the tunnel.
    const std::vector<int> expected{4002, 4003, 4005, 4004};
    EXPECT_EQ(statesIn(first->output()), expected) << first->output();
    EXPECT_EQ(statesIn(second->output()), expected) << second->output();
    EXPECT_TRUE(vpnStateStored("off")) << storedSetting("CurrentVpnState");
}

struct SignalCase {
    const char* name;
    int signal;
    bool processEnds;
};

class EngineSignalTest : public EngineServiceTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EngineSignalTest, SignalEndsTheServiceOrOnlyStopsTheAgent)
{
    const SignalCase& row = GetParam();
    startHelper();
    startEngine();
    auto watcher = client("watcher", {"--until", "terminate", "--time-limit", "30"});
    ASSERT_TRUE(watcher->waitForOutput("\"init\":true")) << watcher->output() << m_engine->output();
    m_engine->signal(row.signal);
    if (row.processEnds) {
        EXPECT_EQ(m_engine->waitExit(std::chrono::seconds(10)), 255) << m_engine->output();
        EXPECT_EQ(watcher->waitExit(std::chrono::seconds(10)), 0) << watcher->output();
        EXPECT_NE(watcher->output().find(R"({"event":{"terminate":true},"type":3})"), std::string::npos)
            << watcher->output();
        // The main loop waited for the scheduler thread before it ended.
        const std::string log = engineLog();
        const size_t joined = log.find("Scheduler thread exited");
        EXPECT_NE(joined, std::string::npos) << log;
        EXPECT_LT(joined, log.find("OmVpn Service exited with code")) << log;
    } else {
        // The agent has stopped (it ignores a connect) while the process
        // keeps serving clients.
        EXPECT_EQ(m_engine->waitExit(std::chrono::seconds(2)), -1) << m_engine->output();
        // Its limit leaves a loaded machine room for the initialisation,
        // which must succeed before the connect that must not.
        auto late = client("late", {"--request", kConnect, "--until", "4003", "--time-limit", "10"});
        EXPECT_EQ(late->waitExit(std::chrono::seconds(25)), 3) << late->output() << m_engine->output();
        EXPECT_NE(late->output().find("\"init\":true"), std::string::npos) << late->output();
        EXPECT_TRUE(statesIn(late->output()).empty()) << late->output();
        EXPECT_EQ(watcher->output().find("terminate"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EngineSignalTest,
                         ::testing::Values(SignalCase{"SIGUSR1", SIGUSR1, true}, SignalCase{"SIGTERM", SIGTERM, false}),
                         testsupport::NameOfRow());

// Error lines of the engine reach the telemetry listener a client handed
// over; an empty request is one ("Invalid request").
TEST_F(EngineServiceTest, ErrorLinesReachTheClientsTelemetryListener)
{
    startHelper();
    startEngine();
    auto listener =
        client("listener", {"--telemetry", "--request", "", "--until", "Invalid request", "--time-limit", "30"});
    ASSERT_EQ(listener->waitExit(std::chrono::seconds(40)), 0) << listener->output() << m_engine->output();
    bool forwarded = false;
    std::istringstream lines(listener->output());
    std::string line;
    while (std::getline(lines, line)) {
        const auto doc = nlohmann::json::parse(line, nullptr, false);
        if (doc.is_object() && doc.value("telemetry", "") == "error"
            && doc.value("data", "").find("Invalid request") != std::string::npos)
            forwarded = true;
    }
    EXPECT_TRUE(forwarded) << listener->output();
}

// The OpenVPN protocol cannot start its management interface: a folder the
// engine cannot remove holds its socket's place. The agent does not start,
// the client hears NO and the process ends.
TEST_F(EngineServiceTest, FailedAgentStartAnswersNoAndEndsTheProcess)
{
    const std::string socket = m_root.file("var/lib/omvpn/" + serviceUserName() + "/omvpn-vpn-socket");
    ASSERT_EQ(testsupport::run({"/bin/mkdir", "-p", socket + "/taken"}).exitCode, 0);
    startHelper();
    startEngine();
    auto first = client("first", {"--time-limit", "15"});
    EXPECT_EQ(first->waitExit(std::chrono::seconds(20)), 1);
    EXPECT_NE(first->output().find("\"init\":false"), std::string::npos) << first->output();
    EXPECT_EQ(m_engine->waitExit(std::chrono::seconds(10)), 255) << m_engine->output();
    EXPECT_NE(engineLog().find("Protocol initialization failed"), std::string::npos) << engineLog();
}

TEST_F(EngineServiceTest, WithoutHelperInitialisationAnswersNoAndTheNextOneTriesAgain)
{
    startEngine();
    auto early = client("early", {"--time-limit", "15"});
    EXPECT_EQ(early->waitExit(std::chrono::seconds(20)), 1);
    EXPECT_NE(early->output().find("\"init\":false"), std::string::npos) << early->output();
    startHelper();
    auto later = client("later", {"--time-limit", "15"});
    EXPECT_EQ(later->waitExit(std::chrono::seconds(20)), 0) << later->output() << m_engine->output();
    EXPECT_NE(later->output().find("\"init\":true"), std::string::npos) << later->output();
}

TEST_F(EngineServiceTest, SilentHelperGivesNoWithinTheCommandTimeOutsAndFreesTheInitialisation)
{
    startHelper();
    ASSERT_TRUE(m_helper->silence());
    startEngine();
    // Four attempts of at most 10 s each (the handshake's limit), 2 s apart,
    // then NO; the client that waited for the initialisation lock is served
    // next (the same way) instead of waiting for ever. Either client may take
    // the lock first, so each may wait for the other's attempts too.
    const auto started = Clock::now();
    auto first = client("first", {"--time-limit", "130"});
    auto second = client("second", {"--time-limit", "130"});
    EXPECT_EQ(first->waitExit(std::chrono::seconds(120)), 1) << first->output() << m_engine->output();
    EXPECT_EQ(second->waitExit(std::chrono::seconds(120)), 1) << second->output();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(115));
    EXPECT_NE(first->output().find("\"init\":false"), std::string::npos) << first->output();
    EXPECT_NE(second->output().find("\"init\":false"), std::string::npos) << second->output();
}

TEST_F(EngineServiceTest, VanishingAndFloodingClientsDoNotStopServingOthers)
{
    startHelper();
    startEngine();
    auto steady = client("steady", {"--until", "4003", "--time-limit", "60"});
    ASSERT_TRUE(steady->waitForOutput("\"init\":true")) << steady->output() << m_engine->output();
    auto vanishing = client("vanishing", {"--disconnect-after-send", "--request", kDisconnect});
    auto flooding = client("flooding", {"--no-init", "--flood", "3000", "--request", kDisconnect, "--time-limit", "30"});
    EXPECT_EQ(vanishing->waitExit(std::chrono::seconds(20)), 0) << vanishing->output();
    EXPECT_EQ(flooding->waitExit(std::chrono::seconds(40)), 0) << flooding->output();
    ASSERT_TRUE(request(kConnect));
    EXPECT_EQ(steady->waitExit(std::chrono::seconds(40)), 0) << steady->output() << m_engine->output();
    // The client stops at 4003; a 4004 of the failing connect may be
    // printed before it has gone.
    const std::vector<int> heard = statesIn(steady->output());
    EXPECT_NE(std::find(heard.begin(), heard.end(), 4003), heard.end()) << steady->output();
    EXPECT_EQ(m_engine->waitExit(std::chrono::milliseconds(100)), -1) << "the engine ended";
}

} // namespace
