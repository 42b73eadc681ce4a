// The controller's analytics events through its sender, its worker thread
// and the analytics client, as a recording stand-in of the upstream service
// receives them: the consent gate, the error throttle and cut, the app
// data, the alive event and the tenant change.
#include "gui/controller/tests/ControllerFixture.h"

#include "tests/support/RecordingAnalyticsService.h"

#include <algorithm>
#include <thread>

namespace controllertest {
namespace {

// Runs a real controller against a recorded upstream service and checks which calls arrive there
// and with what arguments. Each test seeds settings, starts the controller on a clock it can move,
// raises window signals or calls the controller directly, then waits for a total number of calls
// and picks out those it wants by selector and id. Start-up itself sends two calls, so the tests
// count from there. The selector's parts give the argument positions: for an action the name is 0,
// the context 1, the app data 3 and the error data 4.
constexpr char kAction[] = "trackApplicationActionEvent:context:appDataVersion:appData:errorData:";
constexpr char kView[] = "trackUserInteractionOfType:viewId:context:appDataVersion:appData:errorData:";
constexpr char kLaunch[] = "trackLaunchEvent:appDataVersion:appData:";

// Keeps the recording service and a movable clock beside the controller. Settings must be seeded
// before startWithClock(), since start() writes them to the store; later changes go through
// rewriteSetting().
class AnalyticsEventsTest : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(useAnalyticsBuild());
        m_service = std::make_unique<testsupport::RecordingAnalyticsService>(kAnalyticsService);
        ASSERT_TRUE(m_service->ok()) << m_service->error();
        // seed() only fills m_settings; the store is written by start(), so this value is in place
        // for every test of the class.
        seed("DPUrl", "string", "https://dp.test");
    }
    void TearDown() override
    {
        // The base class destroys the controller first, so the service is still there for whatever
        // the controller sends while it goes down.
        ControllerFixture::TearDown();
        m_service.reset();
    }
    // Does what startBound() does, but sets the clock between start() and init(), so that whatever
    // init() times already uses the test's clock.
    void startWithClock()
    {
        ASSERT_NO_FATAL_FAILURE(start());
        m_gui->setClock([this] { return m_now.load(); });
        ASSERT_TRUE(m_gui->init(false)) << m_log.text();
        m_gui->setWindow(nullptr, window(), false, &m_activation);
    }
    // Waits until `count` calls arrived, then a moment more so that a call
    // that should not come has had its chance.
    std::vector<testsupport::RecordingAnalyticsService::Call> received(size_t count)
    {
        // The count is a total since the service was created, not the number of new calls. A
        // timeout is recorded as a failure but does not end the test; the caller gets what has
        // arrived.
        EXPECT_TRUE(eventually([&] { return m_service->calls().size() >= count; }, 30s))
            << m_service->calls().size() << "\n" << m_log.text();
        settle(500ms);
        return m_service->calls();
    }
    // Calls of `selector` whose first id argument (action or view) is `id`.
    static std::vector<nlohmann::json> argsOf(const std::vector<testsupport::RecordingAnalyticsService::Call>& calls,
                                              const std::string& selector, const std::string& id)
    {
        std::vector<nlohmann::json> out;
        for (const auto& call : calls) {
            if (call.selector != selector)
                continue;
            // A view call has the interaction type first and the view id second, while an action
            // call starts with its name. For a launch the id is ignored and each launch call
            // matches.
            const nlohmann::json& first = selector == kView ? call.args[1] : call.args[0];
            if (selector == kLaunch || first == id)
                out.push_back(call.args);
        }
        return out;
    }
    // Changes a setting while the controller runs. The whole of m_settings is written again, so
    // earlier seeds survive, and the rename puts the new store in place in one step: a reader
    // finds the old content or the new, not half a file.
    void rewriteSetting(const std::string& key, const std::string& type, const nlohmann::json& value)
    {
        seed(key, type, value);
        const std::string store = OM::Preferences::domainPath(kDomain, OM::PrefScope::AnyUser);
        ASSERT_TRUE(testsupport::writeFile(store + ".new", m_settings.dump()));
        ::chmod((store + ".new").c_str(), 0644);
        ASSERT_EQ(::rename((store + ".new").c_str(), store.c_str()), 0);
    }

