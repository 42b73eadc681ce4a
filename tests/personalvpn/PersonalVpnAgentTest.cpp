// The personal VPN client against real omvpn-ikeagent processes. The test
// plays the engine: it serves the registration protocol on a named service
// in a temporary root and hands each registered endpoint to the client.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "personalvpn/VELPersonalVpnClientPeers.h"
#include "personalvpn/VELPersonalVpnProtocols.h"
#include "personalvpn/tests/RecordingLogger.h"
#include "platform/codesign/tests/CodesignFixture.h"
#include "platform/xpc/XpcListener.h"
#include "tests/personalvpn/AgentProcess.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using OM::Xpc::Value;
using OM::Xpc::ValueMap;
using StatusMap = VELPersonalVpnRequestor::StatusMap;

namespace {

const char* kIdentifier = "com.ombrix.ikeagent";
const char* kRequirement =
    R"(identifier "com.ombrix.ikeagent" and anchor trusted and certificate leaf[subject.OU] = "TEAMA")";
const char* kService = "pvpn-test-engine";

class PersonalVpnAgentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_keys = new OM::Test::TempDir();
        ::mkdir(s_keys->file("trusted").c_str(), 0700);
        ::mkdir(s_keys->file("foreign").c_str(), 0700);
        s_trusted = OM::Test::makeSigningKit(s_keys->file("trusted"), "TEAMA", "signer");
        s_foreign = OM::Test::makeSigningKit(s_keys->file("foreign"), "TEAMA", "signer");
        OM::Test::copyFile(OMVPN_IKEAGENT, s_keys->file("agent-signed"));
        ASSERT_TRUE(OM::Test::signFile(s_trusted, s_keys->file("agent-signed"), kIdentifier, "2.64.767.0"));
    }
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }

    void SetUp() override
    {
        setenv("OMVPN_ROOT", m_root.path().c_str(), 1);
        setenv("OMVPN_SIGNING_ANCHOR", s_trusted.anchor.c_str(), 1);
        m_requestor = VELPersonalVpnRequestor::create();
        m_requestor->setLogger(m_logger);
        m_requestor->setStatusPollInterval(50ms);
        m_requestor->setRequestTimeLimit(3s);
        m_peers = VELPersonalVpnClientPeers::create(m_requestor);
        m_peers->setAgentRequirement(kRequirement);

        std::string error;
        m_engine = OM::Xpc::Listener::forService(kService, &error);
        ASSERT_TRUE(m_engine) << error;
        m_engine->setAcceptHook([this](const std::shared_ptr<OM::Xpc::Connection>& c) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.push_back(c);
            }
            OM::Xpc::ExportedObject object(VELRegisterToPersonalVpnAppProtocol());
            object.on(VELPvpnSelectors::kAddListenerEndpoint, [this](OM::Xpc::Invocation& inv) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_agentEndpoints.push_back(inv.args[0].asEndpoint());
                }
                const int64_t uid = m_uidOverride.load();
                if (uid >= 0) {
                    const VELPvpnError e = m_peers->addListenerEndpoint(inv.args[0].asEndpoint(), static_cast<uid_t>(uid));
                    inv.reply({Value(), e.toValue()});
                } else {
                    m_peers->handleRegistration(inv);
                }
            });
            c->setExportedObject(std::move(object));
            return true;
        });
        m_engine->resume();
    }
    void TearDown() override
    {
        for (const auto& peer : m_peers->peers()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(peer);
        }
        m_peers->invalidate();
        m_engine->invalidate();
        m_agents.clear();
        m_requestor->setConnectionStatusHandler(nullptr);
        // A connection winds down on threads of its own and its handlers use
        // this fixture: none may outlive the test, nor run while the process
        // exits after the last one.
        std::vector<std::weak_ptr<OM::Xpc::Connection>> connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connections.swap(m_connections);
        }
        for (const auto& weak : connections) {
            if (auto c = weak.lock())
                c->invalidate();
        }
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                return std::all_of(connections.begin(), connections.end(), [](const auto& w) { return w.expired(); });
            },
            10s, 5ms))
            << "a connection outlived its test";
        unsetenv("OMVPN_SIGNING_ANCHOR");
        unsetenv("OMVPN_ROOT");
    }

    // Starts an agent with its own state folder and waits until it has
    // registered (or has given up, when `expectReady` is false).
    AgentProcess& startAgent(const std::string& name, const std::string& program = "")
    {
        const std::string exe = program.empty() ? s_keys->file("agent-signed") : program;
        m_agents.push_back(std::make_unique<AgentProcess>(
            exe, std::vector<std::string>{"--engine-service", kService, "--state-folder", stateFolder(name)}));
        return *m_agents.back();
    }
    std::string stateFolder(const std::string& name) const { return m_root.file("agents/" + name); }
    std::string configOf(const std::string& name) const
    {
        return OM::Test::readFile(stateFolder(name) + "/configuration.json");
    }

    void installHandler()
    {
        m_requestor->setConnectionStatusHandler([this](const StatusMap& status) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_statuses.push_back(status);
            m_changed.notify_all();
        });
    }
    // Waits (bounded) until `n` statuses have reached the handler.
    bool waitStatuses(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_statuses.size() >= n; });
    }
    // Waits (bounded) for a status that `match` accepts and returns it. An
    // agent answers every status request with a push of its own, so a count
    // of statuses says little: pushes of an earlier status may still arrive.
    std::optional<StatusMap> waitStatus(const std::function<bool(const StatusMap&)>& match)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<StatusMap> found;
        m_changed.wait_for(lock, 10s, [&] {
            for (const StatusMap& status : m_statuses) {
                if (match(status)) {
                    found = status;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits (bounded) until `condition` holds; checked on every status and
    // every few milliseconds for the states that no status announces.
    bool eventually(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, 10ms);
        }
        return true;
    }
    StatusMap lastStatus()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses.empty() ? StatusMap() : m_statuses.back();
    }
    // Registered, with a status delivered since. The registration makes the
    // status pending before the agent hears back, so a status that has
    // cleared it after "ready" came after the registration.
    AgentProcess& readyAgent(const std::string& name)
    {
        AgentProcess& agent = startAgent(name);
        EXPECT_TRUE(agent.waitFor("ready"));
        EXPECT_TRUE(eventually([&] { return !m_requestor->connectionStatusPending(); }));
        return agent;
    }
    size_t statusCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses.size();
    }

    struct Saved {
        std::optional<StatusMap> status;
        VELPvpnError error;
    };
    Saved save(const std::string& server)
    {
        Saved s;
        bool completed = false;
        m_requestor->saveVpnServer(server, "local-id-1", true, [&](const std::optional<StatusMap>& st, const VELPvpnError& e) {
            completed = true;
            s.status = st;
            s.error = e;
        });
        EXPECT_TRUE(completed) << "the completion must run before the call returns";
        return s;
    }

    static OM::Test::TempDir* s_keys;
    static OM::Test::SigningKit s_trusted;
    static OM::Test::SigningKit s_foreign;

    OM::Test::TempDir m_root;
    std::shared_ptr<RecordingLogger> m_logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<VELPersonalVpnRequestor> m_requestor;
    std::shared_ptr<VELPersonalVpnClientPeers> m_peers;
    std::unique_ptr<OM::Xpc::Listener> m_engine;
    std::atomic<int64_t> m_uidOverride{-1};  // set by a test before its agent starts
    std::vector<std::unique_ptr<AgentProcess>> m_agents;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<StatusMap> m_statuses;
    std::vector<std::weak_ptr<OM::Xpc::Connection>> m_connections;  // the engine's and the peers'
    std::vector<OM::Xpc::Endpoint> m_agentEndpoints;  // in the order agents registered
};

