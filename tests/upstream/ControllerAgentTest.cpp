// The GUI controller's analytics events through the real per-user agent
// (omvpn-upstream) to the mock backend's receiver, whose python3 takes each
// upload as a JSON batch: this signed test program is the agent's client, the
// agent's customization variant shares the controller's settings domain, so
// both follow the same consent setting. The controller runs in this process
// so that its injected clock drives the error throttle and the alive event's
// twelve hours; the process holds the product's group, which is all the
// agent, as another program of this user, can know of it (the product's own
// programs get it by running set-group-ID).
#include "gui/controller/tests/ControllerFixture.h"
#include "platform/paths/OmPaths.h"
#include "tests/support/ClientGroup.h"
#include "tests/upstream/UpstreamFixture.h"

#include <algorithm>
#include <cstdlib>

namespace upstreamtest {
namespace {

using controllertest::kClockStartMs;
using controllertest::kClockStartS;
using json = nlohmann::json;

std::string envOf(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

class ControllerAgentTest : public controllertest::ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (::geteuid() != 0)
            GTEST_SKIP() << "taking the product's group needs root";
        ASSERT_NO_FATAL_FAILURE(useAnalyticsBuild());
        const std::string root = envOf("OMVPN_ROOT");
        ASSERT_FALSE(root.empty());
        std::filesystem::create_directories(root + "/etc");
        ASSERT_TRUE(testsupport::writeFile(root + "/etc/group",
                                           "root:x:0:\n" + testsupport::clientGroupLine(OMTEST_CONTROLLER_CONFIG)));
        // Real and effective: the programs this process starts (the agent
        // among them) start as ordinary programs, with their environment.
        m_savedGid = ::getgid();
        ASSERT_EQ(::setresgid(testsupport::kTestClientGid, testsupport::kTestClientGid, testsupport::kTestClientGid), 0);
        ASSERT_TRUE(provisioningtest::MockBackend::makePki(m_prefix.file("pki")));
        ASSERT_TRUE(writeFrameworkConfig(root, m_prefix.file("pki/ca.pem")));
        m_receiver = std::make_unique<provisioningtest::MockBackend>(std::vector<std::string>{"--no-client-cert"},
                                                                     m_prefix.file("pki"));
        ASSERT_TRUE(m_receiver->running());
        seed("DPUrl", "string", "127.0.0.1:" + std::to_string(m_receiver->port()));
    }
    void TearDown() override
    {
        ControllerFixture::TearDown();
        m_agent.reset();
        m_receiver.reset();
        if (m_savedGid != static_cast<gid_t>(-1) && ::setresgid(m_savedGid, m_savedGid, m_savedGid) != 0)
            ADD_FAILURE() << "cannot give the product's group back";
    }

