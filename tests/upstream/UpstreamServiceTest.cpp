// omvpn-upstream serving its clients: who is admitted, what malformed calls
// do, and what never reaches its log.
#include "tests/upstream/UpstreamFixture.h"

#include "platform/codesign/tests/CodesignFixture.h"

#include <fstream>

namespace upstreamtest {
namespace {

// Runs each test against one live agent whose uploads go to a loopback receiver. SetUp prepares
// the root, the receiver and the settings and then starts the agent; the tests drive it with
// runClient and judge it by three things: the events at the receiver, the agent's log and whether
// its process still runs. Log and receiver both accumulate over a test, so the checks count
// occurrences or look for a marker of their own.
class UpstreamService : public UpstreamFixture {
protected:
    void SetUp() override
    {
        // Skipping ahead of the base SetUp leaves no folders, keys or processes behind for a run
        // that cannot test anything.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the agent's clients are set-group-ID programs, which only root can make";
        UpstreamFixture::SetUp();
        startReceiver();
        // Needs the running receiver, whose port goes into "DPUrl", and comes before startAgent so
        // that the agent finds the address in its settings from the start.
        useReceiver();
        startAgent();
    }
};

TEST_F(UpstreamService, OnlyClientsMeetingTheRequirementAreServed)
{
    const std::string client = OMTEST_CLIENT;
    const OM::Test::SigningKit kit{OMTEST_ANCHOR, OMTEST_SIGNER_CERT, OMTEST_SIGNER_KEY};
    struct Row {
        const char* name;
        // A function, so that a copy is made only when its row runs and a failure in making it is
        // reported under that row's trace.
        std::function<std::string()> program;  // the client to run
        bool served;
    };
    const std::vector<Row> rows = {
        {"signed test client", [&] { return client; }, true},
        {"unsigned copy",
         [&] {
             const std::string copy = m_root.file("unsigned-client");
             // Only the program is copied; the ".sig" file beside the original stays behind, which
             // is what makes this copy unsigned.
             OM::Test::copyFile(client, copy);
             ::chmod(copy.c_str(), 0755);
             return copy;
         },
         false},
        {"changed after signing",
         [&] {
             const std::string copy = m_root.file("changed-client");
             OM::Test::copyFile(client, copy);
             OM::Test::copyFile(client + ".sig", copy + ".sig");
             // The signature copied above belongs to the unchanged bytes. The temporary stream
             // closes at the end of this statement, so the added text is on disk before the client
             // runs.
             std::ofstream(copy, std::ios::app) << "changed";
             ::chmod(copy.c_str(), 0755);
             return copy;
         },
         false},
        {"signed below the minimum version",
         [&] {
             const std::string copy = m_root.file("old-client");
             OM::Test::copyFile(client, copy);
             ::chmod(copy.c_str(), 0755);
             // EXPECT, because ASSERT returns without a value and would not compile in a function
             // that returns a string.
             EXPECT_TRUE(OM::Test::signFile(kit, copy, "com.ombrix.omvpn-testclient", "0.9.0"));
             return copy;
         },
         false},
        {"signed test client after the refusals", [&] { return client; }, true},
    };
    // The log keeps earlier refusals, so each refused row waits for one more: the unsigned copy
    // for 1, the changed one for 2, the old version for 3.
    size_t refusals = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string program = row.program();
        // "optin" leaves at once: a served client's event is at the receiver
        // within moments.
        runClient({action("optin", {{"m", row.name}})}, {}, program);
        if (row.served) {
            EXPECT_TRUE(waitForEvent(row.name)) << agentLog();
        } else {
            ++refusals;
            EXPECT_TRUE(waitForLog("Invalid signature", refusals)) << agentLog();
        }
    }
    // Refused clients' calls never reached the service.
    for (const auto& row : rows)
        EXPECT_EQ(find(events(), row.name) != nullptr, row.served) << row.name;
    // waitForLog accepts more lines than asked for; this exact count of 3 also catches a refusal
    // logged twice or a served client refused.
    EXPECT_EQ(countOf(agentLog(), "-[AnalyticsServiceDelegate listener:shouldAcceptNewConnection:]: Invalid signature"),
              refusals);
    EXPECT_EQ(m_agent->waitExit(0ms), -1) << "still serving";
}

TEST_F(UpstreamService, MalformedCallsGetErrorsAndTheAgentGoesOn)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        // Looked for as a part of the output. A one-way call prints "sent" even when the agent
        // refuses it, so those rows need the log line as proof.
        std::string clientLine;  // what the client prints
        std::string logged;      // what the agent logs ("" nothing asked)
    };
    const std::vector<Row> rows = {
        {"wrong argument types", call("trackCrashEvent:stacktrace:", {1, true}), "{\"sent\":\"trackCrashEvent:stacktrace:\"}",
         "refusing trackCrashEvent:stacktrace:"},
        {"too few arguments", call("trackLaunchEvent:appDataVersion:appData:", {true}),
         "{\"sent\":\"trackLaunchEvent:appDataVersion:appData:\"}", "refusing trackLaunchEvent:appDataVersion:appData:"},
        {"error data that is no dictionary",
         call("trackApplicationActionEvent:context:appDataVersion:appData:errorData:", {"optin", nullptr, "", nullptr, "x"}),
         "{\"sent\":", "refusing trackApplicationActionEvent:context:appDataVersion:appData:errorData:"},
        {"unknown selector", {"--call-with-reply", "deleteEverything:", "[]"}, "\"error\":\"unknown selector\"", ""},
        {"one-way call sent with a reply", {"--call-with-reply", "trackCrashEvent:stacktrace:", "[\"a\",\"b\"]"},
         "\"error\":\"method has no reply\"", ""},
        {"oversized frame", {"--oversized-frame"}, "{\"oversized\":\"closed\"}", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Passed as extra arguments with no regular calls, so the client's command line holds just
        // this row's input.
        std::vector<std::string> extra{"--unchecked"};
        extra.insert(extra.end(), row.args.begin(), row.args.end());
        const std::string out = runClient({}, extra);
        EXPECT_NE(out.find(row.clientLine), std::string::npos) << out;
        if (!row.logged.empty()) {
            // One occurrence is enough although the log accumulates, since each row that expects a
            // line names a different selector.
            EXPECT_TRUE(waitForLog(row.logged)) << agentLog();
        }
        EXPECT_EQ(m_agent->waitExit(0ms), -1) << "the agent must survive";
    }
    // Nothing of the above became an event; a proper call still does.
    runClient({action("optin", {{"m", "after"}})});
    ASSERT_TRUE(waitForEvent("after")) << agentLog();
    // The proper event was sent last, so a malformed call that had become an event would make this
    // more than 1.
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(UpstreamService, EventContentsNeverReachTheLog)
{
    // Changed while the agent is already running, unlike the settings written in SetUp.
    setSetting("ImproveServiceEnabled", "boolean", true);
    // Every value that must stay out of the log contains "secret", so a single search covers them
    // all; the ids "optin" and "view-1" do not, as they may be logged.
    const nlohmann::json errorData = {{"code", "E-secret-code"},     {"category", "secret-category"},
                                      {"message", "secret-message"}, {"stacktrace", "secret-stack"},
                                      {"reason", "secret-reason"},   {"context", {{"k", "secret-error-context"}}}};
    const nlohmann::json appData = {{"k", "secret-app-data"}};
    runClient({launch("secret-version-1", appData),
               interaction("view-1", {{"m", "secret-view-context"}}),
               action("optin", {{"m", "secret-action-context"}}, errorData, "secret-version-2", appData),
               crash("secret-crash-message", "secret-crash-stack")});
    // Processed and sent: everything is at the receiver.
    ASSERT_TRUE(waitForEvent("secret-action-context")) << agentLog();
    // Crashes have no context, so find matches this marker against the package message instead.
    ASSERT_TRUE(waitForEvent("secret-crash-message")) << agentLog();
    ASSERT_TRUE(waitForEvent("secret-view-context")) << agentLog();
    // The framework's own lines come once an upload has returned.
    EXPECT_TRUE(waitForLog(": uploaded ")) << agentLog();
    const std::string log = agentLog();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    // Ids and sizes are there, at the most detailed levels.
    EXPECT_NE(log.find("trackApplicationAction: action optin, context "), std::string::npos) << log;
    EXPECT_NE(log.find("trackUserInteraction: view view-1, context "), std::string::npos) << log;
    // The sizes are those of the strings sent: "secret-crash-message" has 20 characters and
    // "secret-crash-stack" 18, one byte each.
    EXPECT_NE(log.find("trackCrash: crash, message 20 bytes, stack trace 18 bytes"), std::string::npos) << log;
}

} // namespace
} // namespace upstreamtest