    // Milliseconds, while the seeded times are in seconds. Atomic, so that the clock can be read
    // from another thread while the test moves it.
    std::atomic<qint64> m_now{kClockStartMs};
    std::unique_ptr<testsupport::RecordingAnalyticsService> m_service;
};

TEST_F(AnalyticsEventsTest, WithoutConsentOnlyTheAlwaysSentEventsGoOut)
{
    seed("ImproveServiceEnabled", "boolean", false);
    // 43200 s is exactly twelve hours, so the alive event is due at once.
    seed("PulseEventSentTime", "integer", static_cast<int>(kClockStartS - 43200));
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // The binding sent the launch and, the first time, the "optout" view.
    m_root->raise("onViewActivated(QString,bool)", {QStringLiteral("settings"), true});
    m_root->raise("onApplicationActionInUI(QString)", {QStringLiteral("login:done")});
    m_root->raise("onApplicationActionInUI(QString)", {QStringLiteral("connectClicked")});
    m_gui->sendErrorMessageToAnalytics(OM::LogError, "update check failed");
    m_gui->sendPulseEventToAnalyticsIfNeeded();
    // Launch, "optout", "login:done", the error and the alive event make five. "settings" and
    // "connectClicked" are held back, and the pause in received() would let them show up if they
    // were not.
    const auto calls = received(5);
    EXPECT_EQ(calls.size(), 5u);
    EXPECT_EQ(argsOf(calls, kLaunch, "").size(), 1u);
    EXPECT_EQ(argsOf(calls, kView, "optout").size(), 1u);
    EXPECT_TRUE(argsOf(calls, kView, "settings").empty());
    EXPECT_TRUE(argsOf(calls, kAction, "connectClicked").empty());
    ASSERT_EQ(argsOf(calls, kAction, "login:done").size(), 1u);
    const auto errors = argsOf(calls, kAction, "ErrorLogged");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][4], (nlohmann::json{{"reason", "Generic"},
                                            {"code", "Log"},
                                            {"category", "log"},
                                            {"message", "update check failed"},
                                            {"stacktrace", ""},
                                            {"context", nlohmann::json::object()}}));
    const auto alive = argsOf(calls, kAction, "event:alive");
    ASSERT_EQ(alive.size(), 1u);
    EXPECT_EQ(alive[0][1], (nlohmann::json{{"analytics_enabled", false}}));
    // Without consent every event carries empty app data, as "velclient".
    for (const auto& call : calls) {
        // App data is the last argument of a launch call (index 2 of 3) and the last but one of
        // the others, where the error data follows it (index 3 of 5 for an action, 4 of 6 for a
        // view).
        EXPECT_EQ(call.args[call.args.size() - (call.selector == kLaunch ? 1 : 2)], nlohmann::json::object())
            << call.selector;
    }
    // The alive event asks the engine to store when it went.
    EXPECT_TRUE(eventually([&] {
        const auto all = m_requests.all();
        return std::any_of(all.begin(), all.end(), [](const std::string& r) {
            return r.find("\"pulse_sent_ts\"") != std::string::npos
                   && r.find(std::to_string(kClockStartS)) != std::string::npos;
        });
    }));
}

TEST_F(AnalyticsEventsTest, AliveEventGoesOutTwelveHoursAfterTheLastOne)
{
    // One second short of twelve hours; the step of 1000 ms below makes it 43200 s, the first
    // moment the event may go out.
    seed("PulseEventSentTime", "integer", static_cast<int>(kClockStartS - 43199));
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    const size_t atStart = received(2).size(); // launch and "optout"
    m_gui->sendPulseEventToAnalyticsIfNeeded();
    settle(300ms);
    EXPECT_TRUE(argsOf(m_service->calls(), kAction, "event:alive").empty());
    m_now += 1000;
    m_gui->sendPulseEventToAnalyticsIfNeeded();
    EXPECT_EQ(argsOf(received(atStart + 1), kAction, "event:alive").size(), 1u);
}

