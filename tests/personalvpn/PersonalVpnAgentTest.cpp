// The personal VPN client against real omvpn-ikeagent processes. The test
// plays the engine: it serves the registration protocol on a named service
// in a temporary root and hands each registered endpoint to the client.
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "personalvpn/VELPersonalVpnClientPeers.h"
#include "personalvpn/VELPersonalVpnProtocols.h"
#include "personalvpn/tests/RecordingLogger.h"
#include "platform/codesign/tests/CodesignFixture.h"
#include "platform/xpc/XpcListener.h"
#include "tests/personalvpn/AgentProcess.h"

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
            OM::Xpc::ExportedObject object(VELRegisterToPersonalVpnAppProtocol());
            object.on(VELPvpnSelectors::kAddListenerEndpoint, [this](OM::Xpc::Invocation& inv) {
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
        m_peers->invalidate();
        m_engine->invalidate();
        m_agents.clear();
        m_requestor->setConnectionStatusHandler(nullptr);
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
    StatusMap lastStatus()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses.empty() ? StatusMap() : m_statuses.back();
    }
    // Registered, with a first status delivered.
    AgentProcess& readyAgent(const std::string& name)
    {
        const size_t before = statusCount();
        AgentProcess& agent = startAgent(name);
        EXPECT_TRUE(agent.waitFor("ready"));
        EXPECT_TRUE(waitStatuses(before + 1));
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
int64_t numberOf(const std::optional<StatusMap>& s)
{
    return s ? s->at("connectionStatusNumber").asInt() : -1;
}

TEST_F(PersonalVpnAgentTest, SaveDisconnectRemoveRoundTrips)
{
    installHandler();
    m_requestor->setConnectionDescription(std::string("Tavelo VPN"));
    AgentProcess& agent = readyAgent("a");
    EXPECT_EQ(nameOf(lastStatus()), "invalid");

    Saved s = save("gw1.example.test");
    ASSERT_FALSE(s.error) << s.error.localizedDescription();
    EXPECT_EQ(numberOf(s.status), 1);
    EXPECT_TRUE(s.status->at("isOnDemandEnabled").asBool());
    EXPECT_NE(configOf("a").find("gw1.example.test"), std::string::npos);
    EXPECT_NE(configOf("a").find("local-id-1"), std::string::npos);
    // The change is also pushed, with a later date and sequence number.
    ASSERT_TRUE(waitStatuses(2));
    EXPECT_EQ(nameOf(lastStatus()), "disconnected");
    EXPECT_EQ(m_requestor->connectionStatusInWords(), "disconnected");

    std::optional<StatusMap> reply;
    EXPECT_TRUE(m_requestor->disconnectFromVpnServer(&reply));
    EXPECT_EQ(numberOf(reply), 1);

    reply.reset();
    EXPECT_TRUE(m_requestor->removeConfiguration(&reply));
    EXPECT_EQ(numberOf(reply), 0);
    EXPECT_FALSE(std::filesystem::exists(stateFolder("a") + "/configuration.json"));
    ASSERT_TRUE(waitStatuses(3));
    EXPECT_EQ(m_requestor->connectionStatusInWords(), "invalid");

    // Nothing left to remove: answered here, nothing reaches the agent.
    std::optional<StatusMap> untouched = StatusMap{{"marker", Value(7)}};
    EXPECT_TRUE(m_requestor->removeConfiguration(&untouched));
    EXPECT_EQ(untouched, (StatusMap{{"marker", Value(7)}}));
    EXPECT_EQ(agent.count("request removeConfigurationWithCompletionHandler:"), 1u);
    EXPECT_EQ(agent.count("request saveVpnServer:"), 1u);
}

TEST_F(PersonalVpnAgentTest, SavedConfigurationSurvivesAnAgentRestart)
{
    installHandler();
    m_requestor->setConnectionDescription(std::string("Tavelo VPN"));
    AgentProcess& first = readyAgent("a");
    ASSERT_FALSE(save("gw2.example.test").error);
    first.kill();

    AgentProcess& second = readyAgent("a");
    (void)second;
    EXPECT_EQ(nameOf(lastStatus()), "disconnected");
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

    // Only the running poll can ask now; the first status ends it.
    installHandler();
    ASSERT_TRUE(waitStatuses(1));
    EXPECT_FALSE(m_requestor->connectionStatusPending());
    std::this_thread::sleep_for(500ms);  // ten more intervals
    EXPECT_EQ(agent.count("request forwardConnectionStatus"), 1u);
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

    const size_t before = statusCount();
    newest.kill();
    // The drop makes the status pending; the older agent is asked at once.
    ASSERT_TRUE(waitStatuses(before + 1));
    EXPECT_EQ(m_peers->peers().size(), 1u);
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
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
