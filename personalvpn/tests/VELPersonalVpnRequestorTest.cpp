// The requestor's rules that hold without any IKE agent: what is refused while
// the status is pending, what a delivered status changes, and what a request
// does when no agent is registered.
#include <gtest/gtest.h>

#include <cerrno>

#include "personalvpn/VELGetInterfaceMetrics.h"
#include "personalvpn/VELPersonalVpnClientPeers.h"
#include "personalvpn/VELPersonalVpnClientVersion.h"
#include "personalvpn/VELPersonalVpnProtocols.h"
#include "personalvpn/tests/RecordingLogger.h"
#include "tests/support/TempDir.h"

using OM::Xpc::Value;
using OM::Xpc::ValueMap;
using StatusMap = VELPersonalVpnRequestor::StatusMap;

namespace {

// Every test starts from a newly created requestor wired to its own peers object, with no agent
// registered. The tests observe it through return values, completion callbacks and the lines
// counted in the recording logger.
class RequestorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        requestor = VELPersonalVpnRequestor::create();
        peers = VELPersonalVpnClientPeers::create(requestor);
        requestor->setLogger(logger);
    }

    // Delivers a status as the agent would; true when it was acknowledged.
    bool deliver(const StatusMap& status)
    {
        // Stays false unless the requestor calls the acknowledgement before didReceiveVpnStatus
        // returns, so a refused status shows up as a missing call and not as an error.
        bool acked = false;
        requestor->didReceiveVpnStatus(status, [&] { acked = true; });
        return acked;
    }

    // Holds what the completion was given. The completed flag tells a callback that ran without a
    // status from one that never ran.
    struct SaveResult {
        bool completed = false;
        std::optional<StatusMap> status;
        VELPvpnError error;
    };
    SaveResult save()
    {
        SaveResult r;
        // The completion writes into the local r by reference, so it has to run before save
        // returns. The refusals tested here do complete within the call; a test with a reply
        // arriving later would need storage that outlives this function.
        requestor->saveVpnServer("gw.example.test", "local-id", true,
                                 [&](const std::optional<StatusMap>& s, const VELPvpnError& e) {
                                     r.completed = true;
                                     r.status = s;
                                     r.error = e;
                                 });
        return r;
    }

    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<VELPersonalVpnRequestor> requestor;
    std::shared_ptr<VELPersonalVpnClientPeers> peers;
};

// A status with both fields well formed. The delivery table drops or spoils the name to show that
// acceptance depends on it.
const StatusMap kDisconnected{{"connectionStatusName", Value("disconnected")}, {"connectionStatusNumber", Value(1)}};

TEST_F(RequestorTest, PendingStatusRefusesEveryRequestBeforeSending)
{
    ASSERT_TRUE(requestor->connectionStatusPending());
    // A missing description has its own refusal, code 2. Setting one here ensures that code 1
    // below can come only from the pending status.
    requestor->setConnectionDescription(std::string("Tavelo"));

    SaveResult s = save();
    EXPECT_TRUE(s.completed);
    EXPECT_EQ(s.error.domain, VELPersonalVpnRequestor::domain());
    EXPECT_EQ(s.error.code, 1);
    EXPECT_FALSE(s.status);

    // The marker makes a write to the reply visible: a refused request must leave the caller's map
    // as it was, neither cleared nor replaced.
    std::optional<StatusMap> untouched = StatusMap{{"marker", Value(1)}};
    EXPECT_FALSE(requestor->disconnectFromVpnServer(&untouched));
    EXPECT_FALSE(requestor->removeConfiguration(&untouched));
    EXPECT_EQ(untouched, (StatusMap{{"marker", Value(1)}}));
    EXPECT_EQ(logger->count("Request sent."), 0u);
}

