// The SDK's channel to the engine: registration, the request kinds and
// their return codes, event order, the connection-lost event, peer checks,
// failed registrations and telemetry, against the real engine run as its
// service user and against peers that play it.
#include "tests/sdk/SdkChannelFixture.h"

#include "helper/protocol/VELHelperToolProtocols.h"
#include "tests/e2e/E2eEngineNetwork.h"
#include "platform/xpc/XpcConnection.h"
#include "sdk/OmVpnRequestBuilders.h"
#include "tests/support/CaseNames.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <future>
#include <thread>

namespace {

using namespace sdktest;
using OmVpnSDK::OmVpnIpcData;

std::vector<int> vpnStates(const std::vector<Received>& events)
{
    std::vector<int> states;
    for (const auto& e : events) {
        const auto doc = nlohmann::json::parse(e.text, nullptr, false);
        if (doc.is_object() && doc.contains("vpn_status_changed"))
            states.push_back(doc["vpn_status_changed"].value("state", 0));
    }
    return states;
}

class SdkChannelTest : public SdkChannelFixture {};

TEST_F(SdkChannelTest, RegistersOnceAndAnswersEachKindOfRequest)
{
    auto early = send([](OmVpnIpcData& b) { return buildStatusRequest(b, ""); });
    EXPECT_EQ(early->returnCode(), OmVpnIpcManager::kNoReply);
    EXPECT_TRUE(logged("Disconnected")) << log();

    ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
    ASSERT_TRUE(manager().initUIResponseChannel()) << log() << m_engine->output() << engineLog();
    EXPECT_TRUE(logged("Registered to XPC service")) << log();
    EXPECT_TRUE(manager().initUIResponseChannel());
    EXPECT_EQ(loggedCount("Connecting to OmVpn Service:"), 1u) << log();

    auto status = send([](OmVpnIpcData& b) { return buildStatusRequest(b, ""); });
    EXPECT_EQ(status->returnCode(), 0);
    EXPECT_TRUE(status->isSuccess());

    auto networks = send(&buildGetNetworksRequest, OmVpnIpcData::UiRequestRequiringResponse);
    EXPECT_EQ(networks->returnCode(), 0) << log();
    size_t size = 0;
    const uint8_t* bytes = networks->getData(size);
    ASSERT_NE(bytes, nullptr);
    const auto answer = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(bytes), size), nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.contains("networkinfo_list")) << answer.dump();

    // A direct request the engine has no answer for.
    auto unanswered = send([](OmVpnIpcData& b) { return buildStatusRequest(b, ""); },
                           OmVpnIpcData::UiRequestRequiringResponse);
    EXPECT_EQ(unanswered->returnCode(), OmVpnIpcManager::kNoResponseData);
    EXPECT_FALSE(unanswered->isSuccess());
    EXPECT_TRUE(logged("Didn't get response data")) << log();
}

// The engine in the end-to-end network, where the gateway's site connects
// through the real tunnel.
class SdkChannelTunnelTest : public e2e::InE2eNetwork<SdkChannelTest> {
protected:
    void SetUp() override
    {
        InE2eNetwork::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
        }
    }
};

