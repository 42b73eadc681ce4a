// The analytics client against a recording stand-in of the upstream service
// in a temporary root prefix: what each event carries (dictionaries as
// python3's json reads the same texts), what it refuses, and one connection
// per event, closed by the closer 5 seconds after it was made.
#include "gui/support/VELAnalyticsClient.h"

#include "common/VELCustomization.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcValue.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/RecordingAnalyticsService.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <map>

namespace {

using namespace std::chrono_literals;
using testsupport::RecordingAnalyticsService;

// The tests send events through a VELAnalyticsClient to a RecordingAnalyticsService that listens
// below a temporary OMVPN_ROOT. The fixture sets the environment and the customization map before
// it makes the service, and client() makes the client on first use. Events arrive asynchronously,
// so a test waits with waitForCalls() and then reads each call back as a selector with JSON
// arguments. The closes a client schedules don't run by the clock: they gather in m_closes, their
// delays in m_delays, until a test runs them. The name below must end in the map's "config" value,
// or client and service would not meet.
constexpr const char* kService = "omvpn-upstream.antest";

// Gives the expected value from a second JSON reader: python3 parses the text and prints it again,
// and that output is parsed here.
nlohmann::json pythonReading(const std::string& text)
{
    const auto result = testsupport::run(
        {"/usr/bin/python3", "-c", "import json,sys; print(json.dumps(json.loads(sys.argv[1])))", text});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Without exceptions, unreadable output becomes a discarded value, so a failed python3 run
    // shows as failed expectations and not as a throw.
    return nlohmann::json::parse(result.out, nullptr, false);
}

class AnalyticsClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("OMVPN_ROOT", m_root.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", "/run/user/analytics", 1);
        // Run as root, the client reaches the console user's agent: the
        // console user is whoever runs the test, whose agent the stand-in is.
        std::filesystem::create_directories(m_root.file("run/systemd/seats"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("run/systemd/seats/seat0"),
                                           "ACTIVE_UID=" + std::to_string(::geteuid()) + "\n"));
        // "omvel" within UserAgentAppName is what gives the build an analytics service; with
        // config "antest" its name is omvpn-upstream.antest, the same as kService.
        installCustomizationMapForTesting({{"config", "antest"}, {"UserAgentAppName", "omvel-test"}});
        m_service = std::make_unique<RecordingAnalyticsService>(kService);
        ASSERT_TRUE(m_service->ok()) << m_service->error();
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so m_delays and m_closes would go before
        // m_client, whose closer writes to them. Resetting the client here ends it while both
        // still exist.
        m_client.reset();
        m_service.reset();
        clearCustomizationForTesting();
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("OMVPN_ROOT");
    }
    // The closer keeps each close for the test to run.
    VELAnalyticsClient& client()
    {
        // Made late, so a test can install another customization map first.
        if (!m_client)
            m_client = std::make_unique<VELAnalyticsClient>([this](std::chrono::milliseconds delay, std::function<void()> close) {
                m_delays.push_back(delay);
                m_closes.push_back(std::move(close));
            });
        return *m_client;
    }
    // For tests that expect exactly one call since the service was made. With no call it returns
    // null, whose size is 0, so the caller's check of the argument count fails instead of calls[0]
    // being read out of range.
    nlohmann::json onlyCall(const char* selector)
    {
        EXPECT_TRUE(m_service->waitForCalls(1, 10s));
        const auto calls = m_service->calls();
        EXPECT_EQ(calls.size(), 1u);
        if (calls.empty())
            return nullptr;
        EXPECT_EQ(calls[0].selector, selector);
        return calls[0].args;
    }

    // Declared first and so removed last, after whatever was made inside the directory.
    testsupport::TempDir m_root;
    testsupport::LogRecorder m_log;
    std::unique_ptr<RecordingAnalyticsService> m_service;
    std::unique_ptr<VELAnalyticsClient> m_client;
    std::vector<std::chrono::milliseconds> m_delays;
    std::vector<std::function<void()>> m_closes;
};