TEST_F(RequestorTest, StatusDeliveryTable)
{
    struct Row {
        const char* name;
        bool withHandler;
        StatusMap status;
        bool acked;
        bool pendingAfter;
        std::string wordsAfter;
        int handlerCalls;
    };
    // The second row separates two effects of a delivery: the name is stored and acknowledged even
    // without a handler, but the status stays pending until a handler has received it. The last
    // two rows show that a missing name or a number in its place changes nothing, so the words
    // remain at the initial "invalid".
    const Row rows[] = {
        {"NameWithHandler", true, kDisconnected, true, false, "disconnected", 1},
        {"NameWithoutHandler", false, kDisconnected, true, true, "disconnected", 0},
        {"NoName", true, {{"connectionStatusNumber", Value(1)}}, false, true, "invalid", 0},
        {"NameOfWrongKind", true, {{"connectionStatusName", Value(3)}}, false, true, "invalid", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture has already run this once before the test body. Running it again gives each
        // row a new requestor, so a name or handler from the row before cannot leak into this one.
        SetUp();
        int calls = 0;
        StatusMap seen;
        if (row.withHandler)
            requestor->setConnectionStatusHandler([&](const StatusMap& s) {
                ++calls;
                seen = s;
            });
        EXPECT_EQ(deliver(row.status), row.acked);
        EXPECT_EQ(requestor->connectionStatusPending(), row.pendingAfter);
        EXPECT_EQ(requestor->connectionStatusInWords(), row.wordsAfter);
        EXPECT_EQ(calls, row.handlerCalls);
        // Without a handler call, seen is still the empty map and there is nothing to compare.
        if (calls) {
            EXPECT_EQ(seen, row.status);  // passed on unchanged
        }
    }
}

TEST_F(RequestorTest, WithoutAgentRequestsFailInTheirOwnWay)
{
    // With a handler in place the delivery ends the pending state, which would otherwise refuse
    // the requests below before they reached the checks under test.
    requestor->setConnectionStatusHandler([](const StatusMap&) {});
    ASSERT_TRUE(deliver(kDisconnected));

    // No description: refused with code 2 before looking for an agent.
    SaveResult s = save();
    EXPECT_EQ(s.error.domain, VELPersonalVpnRequestor::domain());
    EXPECT_EQ(s.error.code, 2);

    requestor->setConnectionDescription(std::string("Tavelo"));
    s = save();
    EXPECT_TRUE(s.completed);
    // The code is 1 here as it is for a pending status, so only the domain tells a missing agent
    // from the requestor's own refusal.
    EXPECT_EQ(s.error.domain, VELPvpnErrorDomain);
    EXPECT_EQ(s.error.code, 1);

    std::optional<StatusMap> reply;
    EXPECT_FALSE(requestor->disconnectFromVpnServer(&reply));
    EXPECT_FALSE(requestor->removeConfiguration(&reply));
    // Three requests got as far as looking for an agent: the second save, the disconnect and the
    // removal. The first save stopped at the missing description and adds no line.
    EXPECT_EQ(logger->count("VELPvpn No Peers for synchronousRemoteObjectProxyWithErrorHandler:"), 3u);
    EXPECT_EQ(logger->count("Request sent."), 0u);
}

TEST_F(RequestorTest, TelemetryEndpointRules)
{
    // A default-constructed endpoint is refused outright.
    EXPECT_FALSE(requestor->setTelemetryListenerEndpoint(OM::Xpc::Endpoint()));

    const OM::Xpc::Endpoint first = OM::Xpc::Endpoint::random();
    // New endpoint without agent: kept, but not delivered.
    EXPECT_FALSE(requestor->setTelemetryListenerEndpoint(first));
    EXPECT_EQ(requestor->telemetryListener(), first);
    EXPECT_TRUE(requestor->telemetryListenerPending());
    // The same endpoint again counts as set and sends nothing.
    EXPECT_TRUE(requestor->setTelemetryListenerEndpoint(first));
    EXPECT_EQ(logger->count("Telemetry listener not changed."), 1u);
}

TEST_F(RequestorTest, AgentPresenceMakesStatusAndTelemetryPendingAgain)
{
    requestor->setConnectionStatusHandler([](const StatusMap&) {});
    ASSERT_TRUE(deliver(kDisconnected));
    ASSERT_FALSE(requestor->connectionStatusPending());
    // The asserts before this call prove that the status was settled, so the pending state seen
    // afterwards comes from the drop.
    requestor->ikeAgentDropped();
    EXPECT_TRUE(requestor->connectionStatusPending());
    EXPECT_TRUE(requestor->telemetryListenerPending());
    // The name is kept across a drop.
    EXPECT_EQ(requestor->connectionStatusInWords(), "disconnected");
}

TEST(RequestorErrors, DomainsAndWireForm)
{
    EXPECT_EQ(VELPersonalVpnRequestor::domain(), "VELPersonalVpnRequestor");
    // Only the ending is fixed, whatever the prefix: ".VELPvpnDomain" has 14 characters, so the
    // substring starts 14 before the end.
    EXPECT_EQ(std::string(VELPvpnErrorDomain).substr(std::string(VELPvpnErrorDomain).size() - 14), ".VELPvpnDomain");
    const VELPvpnError e = VELPersonalVpnRequestor::errorWith(2);
    // Code 2 must survive the trip through the wire value and back.
    EXPECT_EQ(VELPvpnError::fromValue(e.toValue()).code, 2);
    // A peer's malformed error map never becomes a half-filled error.
    EXPECT_FALSE(VELPvpnError::fromValue(Value(ValueMap{{"code", Value(1)}})));
    // Both keys are present, but the code is a string. Kinds are checked, not converted.
    EXPECT_FALSE(VELPvpnError::fromValue(Value(ValueMap{{"domain", Value("d")}, {"code", Value("1")}})));
    EXPECT_FALSE(VELPvpnError::fromValue(Value()));
    EXPECT_DOUBLE_EQ(VELPersonalVpnClientVersionNumber, 2.64);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(VELPersonalVpnClientVersionString)).find("2.64.767.0"),
              std::string::npos);
}