TEST_F(AnalyticsEventsTest, RepeatedErrorsAreThrottledAndLongOnesCut)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    const size_t atStart = received(2).size();
    // The updater logs from its own thread.
    auto fromUpdaterThread = [&](int level, const std::string& line) {
        // The test's thread is also the GUI thread and is blocked in join(), so the call must
        // return without waiting for it. The pause afterwards runs what the call queued before the
        // test moves the clock on.
        std::thread updater([&] { m_gui->sendErrorMessageToAnalytics(level, line); });
        updater.join();
        settle(50ms);
    };
    fromUpdaterThread(OM::LogError, "disk full");
    // The same text is held back at 299 s and goes out again at 300 s, after the further second
    // below. With the first line and the long one that makes three reports; the warning adds none.
    m_now += 299 * 1000;
    fromUpdaterThread(OM::LogError, "disk full");
    fromUpdaterThread(OM::LogWarning, "only a warning");
    m_now += 1000;
    fromUpdaterThread(OM::LogFatal, "disk full");
    fromUpdaterThread(OM::LogError, std::string(800, 'x'));
    const auto errors = argsOf(received(atStart + 3), kAction, "ErrorLogged");
    ASSERT_EQ(errors.size(), 3u);
    std::vector<std::string> messages;
    for (const auto& e : errors)
        messages.push_back(e[4]["message"]);
    // Sorted so that the comparison does not depend on the order of arrival.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"disk full", "disk full", std::string(500, 'x')}));
}

TEST_F(AnalyticsEventsTest, AppDataDescribesTheProtectionWithConsent)
{
    seed("ImproveServiceEnabled", "boolean", true);
    seed("LaunchTaveloWhenSystemStarts", "boolean", false);
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // Reported in whole kilobytes, rounded down: 1999 bytes appear as 1 in traffic_kb below. The
    // pause lets the new count take effect before the action collects its app data.
    m_gui->onVpnByteCountChange(1999);
    settle(100ms);
    m_root->raise("onApplicationActionInUIWithParamsForGivenContext(QString,QString,QVariant)",
                  {QStringLiteral("siteSelected"), QStringLiteral("site"),
                   QVariantMap{{QStringLiteral("id"), QStringLiteral("se-sto")}}});
    const auto calls = argsOf(received(3), kAction, "siteSelected");
    ASSERT_EQ(calls.size(), 1u);
    // The second parameter of the signal names the context and the map becomes its content, hence
    // the nesting.
    EXPECT_EQ(calls[0][1], (nlohmann::json{{"site", {{"id", "se-sto"}}}}));
    EXPECT_EQ(calls[0][2], "velclient");
    const nlohmann::json& appData = calls[0][3];
    EXPECT_EQ(appData["protection"], "off");
    EXPECT_EQ(appData["feature"]["state"],
              (nlohmann::json{{"harmful", "0"}, {"sitechoice", "automatic"}, {"traffic_kb", 1}, {"tracking", "0"}}));
    EXPECT_EQ(appData["feature"]["launch_at_startup"], false);
    EXPECT_FALSE(appData["feature"].contains("protocol")) << "no protocol known";
    EXPECT_FALSE(appData["feature"].contains("excluded_apps"));
}

TEST_F(AnalyticsEventsTest, EventTheClientDropsIsReportedAsAnError)
{
    seed("ImproveServiceEnabled", "boolean", true);
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // Telemetry data that is no JSON object cannot travel as a context.
    emit m_gui->sdkTelemetryEventReceived(QStringLiteral("probe"), QStringLiteral("[1,2]"));
    EXPECT_TRUE(m_log.waitFor("Data Pipeline (HyxDp_TrackApplicationAction) returned error 2: HyxDpError_InvalidParameter",
                              10s))
        << m_log.text();
    emit m_gui->sdkTelemetryEventReceived(QStringLiteral("probe"), QStringLiteral("{\"n\":1}"));
    const auto calls = argsOf(received(3), kAction, "probe");
    // One call and not two: the event with the array did not reach the service, and dropping it
    // did not stop the next one.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], (nlohmann::json{{"n", 1}}));
}

