// The nineteen commands as tables: the replies they hand on, the refusals by
// connection type (nothing sent), the failure records, the time limit with
// its default and the late reply dropped; every callback runs exactly once.
#include "sdk/helpertool/tests/WrongHelperFixture.h"

#include "platform/xpc/XpcEndpoint.h"

#include <functional>

namespace helpertooltest {
namespace {

// Packs a record into two digits, success first and result second: "10" is a success whose result
// is not set, "01" a failure whose result is. The expected strings in the tables depend on this
// order.
std::string flags(const VELHelperToolClientEventArgs& record)
{
    return std::string(record.isSuccess() ? "1" : "0") + (record.isResultSet() ? "1" : "0");
}

// Runs an asynchronous command and gives "<calls>:<what the record said>"
// once its callback ran (and had the time to run a second time).
using AsyncCommand = std::function<void(VELHelperToolClient&, std::function<void(const std::string&)>)>;

// One command with what its record must say on either connection type. The same row drives all
// three parameterized tests below, so a new row has to hold for each of them.
struct AsyncCase {
    const char* name;
    AsyncCommand run;
    std::string onService; // record against the answering helper, service connection
    std::string onUser;    // record on a user connection
    // An empty string means there is no call to look for, and the service test then skips its
    // check of the helper's output.
    const char* selector;  // what the helper received on the service connection
    // When false, the user test also requires the refusal in the log and no call to the selector
    // in the helper's output. When true, that test compares the record alone.
    bool sentByUser;
};

// Adapts commands that take nothing but a callback, so their rows need only a member pointer.
// Commands with arguments or a record type of their own spell out a lambda instead.
AsyncCommand plain(void (VELHelperToolClient::*command)(VELHelperToolClient::EventCallback))
{
    return [command](VELHelperToolClient& c, std::function<void(const std::string&)> done) {
        (c.*command)([done](VELHelperToolClientEventArgs& record) { done(flags(record)); });
    };
}

const AsyncCase kAsyncCases[] = {
    {"launchOpenVpn",
     [](VELHelperToolClient& c, auto done) {
         c.launchOpenVpn([done](VELHelperToolLaunchOpenVpnResponse& record) {
             // Here set= prints the record's own resultSet field, next to the isResultSet() digit
             // from flags(). A good launch therefore reads "10 pid=4242 set=0".
             done(flags(record) + " pid=" + std::to_string(record.pid) + " set=" + (record.resultSet ? "1" : "0"));
         });
     },
     "10 pid=4242 set=0", "00 pid=0 set=0", "launchVpnWithAuthorization:reply:", false},
    {"setOpenVpnConfig",
     [](VELHelperToolClient& c, auto done) {
         c.setOpenVpnConfig("client\n", [done](VELHelperToolClientEventArgs& record) { done(flags(record)); });
     },
     "11", "01", "setOpenVpnConfig:authorization:reply:", false},
    {"stopOpenVpn", plain(&VELHelperToolClient::stopOpenVpn), "11", "01", "stopVpn", false},
    {"setupApp", plain(&VELHelperToolClient::setupApp), "11", "11", "setupApp:authorization:reply:", true},
    {"storeClientCertificate",
     [](VELHelperToolClient& c, auto done) {
         c.storeClientCertificate("-----BEGIN CERTIFICATE-----\n",
                                  [done](VELHelperToolClientEventArgs& record) { done(flags(record)); });
     },
     "11", "01", "storeClientCertificate:authorization:reply:", false},
    {"storeIpsecData",
     [](VELHelperToolClient& c, auto done) {
         c.storeIpsecData("identity", "pass", "local", [done](VELHelperToolClientEventArgs& record) { done(flags(record)); });
     },
     "10", "00", "storeIpsecData:pass:localId:reply:", false},
    {"createIkeAgentPlist", plain(&VELHelperToolClient::createIkeAgentPlist), "10", "00",
     "createIkeAgentPlistWithReply:", false},
    {"startUpgrade",
     [](VELHelperToolClient& c, auto done) {
         c.startUpgrade("/tmp/update.pkg", 1000, [done](VELHelperToolClientEventArgs& record) { done(flags(record)); });
     },
     "11", "11", "updateWithPkg:authorization:reply:", true},
    {"writeSettingsAsync",
     [](VELHelperToolClient& c, auto done) {
         c.writeSettingsAsync({{"Key", OM::PrefValue::string("value")}}, {"Old"},
                              [done](VELHelperToolClientEventArgs& record) { done(flags(record)); });
     },
     "11", "01", "writeSettings:andRemoveKeys:reply:", false},
    {"gatherDiagnostics",
     [](VELHelperToolClient& c, auto done) {
         // The one row that works the other way round: the service connection is refused and the
         // user connection is answered. The message is appended to the flags, so the refusal reads
         // "01 Invalid connection type".
         c.gatherDiagnostics([done](VELHelperToolDiagnosticsResponse& record) {
             done(flags(record) + " " + record.message);
         });
     },
     "01 Invalid connection type", "11 /tmp/diagnostics.zip", "", true},
};

// GoogleTest finds this overload through the argument's namespace and names the row in failure
// messages; without it the parameter would be dumped as raw bytes.
void PrintTo(const AsyncCase& row, std::ostream* out)
{
    *out << row.name;
}

class HelperToolAsyncCommandsTest : public WrongHelperFixture, public ::testing::WithParamInterface<AsyncCase> {
protected:
    // "<calls>:<record>" once the callback ran.
    std::string runCommand(VELHelperToolClient& c, const AsyncCommand& command)
    {
        // The counter, text and mutex are shared with the callback rather than captured by
        // reference, because a callback that comes after the wait has given up would otherwise
        // write to a dead stack frame.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto said = std::make_shared<std::string>();
        auto mutex = std::make_shared<std::mutex>();
        command(c, [calls, said, mutex](const std::string& text) {
            std::lock_guard<std::mutex> lock(*mutex);
            *said = text;
            // Counted after the text is stored and under the same lock, so a reader holding the
            // mutex sees a count and text that belong together.
            ++*calls;
        });
        // The result of the wait is not checked here: if the callback never runs, the function
        // returns "0:" and the caller's comparison fails on that.
        testsupport::waitUntil([&] { return calls->load() > 0; }, 20s);
        // Leaves time for a wrongly repeated callback, which would turn the "1:" prefix into "2:".
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> lock(*mutex);
        return std::to_string(calls->load()) + ":" + *said;
    }
};

TEST_P(HelperToolAsyncCommandsTest, ServiceConnection)
{
    const auto& row = GetParam();
    auto& peer = startPeer("answer");
    InitOutcome outcome;
    auto& c = client();
    ASSERT_TRUE(connect(c, false, outcome));
    EXPECT_EQ(runCommand(c, row.run), std::string("1:") + row.onService);
    if (*row.selector) {
        EXPECT_TRUE(peer.waitForOutput(std::string("call ") + row.selector)) << peer.output();
    }
}

TEST_P(HelperToolAsyncCommandsTest, UserConnection)
{
    const auto& row = GetParam();
    auto& peer = startPeer("answer-user");
    InitOutcome outcome;
    auto& c = client();
    ASSERT_TRUE(connect(c, true, outcome));
    EXPECT_EQ(runCommand(c, row.run), std::string("1:") + row.onUser);
    // The log shows that the client refused the command; the pause then gives a call sent by
    // mistake time to reach the helper's output before its absence is checked.
    if (!row.sentByUser) {
        EXPECT_TRUE(m_log.contains("Invalid connection type"));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(peer.output().find(std::string("call ") + row.selector), std::string::npos);
    }
}

// The failure record when the helper cannot be reached at all.
TEST_P(HelperToolAsyncCommandsTest, NotInitializedGivesTheFailureRecordOnce)
{
    // No helper is started and connect() is not called. Only the "1:" prefix is compared, so this
    // pins the number of callbacks and leaves the record's content open.
    const auto& row = GetParam();
    auto& c = client();
    const std::string said = runCommand(c, row.run);
    EXPECT_EQ(said.substr(0, 2), "1:");
}

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, HelperToolAsyncCommandsTest, ::testing::ValuesIn(kAsyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WrongHelperFixture, DiagnosticsArriveOnTheMainLoop)
{
    startPeer("answer");
    InitOutcome outcome;
    auto& c = client();
    ASSERT_TRUE(connect(c, true, outcome));
    // Starts at -1 for "not called yet", so the wait can tell a missing callback from one that ran
    // on the wrong thread (0).
    std::atomic<int> onMain{-1};
    c.gatherDiagnostics([&](VELHelperToolDiagnosticsResponse&) { onMain = m_loop.isCurrent() ? 1 : 0; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return onMain >= 0; }, 10s));
    EXPECT_EQ(onMain.load(), 1);
}

// The synchronous commands: value in time, default after the limit, the
// late reply dropped.
struct SyncCase {
    const char* name;
    std::function<std::string(VELHelperToolClient&)> run;
    // The command's result as text, when the helper replies in time and when the limit passes
    // first. Commands returning bool use "1" and "0".
    std::string answered;
    std::string byDefault;
};

const SyncCase kSyncCases[] = {
    {"writeSettings",
     [](VELHelperToolClient& c) {
         return std::string(c.writeSettings({{"Key", OM::PrefValue::integer(3)}}, {}) ? "1" : "0");
     },
     "1", "0"},
    {"isKillSwitchEnabled", [](VELHelperToolClient& c) { return std::string(c.isKillSwitchEnabled() ? "1" : "0"); },
     "1", "0"},
    {"enableKillSwitch",
     [](VELHelperToolClient& c) {
         // This command's result is not looked at, so both outcomes read "done". In the late test,
         // the elapsed time and the log lines are what distinguish a timeout for this row.
         c.enableKillSwitch(true, {"192.0.2.1", "192.0.2.2"}, false, true, false, false);
         return std::string("done");
     },
     "done", "done"},
    {"getVpnInterfaceName", [](VELHelperToolClient& c) { return c.getVpnInterfaceName(); }, "tun7", ""},
    {"createTemporaryPrivateKey", [](VELHelperToolClient& c) { return c.createTemporaryPrivateKey(); }, "PUBLIC KEY",
     ""},
    {"startUsingTemporaryPrivateKey",
     [](VELHelperToolClient& c) { return std::string(c.startUsingTemporaryPrivateKey("cert") ? "1" : "0"); }, "1",
     "0"},
    {"startVpnService", [](VELHelperToolClient& c) { return std::string(c.startVpnService() ? "1" : "0"); }, "1",
     "0"},
    {"setupNetwork", [](VELHelperToolClient& c) { return std::string(c.setupNetwork(true) ? "1" : "0"); }, "1", "0"},
    {"setTelemetryListenerEndpoint",
     [](VELHelperToolClient& c) {
         return std::string(c.setTelemetryListenerEndpoint(OM::Xpc::Endpoint::random()) ? "1" : "0");
     },
     "1", "0"},
};

void PrintTo(const SyncCase& row, std::ostream* out)
{
    *out << row.name;
}

class HelperToolSyncCommandsTest : public WrongHelperFixture, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(HelperToolSyncCommandsTest, ReplyInTime)
{
    startPeer("answer");
    InitOutcome outcome;
    auto& c = client();
    ASSERT_TRUE(connect(c, false, outcome));
    EXPECT_EQ(GetParam().run(c), GetParam().answered);
}

TEST_P(HelperToolSyncCommandsTest, LateReplyGivesTheDefaultAndIsDropped)
{
    // The reply comes 4 s after the call: a return well before it (with
    // room for a loaded or sanitized run) is the limit's doing.
    startPeer("late");
    InitOutcome outcome;
    auto opts = options();
    // With a 500 ms limit the call should return after about half a second. The 3 s bound below
    // allows 2.5 s of delay and still ends a second before the reply at 4 s.
    opts.commandTimeLimit = 500ms;
    auto& c = client(opts);
    ASSERT_TRUE(connect(c, false, outcome));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(GetParam().run(c), GetParam().byDefault);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    // Must be checked before the next line: this text is also the start of the late-reply message,
    // so afterwards it could match that message instead of the timeout itself.
    EXPECT_TRUE(m_log.contains("wait timeout."));
    EXPECT_TRUE(m_log.waitFor("wait timeout. ignore callback", 20s)) << m_log.text();
}

INSTANTIATE_TEST_SUITE_P(Commands, HelperToolSyncCommandsTest, ::testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WrongHelperFixture, WriteSettingsIsFalseAtOnceWhenTheHelperCannotBeReached)
{
    auto opts = options();
    // Long enough to tell the two behaviours apart: a command that waits takes at least 3 s, while
    // writeSettings has to be back within 1 s.
    opts.commandTimeLimit = 3s;
    auto& c = client(opts);
    // The other commands wait their limit; this one does not.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.isKillSwitchEnabled());
    EXPECT_GE(std::chrono::steady_clock::now() - began, 3s);
    const auto second = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.writeSettings({}, {}));
    EXPECT_LT(std::chrono::steady_clock::now() - second, 1s);
    // Initialized, with no helper listening: false once the attempts end,
    // still before the limit.
    markInstalled();
    // From here the client goes through initialization with the helper marked as installed but no
    // peer started, so connect() is expected to fail.
    InitOutcome outcome;
    EXPECT_FALSE(connect(c, false, outcome));
    const auto third = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.writeSettings({}, {}));
    EXPECT_LT(std::chrono::steady_clock::now() - third, 3s);
}

// The return value alone would not notice a shortcut that answers true for empty input, so the
// helper's output must show the call as well.
TEST_F(WrongHelperFixture, WriteSettingsWithNothingStillAsksTheHelper)
{
    auto& peer = startPeer("answer");
    InitOutcome outcome;
    auto& c = client();
    ASSERT_TRUE(connect(c, false, outcome));
    EXPECT_TRUE(c.writeSettings({}, {}));
    EXPECT_TRUE(peer.waitForOutput("call writeSettings:andRemoveKeys:reply:"));
}

} // namespace
} // namespace helpertooltest
