// The signed helper client against a stand-in helper served from this test
// process: arguments reach the helper in the kinds the tables declare,
// replies and events are printed as JSON lines, and bad input or a missing
// helper end the client with their own exit codes.
#include "HelperProcessFixture.h"

#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <sstream>

namespace helpertest {
namespace {

using namespace OM::Xpc;
using nlohmann::json;
namespace S = VELHelperToolSelectors;

// The listener registers under this name and the test calls hand the same one to the client with
// --service; the two must match, or the client ends with its code for a failed connect.
const char* kStandIn = "helperclient-standin";

// Appends the text once per count, so zero gives an empty string. With a two-digit hex text and
// Endpoint::kNameSize as the count it spells an endpoint name of equal bytes, two characters for
// each byte.
std::string repeated(const std::string& text, size_t times)
{
    std::string all;
    while (times--)
        all += text;
    return all;
}

// A copy of one call, kept so that the test can compare the arguments after the invocation itself
// is over.
struct Received {
    std::string selector;
    ValueList args;
};

// SetUp opens the listener in the test process, and runClient then starts the client as a child
// and waits for it to end. Meanwhile the handlers from standIn() store each call they take, so a
// test reads received() after runClient has returned, when the calls the client got answers to are
// in it.
class HelperClientTest : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so without this check a
        // run without root would go on to open the listener in a prefix that was never set up.
        if (IsSkipped())
            return;
        ::setenv("OMVPN_ROOT", m_root.path().c_str(), 1);
        m_listener = Listener::forService(kStandIn);
        ASSERT_TRUE(m_listener);
        // Each accepted connection gets an exported object of its own, but their handlers all
        // write to this one fixture. The hook has to be in place before resume() lets connections
        // in.
        m_listener->setAcceptHook([this](const std::shared_ptr<Connection>& connection) {
            connection->setExportedObject(standIn());
            return true;
        });
        m_listener->resume();
    }
    void TearDown() override
    {
        // TearDown also runs after a skip or a failed assertion in SetUp, when there may be no
        // listener.
        if (m_listener)
            m_listener->invalidate();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& events : m_eventConnections)
            events->invalidate();
        ::unsetenv("OMVPN_ROOT");
        HelperProcessFixture::TearDown();
    }

    // The service table, with a few commands that record what they got; an
    // added listener endpoint is sent two events at once.
    ExportedObject standIn()
    {
        // Starting from the service table makes its selectors known, while only those given a
        // handler below are carried out. The failure test relies on this with
        // kGetKillSwitchStatus.
        ExportedObject object(VELHelperToolProtocolService());
        object.on(S::kGetVersionAndEndpoint, [this](Invocation& invocation) {
            record(invocation);
            Endpoint::Name name{};
            name.fill(0xab);
            invocation.reply({Value("9.8.7"), Value(Endpoint(name))});
        });
        // One handler serves three selectors; record() tells them apart by the selector the
        // invocation carries.
        for (const char* selector : {S::kSetOpenVpnConfig, S::kWriteSettings, S::kSetTelemetryListenerEndpoint})
            object.on(selector, [this](Invocation& invocation) {
                record(invocation);
                invocation.reply({Value(true)});
            });
        object.on(S::kAddListenerEndPoint, [this](Invocation& invocation) {
            record(invocation);
            auto events = Connection::toEndpoint(invocation.args.at(0).asEndpoint());
            events->setRemoteInterface(VELHelperToolEventProtocol());
            events->resume();
            events->send(S::kOpenVpnTerminated, {Value(4321), Value(3)});
            events->send(S::kErrorMessage, {Value("no route")});
            // record() has released m_mutex by now. It is not recursive, so taking it before that
            // call would deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Keeps a reference beyond the handler, until TearDown invalidates the connection.
            m_eventConnections.push_back(events);
        });
        return object;
    }
    void record(const Invocation& invocation)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back({invocation.selector, invocation.args});
    }
    // Returns a copy, so callers can loop over it without holding the lock.
    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    // Parsing runs without exceptions: a line that is no JSON becomes a discarded value, which
    // lineFor passes over because it is not an object.
    static std::vector<json> lines(const std::string& output)
    {
        std::vector<json> parsed;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            parsed.push_back(json::parse(line, nullptr, false));
        return parsed;
    }
    // The line that answers `selector` (a reply, an error or "sent").
    static json lineFor(const std::vector<json>& parsed, const std::string& key, const std::string& selector)
    {
        for (const json& line : parsed)
            if (line.is_object() && line.value(key, "") == selector)
                return line;
        return nullptr;
    }

    std::unique_ptr<Listener> m_listener;
    // Guards m_received and m_eventConnections, which handlers fill while the test thread waits
    // for the client.
    std::mutex m_mutex;
    std::vector<Received> m_received;
    std::vector<std::shared_ptr<Connection>> m_eventConnections;
};