OM::Test::TempDir* PersonalVpnAgentTest::s_keys = nullptr;
OM::Test::SigningKit PersonalVpnAgentTest::s_trusted;
OM::Test::SigningKit PersonalVpnAgentTest::s_foreign;

std::string nameOf(const std::optional<StatusMap>& s)
{
    if (!s)
        return "<none>";
    auto it = s->find("connectionStatusName");
    return it == s->end() ? "<no name>" : it->second.asString();
}
int64_t intOf(const std::optional<StatusMap>& s, const char* key)
{
    if (!s)
        return -1;
    auto it = s->find(key);
    return it == s->end() || it->second.kind() != OM::Xpc::ValueKind::Int ? -1 : it->second.asInt();
}
int64_t numberOf(const std::optional<StatusMap>& s)
{
    return intOf(s, "connectionStatusNumber");
}
int64_t sequenceOf(const std::optional<StatusMap>& s)
{
    return intOf(s, "sequenceNumber");
}
int64_t dateOf(const std::optional<StatusMap>& s)
{
    return intOf(s, "date");
}

TEST_F(PersonalVpnAgentTest, SaveDisconnectRemoveRoundTrips)
{
    installHandler();
    m_requestor->setConnectionDescription(std::string("Tavelo VPN"));
    AgentProcess& agent = readyAgent("a");
    const StatusMap first = lastStatus();
    EXPECT_EQ(nameOf(first), "invalid");

    Saved s = save("gw1.example.test");
    ASSERT_FALSE(s.error) << s.error.localizedDescription();
    EXPECT_EQ(numberOf(s.status), 1);
    EXPECT_TRUE(s.status->at("isOnDemandEnabled").asBool());
    EXPECT_NE(configOf("a").find("gw1.example.test"), std::string::npos);
    EXPECT_NE(configOf("a").find("local-id-1"), std::string::npos);
    // The change is also pushed, with a later date and sequence number.
    const std::optional<StatusMap> saved =
        waitStatus([&](const StatusMap& st) { return sequenceOf(st) >= sequenceOf(s.status); });
    ASSERT_TRUE(saved);
    EXPECT_EQ(sequenceOf(saved), sequenceOf(s.status));
    EXPECT_GT(sequenceOf(saved), sequenceOf(first));
    EXPECT_GT(dateOf(saved), dateOf(first));
    EXPECT_EQ(nameOf(saved), "disconnected");
    EXPECT_EQ(m_requestor->connectionStatusInWords(), "disconnected");

    std::optional<StatusMap> reply;
    EXPECT_TRUE(m_requestor->disconnectFromVpnServer(&reply));
    EXPECT_EQ(numberOf(reply), 1);

    reply.reset();
    EXPECT_TRUE(m_requestor->removeConfiguration(&reply));
    EXPECT_EQ(numberOf(reply), 0);
    EXPECT_FALSE(std::filesystem::exists(stateFolder("a") + "/configuration.json"));
    const std::optional<StatusMap> removed =
        waitStatus([&](const StatusMap& st) { return sequenceOf(st) >= sequenceOf(reply); });
    ASSERT_TRUE(removed);
    EXPECT_GT(sequenceOf(removed), sequenceOf(saved));
    EXPECT_EQ(nameOf(removed), "invalid");
    EXPECT_EQ(m_requestor->connectionStatusInWords(), "invalid");

    // Nothing left to remove: answered here, nothing reaches the agent.
    std::optional<StatusMap> untouched = StatusMap{{"marker", Value(7)}};
    EXPECT_TRUE(m_requestor->removeConfiguration(&untouched));
    EXPECT_EQ(untouched, (StatusMap{{"marker", Value(7)}}));
    EXPECT_EQ(agent.count("request removeConfigurationWithCompletionHandler:"), 1u);
    EXPECT_EQ(agent.count("request saveVpnServer:"), 1u);
}