TEST_F(AnalyticsClientTest, DictionariesArriveAsPythonReadsTheirJson)
{
    const std::string texts[] = {
        R"({})",
        R"({"a":1,"b":"two","c":true,"d":null})",
        R"({"nested":{"list":[1,"x",[false,{}]],"neg":-9007199254740993}})",
        R"({"text":"caf\u00e9 \"quoted\" \\ \n tab\t \ud83d\ude00","":"empty key"})",
        R"({"dup":1,"dup":2})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // One stand-in per text; the old one takes its socket with it.
        m_service.reset();
        // Assignment alone would build the new service while the old one still held the name. A
        // new one also starts with no calls, as onlyCall() needs. The client stays the same
        // throughout, which works because each event connects anew.
        m_service = std::make_unique<RecordingAnalyticsService>(kService);
        ASSERT_TRUE(m_service->ok()) << m_service->error();
        ASSERT_TRUE(client().setAppData("7", text));
        ASSERT_TRUE(client().trackApplicationActionEvent("act", text, {}));
        const nlohmann::json args = onlyCall("trackApplicationActionEvent:context:appDataVersion:appData:errorData:");
        ASSERT_EQ(args.size(), 5u);
        const nlohmann::json expected = pythonReading(text);
        EXPECT_EQ(args[0], "act");
        EXPECT_EQ(args[1], expected);
        EXPECT_EQ(args[2], "7");
        EXPECT_EQ(args[3], expected);
        EXPECT_TRUE(args[4].is_null());
    }
}

TEST_F(AnalyticsClientTest, EachEventCarriesItsOwnArguments)
{
    client().setAppData("3", R"({"app":"data"})");
    // The order is code, reason, category, message, as the error dictionary expected below shows.
    const VELAnalyticsErrorDescription error{"E42", "timeout", "network", "no answer"};
    client().trackLaunchEvent();
    ASSERT_TRUE(client().trackUserInteraction("main", "", error));
    ASSERT_TRUE(client().trackApplicationActionEvent("connect", "", {"E1", "", "c", "m"}));
    // Each event comes on its own connection, so their order of arrival is
    // open: they are told apart by their selectors.
    ASSERT_TRUE(m_service->waitForCalls(3, 10s));
    std::map<std::string, nlohmann::json> bySelector;
    for (const auto& call : m_service->calls())
        bySelector[call.selector] = call.args;
    // A selector that came twice would overwrite its entry and leave fewer than three.
    ASSERT_EQ(bySelector.size(), 3u);
    const nlohmann::json appData = {{"app", "data"}};
    EXPECT_EQ(bySelector["trackLaunchEvent:appDataVersion:appData:"], nlohmann::json::array({true, "3", appData}));
    // The stack trace and the context are not given by the caller, yet they are sent, as an empty
    // text and an empty dictionary.
    const nlohmann::json errorData = {{"reason", "timeout"}, {"code", "E42"},     {"category", "network"},
                                      {"message", "no answer"}, {"stacktrace", ""}, {"context", nlohmann::json::object()}};
    EXPECT_EQ(bySelector["trackUserInteractionOfType:viewId:context:appDataVersion:appData:errorData:"],
              nlohmann::json::array({"view", "main", nullptr, "3", appData, errorData}));
    // An error with a code but no reason sends no error dictionary.
    EXPECT_EQ(bySelector["trackApplicationActionEvent:context:appDataVersion:appData:errorData:"],
              nlohmann::json::array({"connect", nullptr, "3", appData, nullptr}));
    // Empty application data and context: no dictionaries at all.
    client().setAppData("", "");
    ASSERT_TRUE(client().trackApplicationActionEvent("bare", "", {}));
    ASSERT_TRUE(m_service->waitForCalls(4, 10s));
    // The first three calls had arrived before this one was sent, so it is the fourth, at index 3.
    // The empty version still travels as an empty text, while the empty dictionaries become null.
    EXPECT_EQ(m_service->calls()[3].args, nlohmann::json::array({"bare", nullptr, "", nullptr, nullptr}));
    // Event contents never reach the log.
    EXPECT_FALSE(m_log.contains("no answer"));
    // This is the value inside the application data; a log line with that word for another reason
    // would fail here too.
    EXPECT_FALSE(m_log.contains("data"));
}