TEST_F(HelperClientTest, ArgumentsTakeTheirDeclaredKindsAndRepliesAndEventsArePrinted)
{
    const std::string telemetry = repeated("cc", Endpoint::kNameSize);
    const auto result = runClient(0, {"--service", kStandIn, "--events", "20", "--event-count", "2",
                                      S::kGetVersionAndEndpoint, "[]",
                                      S::kSetOpenVpnConfig, R"(["client\ndev tun", "00ff10"])",
                                      S::kWriteSettings, R"([{"port": 1194, "names": [true, "x", null]}, ["gone"]])",
                                      S::kSetTelemetryListenerEndpoint, "[\"" + telemetry + "\"]",
                                      S::kAddListenerEndPoint, R"(["listener"])"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<json> out = lines(result.out);
    // front() on an empty vector is undefined, so the test has to stop here if nothing was
    // printed.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), json({{"ready", true}}));

    Endpoint::Name telemetryName{};
    telemetryName.fill(0xcc);
    struct Row {
        const char* name;
        const char* selector;
        ValueList args;  // as the helper received them
        json printed;    // the client's line for the call
    };
    // Each element of the outer array is one argument: "00ff10" arrives as the three bytes 00, ff
    // and 10, and ["gone"] stays a list as the second argument of its call. A JSON null arrives as
    // an empty Value.
    const Row rows[] = {
        {"endpoints in replies print as hex", S::kGetVersionAndEndpoint, {},
         {{"selector", S::kGetVersionAndEndpoint},
          {"reply", json::array({"9.8.7", {{"endpoint", repeated("ab", Endpoint::kNameSize)}}})}}},
        {"declared bytes are read from hex", S::kSetOpenVpnConfig,
         {Value("client\ndev tun"), Value(Bytes{0x00, 0xff, 0x10})},
         {{"selector", S::kSetOpenVpnConfig}, {"reply", json::array({true})}}},
        {"objects and arrays keep their values", S::kWriteSettings,
         {Value(ValueMap{{"port", Value(1194)}, {"names", Value(ValueList{Value(true), Value("x"), Value()})}}),
          Value(ValueList{Value("gone")})},
         {{"selector", S::kWriteSettings}, {"reply", json::array({true})}}},
        {"a declared endpoint is read from hex", S::kSetTelemetryListenerEndpoint, {Value(Endpoint(telemetryName))},
         {{"selector", S::kSetTelemetryListenerEndpoint}, {"reply", json::array({true})}}},
    };
    std::vector<Received> got = received();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool found = false;
        for (const Received& call : got)
            if (call.selector == row.selector) {
                found = true;
                EXPECT_TRUE(call.args == row.args);
            }
        // Without the flag, a call that never arrived would pass unnoticed, as the loop would
        // compare nothing.
        EXPECT_TRUE(found);
        EXPECT_EQ(lineFor(out, "selector", row.selector), row.printed) << result.out;
    }

    // "listener" is the client's own event listener: the helper's events
    // reach it and are printed before the client ends.
    EXPECT_EQ(lineFor(out, "selector", S::kAddListenerEndPoint),
              json({{"selector", S::kAddListenerEndPoint}, {"sent", true}}));
    EXPECT_EQ(lineFor(out, "event", S::kOpenVpnTerminated),
              json({{"event", S::kOpenVpnTerminated}, {"args", json::array({4321, 3})}}))
        << result.out;
    EXPECT_EQ(lineFor(out, "event", S::kErrorMessage), json({{"event", S::kErrorMessage}, {"args", json::array({"no route"})}}))
        << result.out;
}

// The rows expect 1 when a call is refused or awaited events stay away, 2 when the command line
// cannot be converted, and 3 when no connection is made.
TEST_F(HelperClientTest, FailuresEndTheClientWithTheirOwnCodes)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string printed; // a part of standard output, when not empty
    };
    // "abc" has an odd number of digits, "abcd" is only two bytes, and {} is valid JSON but no
    // array. In the row with --events the call itself is answered, so its reply is printed
    // although the exit code is 1.
    const Row rows[] = {
        {"a selector no table knows is sent and its refusal printed",
         {"--service", kStandIn, "noSuchCommand:", "[1]"}, 1, "\"selector\":\"noSuchCommand:\""},
        {"a command the stand-in does not carry out",
         {"--service", kStandIn, S::kGetKillSwitchStatus, "[]"}, 1, "\"error\":"},
        {"bytes that are no hex", {"--service", kStandIn, S::kSetOpenVpnConfig, R"(["c", "abc"])"}, 2, ""},
        {"an endpoint of the wrong length", {"--service", kStandIn, S::kSetTelemetryListenerEndpoint, R"(["abcd"])"},
         2, ""},
        {"arguments that are no JSON array", {"--service", kStandIn, S::kGetVersionAndEndpoint, "{}"}, 2, ""},
        {"a selector without arguments", {"--service", kStandIn, S::kGetVersionAndEndpoint}, 2, ""},
        {"expected events that never come", {"--service", kStandIn, "--events", "1", "--event-count", "1",
                                             S::kGetVersionAndEndpoint, "[]"}, 1, "\"reply\":"},
        {"no helper listening", {"--service", "nobody-listens", S::kGetVersionAndEndpoint, "[]"}, 3,
         "\"connect\":\"failed\""},
    };
    // Every row starts a new client against the same listener, and the recorded calls add up over
    // the rows, so the check after the loop covers them all.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = runClient(0, row.arguments);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
        if (!row.printed.empty()) {
            EXPECT_NE(result.out.find(row.printed), std::string::npos) << result.out;
        }
    }
    // Nothing that failed to convert ever reached the helper.
    for (const Received& call : received())
        EXPECT_EQ(call.selector, S::kGetVersionAndEndpoint);
}

} // namespace
} // namespace helpertest