    // The agent, in the controller's root prefix and run folder, and the
    // controller with the injected clock, bound to its window.
    void startWithClock()
    {
        ASSERT_NO_FATAL_FAILURE(start()); // writes the settings both read
        const std::string socket = OmPaths::userServiceSocket(kAnalyticsService);
        ASSERT_FALSE(socket.empty());
        ::unlink(socket.c_str());
        const std::map<std::string, std::string> env{{"OMVPN_ROOT", envOf("OMVPN_ROOT")},
                                                     {"XDG_RUNTIME_DIR", envOf("XDG_RUNTIME_DIR")},
                                                     {"XDG_CONFIG_HOME", envOf("XDG_CONFIG_HOME")},
                                                     {"XDG_DATA_HOME", m_prefix.file("data")},
                                                     {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                                                     {"LD_LIBRARY_PATH", OMTEST_CONTROLLER_VARIANT},
                                                     {"LANG", "C"}};
        m_agent = std::make_unique<Child>(std::vector<std::string>{OMTEST_UPSTREAM}, env, m_prefix.file("agent.out"));
        ASSERT_TRUE(eventually([&] { struct stat s; return ::stat(socket.c_str(), &s) == 0; }, 20s))
            << m_agent->output();
        m_gui->setClock([this] { return m_now.load(); });
        ASSERT_TRUE(m_gui->init(false)) << m_log.text();
        m_gui->setWindow(nullptr, window(), false, &m_activation);
    }

    std::vector<json> events() const { return receivedEvents(*m_receiver); }
    // The events whose action or view id is `id`.
    static std::vector<json> withId(const std::vector<json>& events, const std::string& id)
    {
        std::vector<json> found;
        for (const json& e : events) {
            const json& inner = e["event"];
            if (inner.value("actionId", "") == id || inner.value("viewId", "") == id)
                found.push_back(e);
        }
        return found;
    }
    // Waits until `count` events with `id` arrived, then a moment more so
    // that an event that should not come has had its chance to be flushed.
    std::vector<json> waitFor(const std::string& id, size_t count = 1)
    {
        EXPECT_TRUE(eventually([&] { return withId(events(), id).size() >= count; }, 30s))
            << id << "\n" << json(events()).dump() << "\n" << (m_agent ? m_agent->output() : "") << m_log.text();
        settle(500ms);
        return events();
    }
    // Sends an error report (always sent, and flushed at once with all the
    // agent holds) and waits until it arrived: everything the controller's
    // worker took before it has been handled by then.
    std::vector<json> sendAndWaitForError(const std::string& message)
    {
        m_gui->sendErrorMessageToAnalytics(OM::LogError, message);
        EXPECT_TRUE(eventually([&] { return errorCount(events(), message) > 0; }, 30s))
            << message << "\n" << json(events()).dump() << "\n" << (m_agent ? m_agent->output() : "") << m_log.text();
        return events();
    }
    static size_t errorCount(const std::vector<json>& events, const std::string& message)
    {
        const auto messages = errorMessages(events);
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
    }
    static std::vector<std::string> errorMessages(const std::vector<json>& events)
    {
        std::vector<std::string> messages;
        for (const json& e : withId(events, "ErrorLogged"))
            messages.push_back(e["event"]["package"].value("message", ""));
        std::sort(messages.begin(), messages.end());
        return messages;
    }

    std::atomic<qint64> m_now{kClockStartMs};
    std::unique_ptr<provisioningtest::MockBackend> m_receiver;
    std::unique_ptr<Child> m_agent;
    gid_t m_savedGid = static_cast<gid_t>(-1);
};

TEST_F(ControllerAgentTest, WithoutConsentOnlyTheAlwaysSentEventsReachTheReceiver)
{
    seed("ImproveServiceEnabled", "boolean", false);
    seed("PulseEventSentTime", "integer", static_cast<int>(kClockStartS - 43200));
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    m_root->raise("onViewActivated(QString,bool)", {QStringLiteral("settings"), true});
    m_root->raise("onApplicationActionInUI(QString)", {QStringLiteral("connectClicked")});
    settle(200ms); // the window's events go through the event loop; the rest does not
    m_gui->sendErrorMessageToAnalytics(OM::LogError, "update check failed");
    m_gui->sendPulseEventToAnalyticsIfNeeded();
    waitFor("event:alive");
    const auto all = waitFor("optout");

    ASSERT_EQ(withId(all, "optout").size(), 1u) << json(all).dump();
    EXPECT_TRUE(withId(all, "settings").empty());
    EXPECT_TRUE(withId(all, "connectClicked").empty());
    EXPECT_EQ(errorMessages(all), std::vector<std::string>{"update check failed"});
    const auto error = withId(all, "ErrorLogged");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0]["event"]["package"],
              (json{{"reason", "Generic"}, {"code", "Log"}, {"category", "log"},
                    {"message", "update check failed"}, {"stacktrace", ""}, {"context", json::object()}}));
    const auto alive = withId(all, "event:alive");
    ASSERT_EQ(alive.size(), 1u);
    EXPECT_EQ(alive[0]["event"]["context"], (json{{"analytics_enabled", false}}));
    for (const json& e : all) {
        EXPECT_EQ(e["consent"], false) << e.dump();
        // Without consent the controller sends empty app data.
        if (e.contains("appData")) {
            EXPECT_EQ(e["appData"]["data"], json::object()) << e.dump();
        }
    }
}