// The agent's endpoint serves the process it registered with, pinned when
// it connected to the engine's service: another process of the same user
// that finds the endpoint is closed without an answer, while the engine's
// own process is served, also on a fresh connection.
TEST_F(PersonalVpnAgentTest, EndpointServesOnlyTheEnginesProcess)
{
    installHandler();
    AgentProcess& agent = readyAgent("a");
    OM::Xpc::Endpoint endpoint;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ASSERT_EQ(m_agentEndpoints.size(), 1u);
        endpoint = m_agentEndpoints.front();
    }
    const char* knock = R"(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("\0" + sys.argv[1])
s.settimeout(10)
# a call of the agent's own protocol: {"args": [], "id": 1, "kind": "call", "selector": ...}
def text(t):
    b = t.encode()
    return (bytes([0x60 | len(b)]) if len(b) < 24 else bytes([0x78, len(b)])) + b
payload = (bytes([0xa4]) + text("args") + bytes([0x80]) + text("id") + bytes([0x01]) + text("kind")
           + text("call") + text("selector") + text(sys.argv[2]))
try:
    # As a client of ours: nothing is written before the listener's hello.
    answer = s.recv(4096)
    if answer:
        s.sendall(struct.pack(">I", len(payload)) + payload)
        answer = s.recv(4096)