TEST_F(SdkChannelTunnelTest, PushedEventsReachTheDispatchInOrder)
{
    ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
    ASSERT_TRUE(manager().initUIResponseChannel()) << log() << m_engine->output();
    const std::string url = gatewayBackendUrl();
    const std::string ca = gatewayCaPem();
    EXPECT_EQ(send([&](OmVpnIpcData& b) { return buildSetServerConfigurationRequest(b, url, ca); })->returnCode(), 0);
    ASSERT_TRUE(eventually("the gateway's site", [&] { return receivedWith(e2e::E2eGateway::kSiteId) > 0; }, 60s))
        << log() << engineLog();
    EXPECT_EQ(send([](OmVpnIpcData& b) { return buildVpnOnOffRequest(b, true, e2e::E2eGateway::kSiteId); })
                  ->returnCode(),
              0);
    auto seen = [&](int state) {
        const auto states = vpnStates(received());
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    ASSERT_TRUE(eventually("connected", [&] { return seen(4005); }, 90s)) << engineLog();
    EXPECT_EQ(send([](OmVpnIpcData& b) { return buildVpnOnOffRequest(b, false, ""); })->returnCode(), 0);
    ASSERT_TRUE(eventually("off", [&] { return seen(4004); }, 60s)) << engineLog();
    // The state the site list came with, then each state of the tunnel.
    EXPECT_EQ(vpnStates(received()), (std::vector<int>{4002, 4003, 4005, 4004}));
    for (const auto& e : received())
        EXPECT_EQ(e.type, OmVpnIpcData::PublicUiResponse) << e.text;
}

TEST_F(SdkChannelTest, LosingTheEngineGivesOneErrorEventAndStopOneMore)
{
    ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
    ASSERT_TRUE(manager().initUIResponseChannel()) << log();
    m_engine->kill(SIGKILL);
    ASSERT_TRUE(eventually("the connection-lost event", [&] { return connectionLostEvents() == 1; }, 10s)) << log();
    EXPECT_TRUE(logged("XPC interruptionHandler")) << log();
    // A second delivery would follow the first at once.
    EXPECT_FALSE(waitUntil([&] { return connectionLostEvents() > 1; }, 1s));
    EXPECT_FALSE(manager().isConnected());
    EXPECT_EQ(send(&buildGetNetworksRequest)->returnCode(), OmVpnIpcManager::kNoReply);

    // The channel comes back only through a new initialisation.
    ::unlink(m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock").c_str());
    ASSERT_NO_FATAL_FAILURE(startServiceUserEngine());
    ASSERT_TRUE(manager().initUIResponseChannel()) << log() << m_engine->output();
    EXPECT_EQ(loggedCount("Connecting to OmVpn Service:"), 2u);
    manager().stop();
    ASSERT_TRUE(eventually("the event of the stop", [&] { return connectionLostEvents() == 2; }, 10s)) << log();
    EXPECT_FALSE(waitUntil([&] { return connectionLostEvents() > 2; }, 1s));
    EXPECT_EQ(send(&buildGetNetworksRequest)->returnCode(), OmVpnIpcManager::kNoReply);
    for (const auto& e : received()) {
        if (e.text.find("104") != std::string::npos) {
            EXPECT_EQ(e.type, OmVpnIpcData::PublicUiResponse);
        }
    }
}

// A process that ends while registered (its telemetry listener too) ends
// cleanly: the channel is stopped at exit before anything its handlers and
// its listeners' peer checks use is destroyed, also while the engine's
// connections are still being checked.
TEST_F(SdkChannelTest, ProcessExitingWhileRegisteredEndsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
    testsupport::RunOptions options;
    options.env = m_env;
    options.timeout = 60s;
    for (int round = 0; round < 3; ++round) {
        const auto result = testsupport::run({OMTEST_EXIT_CHILD, "--telemetry"}, options);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err << m_engine->output();
        EXPECT_NE(result.out.find("\nregistered\n"), std::string::npos) << result.out;
        // The engine's event connection may still be checked while the
        // process ends: that check must find everything it uses intact.
        EXPECT_EQ(result.out.find("Client validation failed"), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    }
}

// A service published under the engine's name by another user gets no
// byte of ours: the server is checked before anything is written.
TEST_F(SdkChannelTest, NoByteGoesToAServiceOfAnotherUser)
{
    const std::string path = m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock");
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    ASSERT_EQ(::listen(server, 4), 0);

    auto init = std::async(std::launch::async, [] { return manager().initUIResponseChannel(); });
    pollfd waitFor{server, POLLIN, 0};
    ASSERT_EQ(::poll(&waitFor, 1, 10000), 1);
    const int client = ::accept(server, nullptr, nullptr);
    ASSERT_GE(client, 0);
    size_t bytes = 0;
    for (;;) {
        pollfd readable{client, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the client neither wrote nor hung up";
        char buffer[4096];
        const ssize_t n = ::read(client, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        bytes += static_cast<size_t>(n);
    }
    ::close(client);
    ::close(server);
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(init.get());
    EXPECT_TRUE(logged("Invalid user:root. expecting:" + serviceUserName())) << log();
    EXPECT_FALSE(manager().isConnected());
    EXPECT_EQ(send(&buildGetNetworksRequest)->returnCode(), OmVpnIpcManager::kNoReply);
}

TEST_F(SdkChannelTest, EventListenerAdmitsOnlyTheServiceUsersSignedCode)
{
    ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
    ASSERT_TRUE(manager().initUIResponseChannel()) << log();
    const std::string endpoint = manager().eventEndpointForTesting();
    ASSERT_FALSE(endpoint.empty());

    EXPECT_EQ(runPeer("unsigned", {"push", endpoint, "2", R"({"from":"unsigned"})"}, kServiceUid, OMTEST_UNSIGNED_PEER),
              "closed");
    EXPECT_EQ(runPeer("root", {"push", endpoint, "2", R"({"from":"root"})"}, 0), "closed");
    EXPECT_EQ(runPeer("nobody", {"push", endpoint, "2", R"({"from":"nobody"})"}, kNobodyUid), "closed");
    EXPECT_TRUE(logged("Invalid user:root. expecting:" + serviceUserName())) << log();
    // The service user's signed code is heard: a private message, an empty
    // one (dropped) and a public one, in that order.
    EXPECT_EQ(runPeer("private", {"push", endpoint, "3", R"({"from":"service","n":1})"}, kServiceUid), "open");
    EXPECT_EQ(runPeer("other type", {"push", endpoint, "0", R"({"from":"service","n":2})"}, kServiceUid), "open");
    EXPECT_EQ(runPeer("empty", {"push", endpoint, "2", ""}, kServiceUid), "open");
    EXPECT_EQ(runPeer("public", {"push", endpoint, "2", R"({"from":"service","n":3})"}, kServiceUid), "open");
    ASSERT_TRUE(eventually("the service user's messages", [&] { return receivedWith("\"from\":\"service\"") == 3; }, 10s))
        << log();
    std::vector<Received> mine;
    for (const auto& e : received()) {
        EXPECT_FALSE(e.text.empty());
        EXPECT_EQ(e.text.find("unsigned"), std::string::npos);
        EXPECT_EQ(e.text.find("root"), std::string::npos);
        EXPECT_EQ(e.text.find("nobody"), std::string::npos);
        if (e.text.find("\"from\":\"service\"") != std::string::npos)
            mine.push_back(e);
    }
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0].type, OmVpnIpcData::PrivateUiResponse);
    EXPECT_EQ(mine[1].type, OmVpnIpcData::PrivateUiResponse);
    EXPECT_EQ(mine[2].type, OmVpnIpcData::PublicUiResponse);
}

TEST_F(SdkChannelTest, EngineRefusingTheClientLeavesNoConnection)
{
    // Without its helper the engine answers NO.
    ASSERT_NO_FATAL_FAILURE(startServiceUserEngine());
    EXPECT_FALSE(manager().initUIResponseChannel()) << log();
    EXPECT_TRUE(logged("Failed to init service")) << log();
    EXPECT_TRUE(logged("Failed to register to XPC service")) << log();
    EXPECT_FALSE(manager().isConnected());
    EXPECT_EQ(send(&buildGetNetworksRequest)->returnCode(), OmVpnIpcManager::kNoReply);

    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_TRUE(manager().initUIResponseChannel()) << log() << m_engine->output();
    EXPECT_EQ(loggedCount("Connecting to OmVpn Service:"), 2u);
}

struct SilentCase {
    const char* name;
    const char* plan;      // the peer's answers to the first and later registrations
    bool secondSucceeds;
};

class SdkSilentEngineTest : public SdkChannelFixture, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SdkSilentEngineTest, TimedOutRegistrationLeavesNoConnection)
{
    const SilentCase& row = GetParam();
    auto engine = peer("engine", {"engine", OMTEST_SERVICE_NAME, row.plan, "60"}, kServiceUid);
    ASSERT_TRUE(engine->waitForOutput("ready")) << engine->output();
    OmVpnIpcManager::Timing timing;
    timing.registration = 500ms;
    timing.request = 5s;
    manager().setTiming(timing);

    EXPECT_FALSE(manager().initUIResponseChannel());
    EXPECT_TRUE(logged("wait timeout.")) << log();
    EXPECT_TRUE(logged("Registration timed out to " OMTEST_SERVICE_NAME)) << log();
    EXPECT_FALSE(manager().isConnected());
    EXPECT_EQ(send(&buildGetNetworksRequest)->returnCode(), OmVpnIpcManager::kNoReply);
    if (std::string(row.plan).rfind("late", 0) == 0) {
        ASSERT_TRUE(engine->waitForOutput("answered late")) << engine->output();
        ASSERT_TRUE(eventually("the late answer is seen", [&] { return logged("XPC registration timed out already"); },
                               10s))
            << log();
        EXPECT_FALSE(manager().isConnected());
    }
    timing.registration = 5s;
    manager().setTiming(timing);
    EXPECT_EQ(manager().initUIResponseChannel(), row.secondSucceeds) << log() << engine->output();
    EXPECT_TRUE(engine->waitForOutput("connected 2")) << engine->output();
    if (row.secondSucceeds) {
        EXPECT_EQ(send(&buildGetNetworksRequest)->returnCode(), 0);
    }
    // Only the registered connection ever carried a request.
    EXPECT_EQ(enginetest::count(engine->output(), "request "), row.secondSucceeds ? 1u : 0u) << engine->output();
}

INSTANTIATE_TEST_SUITE_P(Registrations, SdkSilentEngineTest,
                         ::testing::Values(SilentCase{"NeverAnswers", "never,yes", true},
                                           SilentCase{"AnswersYesTooLate", "late:1500,yes", true},
                                           SilentCase{"NeverAnswersAgain", "never", false}),
                         testsupport::NameOfRow());

TEST_F(SdkChannelTest, RequestWithoutAnswerInTimeGivesNoReply)
{
    auto engine = peer("engine", {"engine", OMTEST_SERVICE_NAME, "yes", "60"}, kServiceUid);
    ASSERT_TRUE(engine->waitForOutput("ready")) << engine->output();
    ASSERT_TRUE(manager().initUIResponseChannel()) << log();
    // A peer that stops answering (SIGSTOP) while the connection stays up:
    // the request gives up at its bound; the answer it sends once it runs
    // again is dropped.
    OmVpnIpcManager::Timing timing;
    timing.request = 700ms;
    manager().setTiming(timing);
    ASSERT_TRUE(engine->stopAll());
    const auto started = std::chrono::steady_clock::now();
    auto reply = send([](OmVpnIpcData& b) { return buildKillswitchRequest(b, true); });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(reply->returnCode(), OmVpnIpcManager::kNoReply);
    // Bounded by the short request limit, far below the default one (30 s),
    // with room for a loaded machine.
    EXPECT_LT(waited, 15s);
    engine->signal(SIGCONT);
    // The late answer is dropped; the channel stays usable.
    ASSERT_TRUE(engine->waitForOutput("request ")) << engine->output();
    timing.request = 5s;
    manager().setTiming(timing);
    EXPECT_EQ(send([](OmVpnIpcData& b) { return buildKillswitchRequest(b, false); })->returnCode(), 0);
}

// The in-house build initialises the helper-tool client first; a failure
// there ends the initialisation before any connection is made, and a
// client that never calls back is waited for only so long.
TEST_F(SdkChannelTest, HelperToolInitialisationFailsBeforeAnyConnection)
{
    ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
    auto late = std::make_shared<OmVpnIpcManager::HelperToolInitCallback>();
    struct Row {
        const char* name;
        std::function<void(OmVpnIpcManager::HelperToolInitCallback)> answer;
        bool reinstallationNeeded;
        const char* logLine;
    };
    const Row rows[] = {
        {"needs reinstallation", [](auto callback) { callback({false, true}); }, true,
         "Failed to init, reinstallation needed"},
        {"fails", [](auto callback) { callback({false, false}); }, false, "2 OmVpnServiceEventListener: Failed to init\n"},
        {"never answers", [late](auto callback) { *late = std::move(callback); }, false, "wait timeout."},
    };
    OmVpnIpcManager::Timing timing;
    timing.helperToolInit = 300ms;
    manager().setTiming(timing);
    for (const Row& row : rows) {
        manager().setHelperToolClient(
            {[answer = row.answer](const std::string& appPath, OmVpnIpcManager::HelperToolInitCallback callback) {
                 EXPECT_FALSE(appPath.empty());
                 answer(std::move(callback));
             },
             [] {}});
        EXPECT_FALSE(manager().initUIResponseChannel()) << row.name;
        EXPECT_EQ(manager().isReinstallationNeeded(), row.reinstallationNeeded) << row.name;
        EXPECT_TRUE(logged(row.logLine)) << row.name << "\n" << log();
        EXPECT_TRUE(logged("Helpertool init failed")) << row.name;
    }
    EXPECT_FALSE(logged("Connecting to OmVpn Service:")) << log();
    // The answer that comes after the wait changes nothing.
    ASSERT_TRUE(*late);
    (*late)({true, false});
    EXPECT_FALSE(manager().isConnected());

    manager().setHelperToolClient(
        {[](const std::string&, OmVpnIpcManager::HelperToolInitCallback callback) { callback({true, false}); }, [] {}});
    EXPECT_TRUE(manager().initUIResponseChannel()) << log();
    EXPECT_FALSE(manager().isReinstallationNeeded());
}

TEST_F(SdkChannelTest, TelemetryFromTheEngineAndOtherSignedPeersAndTheListenerReachesTheHelper)
{
    ASSERT_NO_FATAL_FAILURE(startHelperAndEngine());
    EXPECT_FALSE(manager().startTelemetryListener());
    EXPECT_TRUE(logged("Cannot start telemetry without service connection")) << log();
    ASSERT_TRUE(manager().initUIResponseChannel()) << log();
    ASSERT_TRUE(manager().startTelemetryListener()) << log() << m_engine->output();
    EXPECT_TRUE(manager().startTelemetryListener());
    EXPECT_TRUE(logged("Already started")) << log();

    // The engine hands the listener on to the helper (root).
    ASSERT_TRUE(eventually("the helper's listener",
                           [&] { return m_helper->logCount("setTelemetryListenerEndpoint: Set telemetry listener") == 1; },
                           15s))
        << log() << engineLog();
    // The engine (its service user) forwards its own error lines: an empty
    // request is one.
    OmVpnIpcData empty;
    std::unique_ptr<OmVpnIpcData>(manager().sendRequest(empty));
    ASSERT_TRUE(eventually("the engine's telemetry",
                           [&] { return receivedWith("\"error_category\":2") > 0 && receivedWith("Invalid request") > 0; },
                           15s))
        << log();

    const std::string endpoint = manager().telemetryEndpointForTesting();
    ASSERT_FALSE(endpoint.empty());

    // The helper (root) forwards its own error lines as well: a peer it
    // refuses at the endpoint it hands out is one.
    auto toHelper = OM::Xpc::Connection::toService(OMTEST_HELPER_NAME);
    toHelper->resume();
    const OM::Xpc::SyncResult version =
        toHelper->callSync(VELHelperToolSelectors::kGetVersionAndEndpoint, {}, std::chrono::seconds(10));
    toHelper->invalidate();
    ASSERT_TRUE(version.ok()) << version.error.message;
    ASSERT_EQ(version.values.size(), 2u);
    const std::string helperEndpoint = version.values[1].asEndpoint().hex();
    EXPECT_EQ(runPeer("refused by the helper", {"telemetry", helperEndpoint, "event", "x", "{}"}, 0,
                      OMTEST_UNSIGNED_PEER),
              "closed");
    ASSERT_TRUE(eventually("the helper's telemetry",
                           [&] { return receivedWith("Signature not allowed") > 0; }, 15s))
        << log() << engineLog();
    EXPECT_EQ(runPeer("event", {"telemetry", endpoint, "event", "screen_opened", "{\"n\":1}"}, kNobodyUid), "open");
    EXPECT_EQ(runPeer("unsigned", {"telemetry", endpoint, "error", "forged", "unsigned text"}, 0, OMTEST_UNSIGNED_PEER),
              "closed");
    ASSERT_TRUE(eventually("the event", [&] { return receivedWith("screen_opened") == 1; }, 10s)) << log();
    EXPECT_EQ(receivedWith(
                  R"({"telemetry_event":{"error_category":0,"error_data":"","event_data":"{\"n\":1}","event_id":"screen_opened"}})"),
              1u);
    EXPECT_EQ(receivedWith("unsigned text"), 0u);

    const size_t before = received().size();
    EXPECT_TRUE(manager().stopTelemetryListener());
    EXPECT_EQ(runPeer("stopped", {"telemetry", endpoint, "error", "late", "after stop"}, kServiceUid), "open");
    ASSERT_TRUE(eventually("the ignored call", [&] { return logged("Listener stopped, telemetry ignored"); }, 10s)) << log();
    EXPECT_EQ(receivedWith("after stop"), 0u);
    EXPECT_EQ(received().size(), before);
    for (const auto& e : received())
        EXPECT_EQ(e.type, OmVpnIpcData::PublicUiResponse);
}

} // namespace