TEST_F(ControllerAgentTest, WithConsentViewsAndActionsReachTheReceiverWithTheAppData)
{
    seed("ImproveServiceEnabled", "boolean", true);
    seed("LaunchTaveloWhenSystemStarts", "boolean", false);
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    m_gui->onVpnByteCountChange(1999);
    settle(100ms); // the count reaches the controller through its event loop
    m_root->raise("onViewActivated(QString,bool)", {QStringLiteral("settings"), true});
    m_root->raise("onApplicationActionInUI(QString)", {QStringLiteral("login:done")});
    m_root->raise("onApplicationActionInUIWithParamsForGivenContext(QString,QString,QVariant)",
                  {QStringLiteral("siteSelected"), QStringLiteral("site"),
                   QVariantMap{{QStringLiteral("id"), QStringLiteral("se-sto")}}});
    // An always-sent action flushes what the agent holds. Each event travels
    // to the agent on a connection of its own, so the agent may take a later
    // one first: a flush can overtake any of the three events before it. It
    // is repeated until all three are through.
    const bool through = testsupport::waitUntil(
        [&] {
            emit m_gui->sdkTelemetryEventReceived(QStringLiteral("optin"), QString());
            QApplication::processEvents();
            const auto all = events();
            return !withId(all, "settings").empty() && !withId(all, "siteSelected").empty()
                && !withId(all, "login:done").empty();
        },
        30s, 300ms);
    EXPECT_TRUE(through) << json(events()).dump() << m_log.text();
    settle(500ms);
    const auto all = events();

    EXPECT_EQ(withId(all, "settings").size(), 1u) << json(all).dump();
    EXPECT_EQ(withId(all, "login:done").size(), 1u);
    const auto site = withId(all, "siteSelected");
    ASSERT_EQ(site.size(), 1u) << json(all).dump();
    EXPECT_EQ(site[0]["event"]["context"], (json{{"site", {{"id", "se-sto"}}}}));
    EXPECT_EQ(site[0]["consent"], true);
    const json& appData = site[0]["appData"]["data"];
    EXPECT_EQ(appData["protection"], "off") << site[0].dump();
    EXPECT_EQ(appData["feature"]["state"],
              (json{{"harmful", "0"}, {"sitechoice", "automatic"}, {"traffic_kb", 1}, {"tracking", "0"}}));
    EXPECT_EQ(appData["feature"]["launch_at_startup"], false);
    EXPECT_FALSE(appData["feature"].contains("protocol")) << "no protocol known";
}