except socket.timeout:
    answer = None
except (ConnectionResetError, BrokenPipeError):
    answer = b""
print("answered" if answer else "closed" if answer == b"" else "no answer", flush=True)
)";
    // The stranger's call is one the engine never made here, so any line of
    // it would be the stranger served (the engine's own status requests may
    // still be logged meanwhile).
    const std::string strangersRequest = "request " + std::string(VELPvpnSelectors::kDisconnect);
    ASSERT_EQ(agent.count(strangersRequest), 0u);
    const testsupport::RunResult stranger =
        testsupport::run({"/usr/bin/python3", "-c", knock, endpoint.socketName(), VELPvpnSelectors::kDisconnect});
    EXPECT_EQ(stranger.out, "closed\n") << stranger.err;
    EXPECT_TRUE(agent.waitFor("refused connection from pid")) << "the stranger was not refused by the agent";
    EXPECT_EQ(agent.count(strangersRequest), 0u);

    // The engine's process again, on a connection of its own.
    auto engine = OM::Xpc::Connection::toEndpoint(endpoint);
    engine->setRemoteInterface(VELPersonalVpnServerProtocol());
    engine->resume();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(engine);
    }
    const OM::Xpc::SyncResult status = engine->callSync(VELPvpnSelectors::kForwardStatus, {}, 10s);
    EXPECT_TRUE(status.ok()) << status.error.message;
    EXPECT_TRUE(agent.waitFor("request " + std::string(VELPvpnSelectors::kForwardStatus)));
    EXPECT_EQ(agent.count("refused connection from pid"), 1u);
    engine->invalidate();
}

TEST_F(PersonalVpnAgentTest, StopSignalEndsTheAgentCleanly)
{
    for (int stopSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(stopSignal));
        AgentProcess& agent = startAgent("stop" + std::to_string(stopSignal));
        ASSERT_TRUE(agent.waitFor("ready"));
        agent.signal(stopSignal);
        EXPECT_TRUE(agent.waitFor("stopping"));
        // Ended on its own and cleanly: not by the signal's default action,
        // and (in a thread sanitizer build) with no thread left unjoined.
        const int exitCode = agent.waitExit();
        EXPECT_EQ(exitCode, 0) << (exitCode < 0 ? "ended by signal " + std::to_string(-exitCode) : "exit code");
    }
}

TEST_F(PersonalVpnAgentTest, SavedConfigurationSurvivesAnAgentRestart)
{
    installHandler();
    m_requestor->setConnectionDescription(std::string("Tavelo VPN"));
    AgentProcess& first = readyAgent("a");
    const Saved s = save("gw2.example.test");
    ASSERT_FALSE(s.error) << s.error.localizedDescription();
    first.kill();

    // The restarted agent's status is newer than anything the first sent.
    readyAgent("a");
    const std::optional<StatusMap> restarted =
        waitStatus([&](const StatusMap& st) { return dateOf(st) > dateOf(s.status); });
    ASSERT_TRUE(restarted);
    EXPECT_EQ(nameOf(restarted), "disconnected");
}