TEST_F(AnalyticsEventsTest, TenantChangeReopensThePipelineOnce)
{
    seed("OperatorID", "string", "op-1");
    seed("ImproveServiceEnabled", "boolean", true);
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // Lets the two start-up calls go out under op-1 before the tenant changes.
    received(2);
    ASSERT_NO_FATAL_FAILURE(rewriteSetting("OperatorID", "string", "op-2"));
    m_gui->sendPulseEventToAnalyticsIfNeeded(); // flushed at once
    emit m_gui->sdkTelemetryEventReceived(QStringLiteral("optin"), QString());
    received(4);
    // Two events follow the change, but the pipeline is reopened for the first of them only, so
    // each line is logged once.
    EXPECT_EQ(m_log.count("Tenant ID changed from:op-1 to:op-2"), 1u) << m_log.text();
    EXPECT_EQ(m_log.count("Using tenant id:op-2"), 1u);
}

// The engine records a failed client authentication in two settings; the
// GUI reports it once shortly after start and then once a day.
TEST_F(AnalyticsEventsTest, RecordedAuthenticationFailureIsReportedWithinItsWindow)
{
    struct Row {
        const char* name;
        qint64 failedSecondsAgo;
        const char* data;
        bool freshController; // the first check after start
        bool reported;
    };
    // The first check after start looks back 300 s and later ones 7200 s, with a row on either
    // side of each limit. The order matters: the daily rows use the controller started by the
    // second row, whose first check is already done. A failure time equal to the current time does
    // not count as past.
    const Row rows[] = {
        {"first check, 301 s ago", 301, "auth-301", true, false},
        {"first check, 299 s ago", 299, "auth-299", true, true},
        {"daily check, 7199 s ago", 7199, "auth-7199", false, true},
        {"daily check, 7201 s ago", 7201, "auth-7201", false, false},
        {"daily check, no data", 10, "", false, false},
        {"daily check, not in the past", 0, "auth-now", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.freshController) {
            // Replaces controller and service by hand within one test, as only a new controller
            // makes a first check. m_settings outlives this, so both values are seeded anew.
            ASSERT_NO_FATAL_FAILURE(TearDown());
            ASSERT_NO_FATAL_FAILURE(SetUp());
            seed("ClientAuthFailureTime", "integer64", kClockStartS - row.failedSecondsAgo);
            seed("ClientAuthFailureData", "string", row.data);
            ASSERT_NO_FATAL_FAILURE(startWithClock());
        } else {
            ASSERT_NO_FATAL_FAILURE(rewriteSetting("ClientAuthFailureTime", "integer64", kClockStartS - row.failedSecondsAgo));
            ASSERT_NO_FATAL_FAILURE(rewriteSetting("ClientAuthFailureData", "string", row.data));
        }
        // The baseline for this row. After a fresh start it is the two start-up calls; in later
        // rows it also includes reports of the rows before.
        const size_t before = received(2).size();
        m_gui->reportIpcAuthFailureIfNeeded();
        const auto calls = row.reported ? received(before + 1) : received(before);
        const auto errors = argsOf(calls, kAction, "ErrorLogged");
        // The errors of earlier rows on the same service are still in the list, so each reported
        // row has data of its own to be recognised by.
        const bool found = std::any_of(errors.begin(), errors.end(), [&](const nlohmann::json& e) {
            return e[4]["message"] == row.data;
        });
        EXPECT_EQ(found, row.reported);
        EXPECT_EQ(calls.size(), before + (row.reported ? 1 : 0));
    }
}

} // namespace
} // namespace controllertest