TEST_F(AnalyticsClientTest, TextsThatAreNoJsonObjectSendNothing)
{
    struct Row {
        const char* name;
        std::string appData;
        std::string context;
        std::string logged;
    };
    // Each row spoils one of the two texts and leaves the other empty, which is allowed. The final
    // colon stands in the rows whose text breaks the JSON syntax or its encoding; the shorter form
    // matches with or without it.
    const Row rows[] = {
        {"array application data", "[1,2]", "", "toDict: Invalid JSON"},
        {"array context", "", "[]", "toDict: Invalid JSON"},
        {"string context", "", "\"text\"", "toDict: Invalid JSON"},
        {"broken context", "", "{\"a\":", "toDict: Invalid JSON:"},
        {"invalid UTF-8", "", "{\"a\":\"\xff\"}", "toDict: Invalid JSON:"},
        {"nested too deeply", "", std::string(40, '[') + std::string(40, ']'), "toDict: Invalid JSON"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A recorder per row, so a message from an earlier row can't satisfy this one.
        testsupport::LogRecorder log;
        // Replaces the data of the row before. An empty text clears it, so that only the context
        // is at fault in the later rows.
        client().setAppData("1", row.appData);
        EXPECT_FALSE(client().trackApplicationActionEvent("a", row.context, {}));
        EXPECT_FALSE(client().trackUserInteraction("v", row.context, {}));
        // A launch event has no context. With a bad context but good application data it would
        // really be sent, and the checks for no connection below would fail.
        if (row.context.empty())
            client().trackLaunchEvent();
        EXPECT_TRUE(log.contains(OM::LogError, row.logged));
    }
    // The texts are checked before connecting: no close was scheduled and the service saw no
    // connection.
    EXPECT_TRUE(m_closes.empty());
    EXPECT_EQ(m_service->connections(), 0u);
    EXPECT_TRUE(m_service->calls().empty());
}

TEST_F(AnalyticsClientTest, EveryEventHasItsOwnConnectionClosedFiveSecondsLater)
{
    ASSERT_TRUE(client().trackApplicationActionEvent("one", "", {}));
    ASSERT_TRUE(client().trackApplicationActionEvent("two", "", {}));
    ASSERT_TRUE(m_service->waitForCalls(2, 10s));
    EXPECT_EQ(m_service->connections(), 2u);
    ASSERT_EQ(m_delays.size(), 2u);
    EXPECT_EQ(m_delays[0], 5000ms);
    EXPECT_EQ(m_delays[1], 5000ms);
    EXPECT_TRUE(m_log.contains(OM::LogDebug, std::string("connect: Connecting to XPC service: ") + kService));
    // Stands in for the five seconds passing. The count is read right after, without waiting, so
    // each close must have logged its line by the time it returns.
    for (auto& close : m_closes)
        close();
    EXPECT_EQ(m_log.count("invalidationHandler: upstream invalidated"), 2u);
}

TEST_F(AnalyticsClientTest, ABuildWithoutAnalyticsServiceSendsNothingAndSucceeds)
{
    // "tavelo" doesn't contain "omvel", so this build has no service name. It must be installed
    // before the first client() call.
    installCustomizationMapForTesting({{"config", "antest"}, {"UserAgentAppName", "tavelo"}});
    // True here means there was nothing to do, unlike the false that bad JSON gives.
    EXPECT_TRUE(client().trackApplicationActionEvent("a", "{}", {}));
    EXPECT_EQ(client().connect(), nullptr);
    EXPECT_TRUE(m_closes.empty());
    EXPECT_EQ(m_service->connections(), 0u);
}

// The delivery failure of an absent service costs only log lines.
TEST_F(AnalyticsClientTest, AnAbsentServiceIsOnlyLogged)
{
    // With the service gone the event is still accepted and returns true; the failure shows only
    // later, as a warning, hence the bounded wait.
    m_service.reset();
    EXPECT_TRUE(client().trackApplicationActionEvent("a", "", {}));
    // The proxy's error handler runs on the connection's queue.
    EXPECT_TRUE(testsupport::waitUntil([&] { return m_log.contains(OM::LogWarning, "connect_block_invoke: "); }, 10s));
}

} // namespace