// The consent switch, clicked as the window clicks it (the other value of
// what it shows), while the engine stores each change and says so: switched
// off and on again while the controller runs, the receiver gets "optout" and
// then "optin", and the switch shows the stored value after each.
TEST_F(ControllerAgentTest, ConsentSwitchedOffAndOnAgainWhileRunning)
{
    seed("ImproveServiceEnabled", "boolean", true);
    // The consent of the first start was reported already.
    seed("ImproveServiceOptInOutStatusSentOnce", "boolean", true);
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // The engine's part: it stores the setting and tells its clients to
    // read their settings again (on the SDK's thread, as the SDK hands over
    // the engine's pushes).
    m_requests.answerWith([this](const std::string& request) {
        for (const bool value : {false, true})
            if (request.find(std::string("\"improve_service\":{\"improve\":") + (value ? "true" : "false"))
                != std::string::npos) {
                rewriteSetting("ImproveServiceEnabled", "boolean", value);
                const std::string push = R"({"settings":true})";
                OmVpnSDK::OmVpnIpcData data(OmVpnSDK::OmVpnIpcData::PrivateUiResponse);
                data.setData(reinterpret_cast<const uint8_t*>(push.data()), push.size());
                IPCManagerGui::instance().onPrivateSdkMessage(&data);
            }
        return controllertest::CapturedRequests::Answer{};
    });
    ASSERT_TRUE(rootProperty("pImproveServiceEnabled").toBool());
    auto click = [&] {
        m_root->raise("improveServiceEnabledClicked(bool)", {!rootProperty("pImproveServiceEnabled").toBool()});
    };
    click();
    EXPECT_TRUE(eventually([&] { return !rootProperty("pImproveServiceEnabled").toBool(); }, 10s)) << m_log.text();
    waitFor("optout");
    click();
    EXPECT_TRUE(eventually([&] { return rootProperty("pImproveServiceEnabled").toBool(); }, 10s)) << m_log.text();
    const auto all = waitFor("optin");
    std::vector<std::string> consentEvents;
    for (const json& e : all) {
        const std::string id = e["event"].value("viewId", "");
        if (id == "optin" || id == "optout")
            consentEvents.push_back(id);
    }
    EXPECT_EQ(consentEvents, (std::vector<std::string>{"optout", "optin"})) << json(all).dump();
}

TEST_F(ControllerAgentTest, RepeatedErrorsAreThrottledAndLongOnesCutOnTheirWayToTheReceiver)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // The controller's worker reads the clock as it takes each report, so
    // the clock moves only once the reports before have arrived.
    sendAndWaitForError("disk full");
    m_now += 299 * 1000;
    m_gui->sendErrorMessageToAnalytics(OM::LogError, "disk full");
    m_gui->sendErrorMessageToAnalytics(OM::LogWarning, "only a warning");
    sendAndWaitForError("marker");
    m_now += 1000;
    m_gui->sendErrorMessageToAnalytics(OM::LogFatal, "disk full");
    m_gui->sendErrorMessageToAnalytics(OM::LogError, std::string(800, 'x'));
    const auto all = sendAndWaitForError("last");
    settle(500ms); // a report that should not come has had its chance
    EXPECT_EQ(errorMessages(events()),
              (std::vector<std::string>{"disk full", "disk full", "last", "marker", std::string(500, 'x')}));
}

TEST_F(ControllerAgentTest, AliveEventReachesTheReceiverTwelveHoursAfterTheLastOne)
{
    seed("PulseEventSentTime", "integer", static_cast<int>(kClockStartS - 43199));
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    m_gui->sendPulseEventToAnalyticsIfNeeded();
    // Whatever the controller handed over by now is at the receiver with it.
    EXPECT_TRUE(withId(sendAndWaitForError("after 43199 s"), "event:alive").empty());
    m_now += 1000;
    m_gui->sendPulseEventToAnalyticsIfNeeded();
    const auto all = waitFor("event:alive");
    EXPECT_EQ(withId(all, "event:alive").size(), 1u) << json(all).dump();
}

TEST_F(ControllerAgentTest, TenantChangeReachesTheReceiverAfterOneReopen)
{
    seed("OperatorID", "string", "op-1");
    seed("ImproveServiceEnabled", "boolean", true);
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    sendAndWaitForError("before");
    ASSERT_NO_FATAL_FAILURE(rewriteSetting("OperatorID", "string", "op-2"));
    m_gui->sendPulseEventToAnalyticsIfNeeded(); // sends what the controller holds
    const auto all = sendAndWaitForError("after");
    std::map<std::string, json> tenantOf;
    for (const json& e : withId(all, "ErrorLogged"))
        tenantOf[e["event"]["package"].value("message", "")] = e["tenantId"];
    EXPECT_EQ(tenantOf["before"], "op-1") << json(all).dump();
    EXPECT_EQ(tenantOf["after"], "op-2");
    EXPECT_EQ(m_log.count("Tenant ID changed from:op-1 to:op-2"), 1u) << m_log.text();
}

} // namespace
} // namespace upstreamtest