TEST_F(PersonalVpnAgentTest, PendingStatusPollsOnlyWithHandlerAndStopsAtFirstStatus)
{
    m_requestor->setConnectionDescription(std::string("Tavelo VPN"));
    AgentProcess& agent = startAgent("a");
    ASSERT_TRUE(agent.waitFor("ready"));
    std::this_thread::sleep_for(300ms);  // six poll intervals without a handler
    EXPECT_EQ(agent.count("request forwardConnectionStatus"), 0u);

    // Pending: refused without reaching the agent.
    Saved s = save("gw.example.test");
    EXPECT_EQ(s.error.domain, VELPersonalVpnRequestor::domain());
    EXPECT_EQ(s.error.code, 1);
    std::optional<StatusMap> reply;
    EXPECT_FALSE(m_requestor->disconnectFromVpnServer(&reply));
    EXPECT_EQ(agent.count("request"), 0u);

    // Only the running poll can ask now; the first status ends it. Requests
    // sent before that status landed are answered by pushes of their own.
    installHandler();
    ASSERT_TRUE(waitStatuses(1));
    EXPECT_FALSE(m_requestor->connectionStatusPending());
    const char* asking = "forwardConnectionStatus. Request sent.";
    ASSERT_TRUE(eventually([&] { return statusCount() == m_logger->count(asking); }));
    const size_t asked = m_logger->count(asking);
    std::this_thread::sleep_for(500ms);  // ten more intervals
    EXPECT_EQ(m_logger->count(asking), asked);
    EXPECT_EQ(agent.count("request forwardConnectionStatus"), asked);
    EXPECT_EQ(statusCount(), asked);
    EXPECT_FALSE(save("gw.example.test").error);
}