TEST(InterfaceMetrics, UnknownOrHostileNamesLeaveCountersUntouched)
{
    // One name that should not exist, then names that would lead to another place if pasted into a
    // path: up a level, down a level, or to the folder itself.
    for (const char* name : {"no-such-if0", "../lo", "lo/statistics", "", "."}) {
        SCOPED_TRACE(name);
        // Three distinct starting values expose a counter that was zeroed, swapped or overwritten.
        uint64_t sent = 11, received = 22;
        int error = -5;
        // The result is 0 here and also for the working loopback call below, so callers cannot
        // recognise an unknown interface by the return value.
        EXPECT_EQ(VELGetInterfaceMetrics(name, &sent, &received, &error), 0);
        EXPECT_EQ(sent, 11u);
        EXPECT_EQ(received, 22u);
        EXPECT_EQ(error, -5);
    }
}

// Other processes may use loopback while this runs, so an exact match would fail at random.
// Readings taken before and after bracket the value instead: with 1000 before and 1400 after, 1200
// passes and 900 does not.
TEST(InterfaceMetrics, LoopbackCountersLieBetweenTwoKernelReadings)
{
    auto read = [](const char* file) {
        return std::stoull(testsupport::readFile(std::string("/sys/class/net/lo/statistics/") + file));
    };
    const uint64_t txBefore = read("tx_bytes"), rxBefore = read("rx_bytes");
    uint64_t sent = 0, received = 0;
    int error = 0;
    ASSERT_EQ(VELGetInterfaceMetrics("lo", &sent, &received, &error), 0);
    const uint64_t txAfter = read("tx_bytes"), rxAfter = read("rx_bytes");
    EXPECT_GE(sent, txBefore);
    EXPECT_LE(sent, txAfter);
    EXPECT_GE(received, rxBefore);
    EXPECT_LE(received, rxAfter);
}

}  // namespace
