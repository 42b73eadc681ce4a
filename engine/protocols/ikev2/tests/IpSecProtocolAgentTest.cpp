// The IKEv2 protocol against IKE agent processes: our real agent for what it
// stores and reports, and the scripted agent for the statuses our agent
// never reaches (it has no tunnel). Every status reaches the protocol as a
// push of the agent over the client's connection.
#include "engine/protocols/ikev2/tests/IpSecAgentFixture.h"

#include "tests/support/TempDir.h"

#include <sstream>

namespace ikev2test {
namespace {

// Checks which action the protocol takes for a given status, engine state and user choice, and
// which configuration ends up stored. The real-agent tests read the agent's configuration.json and
// the codes and flags the protocol returns; the scripted tests push numbered statuses with chosen
// dates and compare recorded states, requests printed by the agent and log lines. A pushed status
// is acted on only when due tasks run, so the usual order is push, wait until it is posted, run,
// compare. Log and agent output accumulate within a test, which is why many checks compare counts
// taken before and after.
VELSiteConfigPriv site(const std::string& id, const std::string& dns, const std::string& name = "")
{
    VELSiteConfigPriv s;
    s.id = id;
    s.dns = dns;
    s.name = name.empty() ? id : name;
    return s;
}

// Reads the file straight from the agent's state folder, so the tests see what was stored and not
// what the protocol believes it saved.
std::string configuration(const std::string& folder)
{
    return testsupport::readFile(folder + "/configuration.json");
}

// ---- our IKE agent -------------------------------------------------------

class IpSecRealAgentTest : public IpSecAgentFixture {
protected:
    void SetUp() override
    {
        IpSecAgentFixture::SetUp();
        m_state = m_root.file("agent-state");
    }
    // The protocol, initialised, with the agent's first status ("invalid":
    // nothing saved yet) handled.
    VELVpnProtocolIpSecMac& ready(std::string description = "Tavelo VPN")
    {
        // The description becomes the configuration's display name; SaveResultCodes passes an
        // empty one to makeProtocol to provoke a refusal.
        VELVpnProtocolIpSecMac& p = makeProtocol(std::move(description));
        EXPECT_TRUE(p.initialize());
        startRealAgent(m_state);
        EXPECT_TRUE(runUntil([&] { return handled("invalid") > 0; }));
        // Drops what the first status caused, so a test's records begin with its own actions.
        agent.clearRecords();
        return p;
    }
    // How many statuses of that name the protocol has acted on so far.
    size_t handled(const std::string& name) const
    {
        // The colon before the name and the comma after it pin the whole word: counting
        // "connected" does not pick up "disconnected".
        return log.count("handleStatus: VELPvpn connectionStatus:" + name + ",");
    }
    std::string m_state;
};

TEST_F(IpSecRealAgentTest, ConnectSavesWithOnDemandAndTheAgentsPushMakesTheEngineConnect)
{
    VELVpnProtocolIpSecMac& p = ready();
    VELProtocolStatus status;
    EXPECT_EQ(p.getProtocolStatus(status), 0) << "the agent's first status is known";

    ASSERT_TRUE(p.connectVpn(site("de1", "gw1.example.test"), "local-id-1"));
    // Read without waiting: connectVpn may return true only once the agent has written the file.
    const std::string saved = configuration(m_state);
    EXPECT_NE(saved.find("gw1.example.test"), std::string::npos) << saved;
    EXPECT_NE(saved.find("local-id-1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"onDemandEnabled\":true"), std::string::npos) << saved;

    // The agent pushes "disconnected, on demand": the engine is connecting.
    ASSERT_TRUE(runUntil([&] { return handled("disconnected") > 0; }));
    // Compares the whole vector, so a second state change would fail as well as a wrong one.
    EXPECT_EQ(agent.states, std::vector<VELVpnState>{VELVpnState::VpnConnecting});
    EXPECT_TRUE(log.contains(OM::LogInfo, "handleStatus: set VpnConnecting"));
    EXPECT_TRUE(log.contains("VELPvpn Notification received. Connection Status:disconnected, isOnDemandEnabled:Yes"));

    // Saving for the clients stores the configuration without on demand.
    EXPECT_EQ(p.saveProtocolConfiguration(site("de1", "gw1.example.test"), "local-id-1"), 0);
    // The same site and identifier are saved again, so the flag going from true to false shows
    // that this call rewrote the file.
    EXPECT_NE(configuration(m_state).find("\"onDemandEnabled\":false"), std::string::npos);
}

TEST_F(IpSecRealAgentTest, SameSiteIdWithAnotherNameKeepsTheStoredRecordButSavesTheNewGateway)
{
    VELVpnProtocolIpSecMac& p = ready();
    ASSERT_TRUE(p.connectVpn(site("de1", "gw1.example.test", "Berlin"), "local-id-1"));
    // The id is unchanged, so currentSite keeps both name and gateway of the first call, while the
    // file gets gw2 from the second. The record and the stored configuration differ here, and the
    // checks below expect that.
    ASSERT_TRUE(p.connectVpn(site("de1", "gw2.example.test", "Frankfurt"), "local-id-1"));
    EXPECT_EQ(p.currentSite().name, "Berlin");
    EXPECT_EQ(p.currentSite().dns, "gw1.example.test");
    EXPECT_NE(configuration(m_state).find("gw2.example.test"), std::string::npos);

    // Another id replaces the record.
    ASSERT_TRUE(p.connectVpn(site("us2", "gw3.example.test", "Denver"), "local-id-1"));
    EXPECT_EQ(p.currentSite().name, "Denver");
}

TEST_F(IpSecRealAgentTest, ProtocolStatusReachesTheClientsOncePerChange)
{
    VELVpnProtocolIpSecMac& p = ready();
    // Turns each recorded report into its user-interaction flag, in order. The length of the
    // result is the number of reports since ready() cleared them, so a repeated report fails the
    // comparison just as a wrong flag does.
    auto flags = [&] {
        std::vector<bool> out;
        for (const VELProtocolStatus& s : agent.protocolStatuses) {
            EXPECT_EQ(s.protocolType, 3);
            out.push_back(s.mRequiresUserInteractionToSaveConfig);
        }
        return out;
    };
    VELProtocolStatus status;
    EXPECT_EQ(p.getProtocolStatus(status), 0);
    EXPECT_TRUE(status.mRequiresUserInteractionToSaveConfig) << "nothing saved yet";

    // The save's answer clears it; the agent's push of the same status
    // changes nothing more.
    ASSERT_TRUE(p.connectVpn(site("de1", "gw1.example.test"), "local-id-1"));
    // Checked before any task is run, so this one report must come from the save's synchronous
    // answer and not from the push.
    EXPECT_EQ(flags(), std::vector<bool>{false});
    // Waits until the push has really been handled; only then does an unchanged vector prove that
    // it added no report.
    ASSERT_TRUE(runUntil([&] { return handled("disconnected") > 0; }));
    EXPECT_EQ(flags(), std::vector<bool>{false});

    // Removing leaves no configuration: the user must allow the next save.
    // The agent's push of that status is dated as the answer was, so it is
    // not acted on again.
    EXPECT_TRUE(p.removeConfiguration());
    EXPECT_EQ(flags(), (std::vector<bool>{false, true}));
    ASSERT_TRUE(runUntil([&] { return log.contains("Async not later than Sync. Connection Status:invalid"); }));
    EXPECT_EQ(flags(), (std::vector<bool>{false, true}));
    EXPECT_EQ(p.getProtocolStatus(status), 0);
    EXPECT_TRUE(status.mRequiresUserInteractionToSaveConfig);
}

TEST_F(IpSecRealAgentTest, SaveResultCodes)
{
    // One save attempt and the code it must return. The codes differ from row to row, so the log
    // line searched for after each save names that row's result.
    struct Row {
        const char* name;
        std::string description;
        bool agent;
        // Starts the agent on a folder it cannot create; takes precedence over a plain start in
        // the loop below.
        bool unwritableStore;
        int code;
    };
    const Row rows[] = {
        // No status yet: the requestor refuses before sending.
        {"StatusPending", "Tavelo VPN", false, false, 131},
        // The agent refuses a configuration without a display name.
        {"AgentRefusesTheRequest", "", true, false, 100},
        // The agent cannot store the configuration.
        {"StoreRefused", "Tavelo VPN", true, true, 130},
        {"Saved", "Tavelo VPN", true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row uses the SetUp the test framework already ran. Later rows tear down and
        // set up by hand, and the framework's own TearDown then closes the last row, so the calls
        // stay paired.
        if (&row != rows) {
            // A requestor and agent of the row's own.
            TearDown();
            SetUp();
        }
        VELVpnProtocolIpSecMac& p = makeProtocol(row.description);
        ASSERT_TRUE(p.initialize());
        if (row.unwritableStore) {
            // A regular file stands where the state folder's parent should be, so the folder
            // cannot be created beneath it. Unlike removed write permission, this also stops a
            // process running as root.
            ASSERT_TRUE(testsupport::writeFile(m_root.file("plain-file"), "x"));
            startRealAgent(m_root.file("plain-file/state"));
        } else if (row.agent) {
            startRealAgent(m_state);
        }
        if (row.agent) {
            // The requestor has the agent's first status before it hands it
            // on: the snapshot waits until the object knows it too.
            EXPECT_TRUE(testsupport::waitUntil(
                [&] {
                    VELProtocolStatus known;
                    return p.getProtocolStatus(known) == 0;
                },
                30s));
        }
        // Snapshot for the failing rows: getProtocolStatus must give the same code and the same
        // flag after the save as before it.
        VELProtocolStatus before;
        const int beforeCode = p.getProtocolStatus(before);
        EXPECT_EQ(p.saveProtocolConfiguration(site("de1", "gw1.example.test"), "local-id-1"), row.code);
        EXPECT_TRUE(log.contains("saveProtocolConfiguration: save result: " + std::to_string(row.code)));
        if (row.code != 0) {
            // A failed save reports no protocol status of its own.
            VELProtocolStatus after;
            EXPECT_EQ(p.getProtocolStatus(after), beforeCode);
            EXPECT_EQ(after.mRequiresUserInteractionToSaveConfig, before.mRequiresUserInteractionToSaveConfig);
        }
    }
}

// Each row breaks one precondition of connectVpn or more, and the reported message shows which
// check comes first.
TEST_F(IpSecRealAgentTest, ConnectRefusalsSendNothing)
{
    VELVpnProtocolIpSecMac& p = ready();
    struct Row {
        const char* name;
        bool allowed;
        bool manuallyOff;
        VELSiteConfigPriv site;
        std::string localId;
        const char* message;
    };
    const Row rows[] = {
        {"NotCurrentProtocol", false, false, site("de1", "gw.example.test"), "id",
         "Operations not allowed for this protocol"},
        // The user's stop is checked before the site is looked at.
        {"StoppedFromTheUi", true, true, site("", ""), "", "UI stopped VPN, don't try to start it"},
        // Only the first missing value is reported.
        {"NoGatewayNorIdentifier", true, false, site("de1", ""), "", "IPSec Site DNS empty. Cannot connect!"},
        {"NoLocalIdentifier", true, false, site("de1", "gw.example.test"), "",
         "IPSec Local Identifier empty. Cannot connect!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The flags are set straight on the agent, and each row sets both, so nothing carries over
        // from the row before.
        agent.operationsAllowed = row.allowed;
        agent.manuallyTurnedOff = row.manuallyOff;
        const size_t before = log.count("Request sent.");
        const size_t refusals = log.count("connectVpn: ");
        EXPECT_FALSE(p.connectVpn(row.site, row.localId));
        // An absolute count works here because the log spans all rows and each message belongs to
        // a single row.
        EXPECT_EQ(log.count("connectVpn: " + std::string(row.message)), 1u);
        // Exactly one more refusal in total. In NoGatewayNorIdentifier both values are empty, and
        // this is what fails if the missing identifier is reported as well.
        EXPECT_EQ(log.count("connectVpn: "), refusals + 1);
        EXPECT_EQ(log.count("Request sent."), before) << "nothing may reach the agent";
    }
    // ready() saves nothing, so the file must still be absent after all the refusals.
    EXPECT_NE(::access((m_state + "/configuration.json").c_str(), F_OK), 0);
}

// ---- statuses the test chooses -------------------------------------------

class IpSecScriptedAgentTest : public IpSecAgentFixture {
protected:
    // Brings the protocol to a known start: the agent has answered, the resulting status has been
    // posted and run, and the records are emptied. Skipping the wait for the post could leave that
    // first status to be handled in the middle of a test.
    VELVpnProtocolIpSecMac& ready()
    {
        VELVpnProtocolIpSecMac& p = makeProtocol();
        EXPECT_TRUE(p.initialize());
        m_scripted = &startScriptedAgent();
        // Registration asks for the status: the agent answers "invalid".
        EXPECT_TRUE(testsupport::waitUntil([&] { return !requestor->connectionStatusPending(); }, 30s));
        EXPECT_TRUE(waitStatusPosted());
        agent.runDue();
        agent.clearRecords();
        return p;
    }
    // Pushes a status and waits until the engine acknowledged it.
    void push(int number, bool onDemand, int64_t date, int64_t sequence)
    {
        std::ostringstream line;
        // Fields are number, name, on demand, date and sequence: push(2, true, 5'000'000, 7) sends
        // "push 2 status2 1 5000000 7". The name is made from the number, so log lines show which
        // push they refer to.
        line << "push " << number << " status" << number << " " << (onDemand ? 1 : 0) << " " << date << " "
             << sequence;
        command(line.str());
        // An acknowledgement means the status arrived, not that it was acted on; that takes a
        // later runDue. Tests use this to have two statuses waiting at once.
        EXPECT_TRUE(m_scripted->waitForLine("acked " + std::to_string(sequence))) << m_scripted->output();
    }
    void answer(int number, int64_t date)
    {
        std::ostringstream line;
        // Same field order as push, with on demand and sequence fixed at 0. It sets what the agent
        // replies to later requests; the protocol learns the date only when it makes one.
        line << "answer " << number << " status" << number << " 0 " << date << " 0";
        command(line.str());
        EXPECT_TRUE(m_scripted->waitForLine("answering " + std::to_string(date))) << m_scripted->output();
    }
    // Counts over everything the agent has printed since it started, so a caller takes the number
    // before an action and compares afterwards.
    size_t requests(const std::string& selector) const
    {
        size_t n = 0;
        const std::string out = m_scripted->output();
        for (size_t at = out.find("request " + selector); at != std::string::npos;
             at = out.find("request " + selector, at + 1))
            ++n;
        return n;
    }
    // Set by ready(); push, answer and requests dereference it, so ready() has to come first.
    testsupport::Child* m_scripted = nullptr;
};

// The visible effect of one status. Off, Connecting and Connected are state changes; Disconnect
// and Remove are requests to the agent; Reconnect is a task left in the scheduler; Restart is a
// disconnect request plus its own log line.
enum class Expect { Nothing, Off, Connecting, Connected, Disconnect, Reconnect, Restart, Remove };

// status and onDemand are what the agent pushes; allowed, manual and state are what the engine
// answers while the push is handled. message is the text expected after "handleStatus: ".
struct StatusRow {
    const char* name;
    int status;
    bool onDemand;
    bool allowed;
    bool manual;
    VELVpnState state;
    Expect expect;
    const char* message;
};

const VELVpnState kNotStarted = VELVpnState::VpnNotStarted;
const VELVpnState kConnecting = VELVpnState::VpnConnecting;
const VELVpnState kConnected = VELVpnState::VpnConnected;
const VELVpnState kOff = VELVpnState::VpnOff;

// When operations are not allowed, the outcome is Remove or Nothing, whatever the state. When the
// user has stopped the VPN, it is Disconnect, except for status 1 without on demand, which needs
// no request and only sets VpnOff. The remaining rows depend on state and on demand: status 3
// while connected does nothing with on demand, but restarts without it.
const StatusRow kStatusRows[] = {
    {"InvalidWhileConnecting", 0, false, true, false, kConnecting, Expect::Off, "set VpnOff"},
    {"InvalidWhileConnected", 0, true, true, false, kConnected, Expect::Off, "set VpnOff"},
    {"InvalidWhileOff", 0, false, true, false, kOff, Expect::Nothing, "VELPvpn No suitable action could be taken"},
    {"InvalidNotCurrent", 0, false, false, false, kConnecting, Expect::Nothing, "VELPvpn No suitable action could be taken"},
    {"DisconnectedOnDemandUserStopped", 1, true, true, true, kOff, Expect::Disconnect, "do disconnectVpn"},
    {"DisconnectedOnDemand", 1, true, true, false, kNotStarted, Expect::Connecting, "set VpnConnecting"},
    {"DisconnectedOnDemandAlreadyConnecting", 1, true, true, false, kConnecting, Expect::Nothing,
     "VELPvpn No suitable action could be taken"},
    {"DisconnectedWhileConnecting", 1, false, true, false, kConnecting, Expect::Reconnect,
     "scheduling reconnect. Is user logging out?"},
    {"DisconnectedWhileConnected", 1, false, true, false, kConnected, Expect::Off, "set VpnOff"},
    {"DisconnectedUserStoppedWhileConnecting", 1, false, true, true, kConnecting, Expect::Off, "set VpnOff"},
    {"DisconnectedWhileOff", 1, false, true, false, kOff, Expect::Nothing, "VELPvpn No suitable action could be taken"},
    {"DisconnectedOnDemandNotCurrent", 1, true, false, false, kConnected, Expect::Remove, "do removeConfiguration"},
    {"DisconnectedNotCurrent", 1, false, false, false, kConnected, Expect::Nothing,
     "VELPvpn No suitable action could be taken"},
    {"ConnectingUserStopped", 2, true, true, true, kOff, Expect::Disconnect, "do disconnectVpn"},
    {"Connecting", 2, true, true, false, kNotStarted, Expect::Connecting, "set VpnConnecting"},
    {"ConnectingAlreadyConnecting", 2, true, true, false, kConnecting, Expect::Nothing,
     "VELPvpn No suitable action could be taken"},
    {"ConnectingNotCurrent", 2, true, false, false, kOff, Expect::Remove, "do removeConfiguration"},
    {"ReasseringUserStopped", 4, true, true, true, kConnected, Expect::Disconnect, "do disconnectVpn"},
    {"Reasserting", 4, true, true, false, kConnected, Expect::Connecting, "set VpnConnecting"},
    {"ReassertingNotCurrent", 4, false, false, false, kOff, Expect::Remove, "do removeConfiguration"},
    {"ConnectedUserStopped", 3, true, true, true, kConnected, Expect::Disconnect, "do disconnectVpn"},
    {"ConnectedOnDemand", 3, true, true, false, kConnecting, Expect::Connected, "set VpnConnected"},
    {"ConnectedOnDemandAlreadyConnected", 3, true, true, false, kConnected, Expect::Nothing,
     "VELPvpn No suitable action could be taken"},
    {"ConnectedWithoutOnDemand", 3, false, true, false, kConnected, Expect::Restart, "Re-Connect"},
    {"ConnectedNotCurrent", 3, true, false, false, kOff, Expect::Remove, "do removeConfiguration"},
    {"DisconnectingOnDemand", 5, true, true, false, kConnected, Expect::Connecting, "set VpnConnecting"},
    {"DisconnectingWithoutOnDemand", 5, false, true, false, kConnected, Expect::Nothing,
     "VELPvpn No suitable action could be taken"},
    {"UnknownStatus", 6, true, true, false, kConnecting, Expect::Nothing, "VELPvpn No suitable action could be taken"},
};

TEST_F(IpSecScriptedAgentTest, StatusActionTable)
{
    ready();
    // Synchronous answers carry an old date, so no push is taken for stale.
    answer(1, 1);
    // The first push is dated 1'001'000 and each later one 1000 more, so every row's status is the
    // newest so far and is also later than the answers dated 1. The disconnect and remove requests
    // made by some rows therefore do not make the next push stale.
    int64_t date = 1'000'000;
    int64_t sequence = 0;
    for (const StatusRow& row : kStatusRows) {
        SCOPED_TRACE(row.name);
        agent.state = row.state;
        agent.operationsAllowed = row.allowed;
        agent.manuallyTurnedOff = row.manual;
        agent.clearRecords();
        // A reconnect scheduled by an earlier row stays queued, because the clock does not move in
        // this test. Left there, it would make hasTask true for the rows that follow.
        agent.tasks->cancelTasks(VELVpnProtocolIpSecMac::kReconnectTaskName);
        // Many rows share a message, so only the increase by one tells that this row's push
        // produced it.
        const size_t messagesBefore = log.count("handleStatus: " + std::string(row.message));
        const size_t disconnects = requests(VELPvpnSelectors::kDisconnect);
        const size_t removes = requests(VELPvpnSelectors::kRemoveConfiguration);
        const size_t restarts = log.count("Restarting ipsec connection");

        push(row.status, row.onDemand, date += 1000, ++sequence);
        ASSERT_TRUE(waitStatusPosted());
        // The handler runs here, on the test's thread; the flags set above must be in place before
        // this call.
        agent.runDue();

        EXPECT_EQ(log.count("handleStatus: " + std::string(row.message)), messagesBefore + 1);
        std::vector<VELVpnState> states;
        if (row.expect == Expect::Off)
            states = {VELVpnState::VpnOff};
        if (row.expect == Expect::Connecting)
            states = {VELVpnState::VpnConnecting};
        if (row.expect == Expect::Connected)
            states = {VELVpnState::VpnConnected};
        // For Nothing, Disconnect, Reconnect, Restart and Remove the vector stays empty, so those
        // rows also prove that the engine's state was left alone.
        EXPECT_EQ(agent.states, states);
        // A restart reaches the agent as a disconnect request too; the "Restarting" count below
        // tells the two apart.
        const bool disconnected = row.expect == Expect::Disconnect || row.expect == Expect::Restart;
        EXPECT_EQ(requests(VELPvpnSelectors::kDisconnect), disconnects + (disconnected ? 1 : 0));
        EXPECT_EQ(requests(VELPvpnSelectors::kRemoveConfiguration), removes + (row.expect == Expect::Remove ? 1 : 0));
        EXPECT_EQ(log.count("Restarting ipsec connection"), restarts + (row.expect == Expect::Restart ? 1 : 0));
        // Checked in both directions: the task must exist for Reconnect and must be absent for the
        // other outcomes.
        EXPECT_EQ(agent.tasks->hasTask(VELVpnProtocolIpSecMac::kReconnectTaskName), row.expect == Expect::Reconnect);
    }
}

TEST_F(IpSecScriptedAgentTest, AnOlderStatusIsIgnoredEvenWithAHigherSequenceNumber)
{
    ready();
    agent.state = kNotStarted;
    // Both arrive before either is handled; the older one is not acted on.
    push(2, true, 5'000'000, 7);
    // Sequence 8 is higher than 7, but 4'000'000 is earlier than 5'000'000, and the date decides.
    // If the sequence did, status 3 would be the one acted on and VpnConnected would be recorded.
    push(3, true, 4'000'000, 8);
    agent.runDue();
    EXPECT_TRUE(log.contains(OM::LogInfo,
                             "VELPvpn Ignored Old Async Notification. Async not latest. Connection Status:status3, "
                             "sequenceNumber:8"));
    EXPECT_EQ(agent.states, std::vector<VELVpnState>{VELVpnState::VpnConnecting});

    // Arrived in order but handled late: the first is no longer the latest.
    agent.clearRecords();
    // In this state a handled status 1 without on demand would schedule a reconnect, as the
    // table's DisconnectedWhileConnecting row shows; here it is superseded before it is run.
    agent.state = kConnecting;
    push(1, false, 6'000'000, 9);
    push(3, true, 7'000'000, 10);
    agent.runDue();
    EXPECT_TRUE(log.contains("Async not latest. Connection Status:status1, sequenceNumber:9"));
    // Only the status dated 7'000'000 took effect, although the one dated 6'000'000 was first in
    // the queue.
    EXPECT_EQ(agent.states, std::vector<VELVpnState>{VELVpnState::VpnConnected});
}

TEST_F(IpSecScriptedAgentTest, AStatusNotLaterThanTheLastSynchronousAnswerIsIgnored)
{
    VELVpnProtocolIpSecMac& p = ready();
    answer(1, 9'000'000);
    // The request is what brings the date 9'000'000 to the protocol; answer() alone only prepares
    // the reply.
    EXPECT_TRUE(p.disconnectVpn());
    EXPECT_TRUE(log.contains("VELPvpn First sync date updated"));
    // From this state an accepted status 2 must record VpnConnecting, so an empty record below can
    // only mean the push was ignored.
    agent.state = kNotStarted;

    // Dated exactly as the answer: equal counts as not later, so it is dropped.
    push(2, true, 9'000'000, 3);
    agent.runDue();
    EXPECT_TRUE(log.contains(OM::LogInfo, "Async not later than Sync. Connection Status:status2, sequenceNumber:3"));
    EXPECT_TRUE(agent.states.empty());

    // One unit later than the answer is enough to be accepted, which fixes the boundary from the
    // other side.
    push(2, true, 9'000'001, 4);
    agent.runDue();
    EXPECT_EQ(agent.states, std::vector<VELVpnState>{VELVpnState::VpnConnecting});
}

} // namespace
} // namespace ikev2test