TEST_F(PersonalVpnAgentTest, NewestAgentServesAndOlderTakesOverWhenItDrops)
{
    installHandler();
    m_requestor->setConnectionDescription(std::string("Tavelo VPN"));
    readyAgent("old");
    AgentProcess& newest = readyAgent("new");
    ASSERT_EQ(m_peers->peers().size(), 2u);

    ASSERT_FALSE(save("first.example.test").error);
    EXPECT_NE(configOf("new").find("first.example.test"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(stateFolder("old") + "/configuration.json"));

    newest.kill();
    // The drop makes the status pending before the peer leaves the list; the
    // older agent is asked at once and its status clears it. Statuses already
    // on their way from either agent may land first.
    ASSERT_TRUE(eventually(
        [&] { return m_peers->peers().size() == 1u && !m_requestor->connectionStatusPending(); }));
    Saved s = save("second.example.test");
    ASSERT_FALSE(s.error) << s.error.localizedDescription();
    EXPECT_NE(configOf("old").find("second.example.test"), std::string::npos);
}

TEST_F(PersonalVpnAgentTest, TelemetryEndpointIsSentOncePerAgent)
{
    installHandler();
    auto telemetry = OM::Xpc::Listener::anonymous();
    ASSERT_TRUE(telemetry);
    AgentProcess& first = readyAgent("a");
    const std::string hex = telemetry->endpoint().hex();

    EXPECT_TRUE(m_requestor->setTelemetryListenerEndpoint(telemetry->endpoint()));
    EXPECT_TRUE(first.waitFor("telemetry endpoint " + hex));
    EXPECT_FALSE(m_requestor->telemetryListenerPending());
    EXPECT_TRUE(m_requestor->setTelemetryListenerEndpoint(telemetry->endpoint()));
    EXPECT_FALSE(m_requestor->updateTelemetryListenerEndpoint());
    EXPECT_EQ(first.count("telemetry endpoint"), 1u);

    // A new agent gets the kept endpoint at registration.
    AgentProcess& second = readyAgent("b");
    EXPECT_TRUE(second.waitFor("telemetry endpoint " + hex));
    EXPECT_EQ(first.count("telemetry endpoint"), 1u);
}

TEST_F(PersonalVpnAgentTest, TransportFailureIsReportedAsFailure)
{
    installHandler();
    AgentProcess& agent = readyAgent("a");
    m_requestor->setRequestTimeLimit(300ms);
    ASSERT_TRUE(agent.stop());  // alive but silent
    std::optional<StatusMap> reply = StatusMap{{"marker", Value(1)}};
    EXPECT_FALSE(m_requestor->disconnectFromVpnServer(&reply));
    EXPECT_FALSE(reply.has_value());
    EXPECT_EQ(m_logger->count("Error for synchronousRemoteObjectProxyWithErrorHandler:"), 1u);
    agent.signal(SIGCONT);
}

// Agents that must not receive the gateway, the identity or the telemetry
// endpoint: the check runs before the first byte is sent to them.
enum class Registrant { Self, OtherUser, OtherUserAtConsole };

struct RefusedCase {
    const char* name;
    std::function<std::string(const std::string& dir, const OM::Test::SigningKit& foreign)> prepare;
    Registrant registrant;
};

class RefusedAgentTest : public PersonalVpnAgentTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAgentTest, NoPeerIsRecordedAndNothingIsSent)
{
    const RefusedCase& row = GetParam();
    const std::string program = row.prepare(m_root.path(), s_foreign);
    const uid_t other = getuid() + 1;
    if (row.registrant != Registrant::Self)
        m_uidOverride = static_cast<int64_t>(other);
    if (row.registrant == Registrant::OtherUserAtConsole) {
        ASSERT_NE(::getpwuid(other), nullptr) << "needs an account with uid " << other;
        std::filesystem::create_directories(m_root.file("run/systemd/seats"));
        std::ofstream(m_root.file("run/systemd/seats/seat0")) << "ACTIVE_UID=" << other << "\n";
    }
    installHandler();
    m_requestor->setTelemetryListenerEndpoint(OM::Xpc::Endpoint::random());
    AgentProcess& agent = startAgent("a", program);
    EXPECT_EQ(agent.waitExit(), 3);  // told it was refused
    EXPECT_EQ(agent.count("request"), 0u);
    EXPECT_TRUE(m_peers->peers().empty());
    EXPECT_EQ(m_logger->count("refused IKE agent"), 1u);
    // Refused for its user before any connection, or by the endpoint's check.
    EXPECT_EQ(m_logger->count("neither root nor the console user"), row.registrant == Registrant::OtherUser ? 1u : 0u)
        << ::testing::PrintToString(m_logger->lines());
}

INSTANTIATE_TEST_SUITE_P(
    Agents, RefusedAgentTest,
    ::testing::Values(
        RefusedCase{"Unsigned",
                    [](const std::string& dir, const OM::Test::SigningKit&) {
                        OM::Test::copyFile(OMVPN_IKEAGENT, dir + "/agent");
                        return dir + "/agent";
                    },
                    Registrant::Self},
        RefusedCase{"ForeignSigner",
                    [](const std::string& dir, const OM::Test::SigningKit& foreign) {
                        OM::Test::copyFile(OMVPN_IKEAGENT, dir + "/agent");
                        OM::Test::signFile(foreign, dir + "/agent", kIdentifier, "2.64.767.0");
                        return dir + "/agent";
                    },
                    Registrant::Self},
        // The registrant is the console user, the endpoint another user's.
        RefusedCase{"OtherUserThanRegistrant", [](const std::string&, const OM::Test::SigningKit&) { return std::string(); },
                    Registrant::OtherUserAtConsole},
        RefusedCase{"RegistrantNeitherRootNorConsoleUser",
                    [](const std::string&, const OM::Test::SigningKit&) { return std::string(); },
                    Registrant::OtherUser}),
    testsupport::NameOfRow());

}  // namespace
