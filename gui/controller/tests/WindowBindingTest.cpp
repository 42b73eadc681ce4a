// The controller bound to a window made from the window contract: the
// contract's signals reach their slots, the start-up flags, the window's
// activity, the connection status with its notifications and traffic text,
// and the engine's pushes with the error queue.
#include "gui/controller/tests/ControllerFixture.h"

#include "gui/shell/WindowHelpers.h"
#include "gui/support/VELPlatformHelpers.h"

#include <QLocale>
#include <QWindow>

#include <unistd.h>

namespace controllertest {
namespace {

// The list outlives a single call because a Qt message handler is a plain function without
// captures: the handler below appends here and the test reads the same list back. A test clears it
// before installing the handler, so that only its own messages count.
QStringList& qtWarnings()
{
    static QStringList warnings;
    return warnings;
}

// Keeps warnings, critical and fatal messages and drops debug and info ones. Failed string-based
// connects are reported by Qt as warnings, so they end up here.
void recordQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        qtWarnings() << message;
}

// Builds the list form that firstArguments returns, so a whole sequence of status names can be
// compared in one expectation. The order counts, and the values are taken as Latin-1.
QVariantList texts(std::initializer_list<const char*> values)
{
    QVariantList list;
    for (const char* value : values)
        list << QString::fromLatin1(value);
    return list;
}

class WindowBinding : public ControllerFixture {
protected:
    // One push as the SDK hands it to the channel on its event thread.
    void push(const std::string& json)
    {
        // The push goes through the channel's own entry point with a response object, so the route
        // from the SDK thread to the controller is part of what is tested.
        OmVpnSDK::OmVpnIpcData data(OmVpnSDK::OmVpnIpcData::PrivateUiResponse);
        data.setData(reinterpret_cast<const uint8_t*>(json.data()), json.size());
        // The lambda captures the local data by reference; the join keeps data and the JSON bytes
        // alive until the call has returned. The join only ends the SDK side, so the settle after
        // it leaves time for the handling before a test checks the result.
        std::thread sdkThread([&] { IPCManagerGui::instance().onPrivateSdkMessage(&data); });
        sdkThread.join();
        settle(100ms);
    }
    // Unlike push, this calls the controller directly on the test's own thread. The settle
    // afterwards separates one status from the next, so each one takes effect on its own.
    void status(int value)
    {
        m_gui->onVpnConnectionStatusChange(value);
        settle(100ms);
    }
    // The user id as decimal text, the form that onlyForUserId and the foreground message's userId
    // carry. Taken from the running process, it makes the "this account" pushes match whoever runs
    // the tests.
    const std::string m_uid = std::to_string(::getuid());
};

TEST_F(WindowBinding, EveryContractSignalIsConnectedAndReachesItsSlot)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(m_gui->init(false));
    // Warnings from start and init are dropped and the handler is installed around setWindow
    // alone, so a connect warning found below belongs to the binding. The previous handler is put
    // back before the first expectation, which keeps failure output on its normal way.
    qtWarnings().clear();
    const QtMessageHandler previous = qInstallMessageHandler(&recordQtMessage);
    m_gui->setWindow(nullptr, window(), false, &m_activation);
    qInstallMessageHandler(previous);
    // A string-based connect with a wrong signature still compiles and fails only at run time,
    // with a warning that names QObject::connect. An empty filter result therefore means that no
    // connect failed; the joined list shows the others if one did.
    EXPECT_TRUE(qtWarnings().filter(QStringLiteral("QObject::connect")).isEmpty())
        << qtWarnings().join(QLatin1Char('\n')).toStdString();

    // A connect request without a site queues the "no location" error.
    ASSERT_TRUE(m_root->raise("startVpn(QString)", {QString()}));
    // Raising the signal and finding the error in the log follows one connection through to its
    // effect, which the missing warnings alone would not prove.
    EXPECT_TRUE(m_log.contains("queueError: 109")) << m_log.text();
    // The values the binding writes.
    EXPECT_EQ(rootProperty("pVersion").toString(), QStringLiteral("3.1.0.7"));
    EXPECT_EQ(rootProperty("pAppName").toString(), QStringLiteral("Tavelo"));
    EXPECT_EQ(rootProperty("pCurrentLanguage").toString(), QStringLiteral("en"));
    EXPECT_TRUE(rootProperty("pNotificationsEnabled").toBool());
    EXPECT_TRUE(rootProperty("pLaunchTaveloAtStartupEnabled").toBool());
}

// One environment value and the animation setting expected after binding. A null value is a case
// of its own, different from a text that is not a number.
struct RenderTimeoutRow {
    const char* name;
    const char* value; // null: unset
    bool animationsAllowed;
};

// GoogleTest finds this overload through the row's namespace and prints the name; otherwise it
// would dump the bytes of the struct, pointers included.
void PrintTo(const RenderTimeoutRow& row, std::ostream* out)
{
    *out << row.name;
}

class RenderTimeout : public WindowBinding, public ::testing::WithParamInterface<RenderTimeoutRow> {};

// The limit is inclusive: 99 leaves animations on and 100 turns them off. An unset variable and
// the text "abc" both leave them on.
TEST_P(RenderTimeout, SlowRenderingTurnsAnimationsOffFromOneHundred)
{
    const RenderTimeoutRow& row = GetParam();
    // Held outside the if so that the variable stays set until the test ends; a ScopedEnv inside
    // the branch would be gone before start and setWindow run.
    std::unique_ptr<testsupport::ScopedEnv> variable;
    if (row.value)
        variable = std::make_unique<testsupport::ScopedEnv>("TAVELO_RENDER_TIMEOUT", row.value);
    else
        ::unsetenv("TAVELO_RENDER_TIMEOUT");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(m_gui->init(false));
    // Set to true first, so that a false afterwards can only come from the binding and a true
    // means that the binding left animations allowed.
    window()->setProperty("pAllowedAnimations", true);
    m_gui->setWindow(nullptr, window(), false, &m_activation);
    EXPECT_EQ(rootProperty("pAllowedAnimations").toBool(), row.animationsAllowed);
}

// The lambda turns the row name into the suffix of the test name, so names have to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Values, RenderTimeout,
                         ::testing::Values(RenderTimeoutRow{"unset", nullptr, true}, RenderTimeoutRow{"n99", "99", true},
                                           RenderTimeoutRow{"n100", "100", false}, RenderTimeoutRow{"n250", "250", false},
                                           RenderTimeoutRow{"text", "abc", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowBinding, StartedMinimizedTheWindowClosesAndLeavesTheDock)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(m_gui->init(false));
    // The minimized start is switched on and the window shown before binding, so that both the
    // closing and the later reset of the flag have something to change.
    setMinimizedStartEnabled(true);
    window()->show();
    m_gui->setWindow(nullptr, window(), true, &m_activation);
    // The dock state and the activation are checked directly after setWindow, without waiting,
    // while the closing is allowed to come later.
    EXPECT_FALSE(isAppShownInDock());
    EXPECT_FALSE(m_activation.broughtForward);
    // Closed once the event loop runs.
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(eventually([&] { return !window()->isVisible(); }));
    EXPECT_TRUE(isMinimizedStartEnabled());
    // Shown later: the start is no longer a minimized one.
    window()->show();
    EXPECT_TRUE(eventually([&] { return !isMinimizedStartEnabled(); }));
}

TEST_F(WindowBinding, StartedNormallyTheWindowComesForward)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(m_gui->init(false));
    // Takes the dock icon away first, so that the application showing in the dock below has to be
    // the work of setWindow.
    setApplicationActivationModeWithDockIcon(false);
    m_gui->setWindow(nullptr, window(), false, &m_activation);
    EXPECT_TRUE(m_activation.broughtForward);
    EXPECT_TRUE(isAppShownInDock());
    EXPECT_TRUE(window()->isVisible());
}

// Works with differences: the counts are taken once the first activation is over, and each later
// step is compared with them. A refresh belongs to the change from inactive to active, not to the
// signal itself.
TEST_F(WindowBinding, ActivationRefreshesOnceAndSkipsStatisticsWhileConnecting)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    ASSERT_TRUE(eventually([&] { return window()->isActive(); })) << "the window did not get the focus";
    // pTimersAllowed follows the window's activity, so it serves as the sign that the controller
    // has handled the change. Waiting for the focus alone could take the counts too early.
    ASSERT_TRUE(eventually([&] { return rootProperty("pTimersAllowed").toBool(); }));
    const size_t settings = m_log.count("updateSettings");
    const size_t statistics = m_log.count("updateStatisticsAndCustomization");
    const size_t inactive = m_log.count("Window is active: no");

    // Active again without an inactive phase: nothing is refreshed.
    ASSERT_TRUE(m_root->raise("activeChanged()"));
    EXPECT_EQ(m_log.count("updateSettings"), settings);
    EXPECT_EQ(m_log.count("updateStatisticsAndCustomization"), statistics);

    // A real second window takes the focus, so the first one truly becomes inactive. Raising
    // activeChanged() by hand, as above, leaves the actual state as it was.
    QWindow other;
    other.setGeometry(500, 300, 100, 80);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(eventually([&] { return !rootProperty("pTimersAllowed").toBool(); }));
    EXPECT_EQ(m_log.count("Window is active: no"), inactive + 1) << m_log.text();

    // While connecting the statistics wait.
    status(3);
    window()->requestActivate();
    ASSERT_TRUE(eventually([&] { return rootProperty("pTimersAllowed").toBool(); }));
    // Coming back while connecting refreshes the settings but not the statistics, so the two
    // counts part here.
    EXPECT_EQ(m_log.count("updateSettings"), settings + 1);
    EXPECT_EQ(m_log.count("updateStatisticsAndCustomization"), statistics);

    // The window has to lose the focus again, because only a new activation refreshes. This time
    // the status is 4, connected, when it returns.
    other.requestActivate();
    ASSERT_TRUE(eventually([&] { return !rootProperty("pTimersAllowed").toBool(); }));
    status(4);
    window()->requestActivate();
    ASSERT_TRUE(eventually([&] { return rootProperty("pTimersAllowed").toBool(); }));
    // One more than at the start, over both returns: the one while connecting added nothing and
    // the one while connected added one.
    EXPECT_EQ(m_log.count("updateStatisticsAndCustomization"), statistics + 1);
}

TEST_F(WindowBinding, StatusesReachTheWindowAndNotifyOnlyAfterAKnownOne)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop());
    ASSERT_NO_FATAL_FAILURE(startBound());
    // Drops the calls recorded during binding, so the list below holds only what these five
    // statuses caused.
    m_root->clear();
    for (int value : {3, 4, 4, 2, 7})
        status(value);
    // Five statuses give four calls: 3 is CONNECTING, the first 4 is CONNECTED, the repeated 4 is
    // not passed on, 2 is OFF, and the unknown 7 is shown as OFF too, with a warning in the log.
    EXPECT_EQ(m_root->firstArguments(QStringLiteral("vpnStatusChanged")),
              texts({"CONNECTING", "CONNECTED", "OFF", "OFF"}));
    EXPECT_TRUE(m_log.contains(OM::LogWarning, "setVpnState: Not handled VPN state:7")) << m_log.text();

    // 0 to 3: none; 3 to 4 and 4 to 2: one each, the later one taking the
    // place of the earlier (sent with its id as the one it replaces).
    const auto delivered = desktopJson("Notifications");
    ASSERT_EQ(delivered.size(), 2u) << delivered.dump();
    EXPECT_EQ(delivered[0]["summary"], text("desktop_connection_status_connected"));
    EXPECT_EQ(delivered[0]["body"], text("desktop_connection_message_connected"));
    EXPECT_EQ(delivered[0]["timeout"], 10000);
    EXPECT_EQ(delivered[0]["replaces"], 0);
    EXPECT_EQ(delivered[1]["replaces"], delivered[0]["id"]) << delivered.dump();
    EXPECT_TRUE(delivered[0]["closed"]);
    // A notification can end by being replaced or by an explicit close call. The missing key shows
    // that the second one took over the first one's place without such a call.
    EXPECT_FALSE(delivered[0].contains("closedByCall")) << "replaced, not closed first: " << delivered.dump();
    EXPECT_EQ(delivered[1]["summary"], text("desktop_error_message_title"));
    EXPECT_EQ(delivered[1]["body"], "");
    // The unknown status closes what was shown and shows nothing.
    EXPECT_TRUE(delivered[1]["closed"]);
}

// Connecting again right after connected, without the user asking for it,
// is a connection that dropped: the notification says it was lost and is
// being restored. A connection the user asked for (here, again while
// connected) is announced as connecting, whatever came before.
TEST_F(WindowBinding, ADroppedConnectionIsAnnouncedAsLostAndBeingRestored)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop());
    ASSERT_NO_FATAL_FAILURE(startBound());
    // Reads the deliveries anew on each call, since the list grows while the rows run, and returns
    // the latest one.
    const auto last = [&] {
        const auto delivered = desktopJson("Notifications");
        return delivered.empty() ? nlohmann::json() : delivered.back();
    };
    // title and message are keys that text() turns into the shown wording, so the rows do not
    // depend on the wording itself.
    struct Row {
        const char* name;
        std::function<void()> steps;
        const char* title;
        const char* message;
    };
    // The rows share one controller and build on each other, so their order matters. "switched on"
    // ends at 3, "dropped" goes to 4 and back to 3, "restored" only adds the 4, and "dropped
    // again" needs that 4 as its starting point.
    const std::vector<Row> rows = {
        {"switched on",
         [&] {
             status(1);
             status(3);
         }, "connecting", "desktop_connection_message_connecting"},
        {"dropped",
         [&] {
             status(4);
             status(3);
         },
         "desktop_connection_status_restoring",
         "desktop_connection_message_restoring"},
        {"restored", [&] { status(4); }, "desktop_connection_status_connected", "desktop_connection_message_connected"},
        {"dropped again", [&] { status(3); }, "desktop_connection_status_restoring",
         "desktop_connection_message_restoring"},
        {"asked for while connected",
         [&] {
             status(4);
             // This request is the only difference from a drop: the statuses 4 and 3 are the same
             // as in "dropped", yet the last notification has to say connecting instead of
             // restoring.
             ASSERT_TRUE(m_root->raise("startVpn(QString)", {QStringLiteral("site-1")}));
             status(3);
         },
         "connecting", "desktop_connection_message_connecting"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.steps();
        const auto shown = last();
        EXPECT_EQ(shown.value("summary", ""), text(row.title)) << shown.dump();
        EXPECT_EQ(shown.value("body", ""), text(row.message)) << shown.dump();
    }
    // The window shows connecting either way.
    EXPECT_EQ(m_root->firstArguments(QStringLiteral("vpnStatusChanged")).last(), QVariant("CONNECTING"));
}

TEST_F(WindowBinding, StatusNotificationsStayAwayWhileSwitchedOff)
{
    ASSERT_NO_FATAL_FAILURE(startDesktop());
    // Seeded before startBound, so the controller already starts with notifications off.
    seed("NotificationsEnabled", "boolean", false);
    ASSERT_NO_FATAL_FAILURE(startBound());
    // The step from 3 to 4 is one that notifies when the setting is on, so the empty list below is
    // due to the setting. The window still receives all four statuses.
    for (int value : {1, 3, 4, 1})
        status(value);
    EXPECT_EQ(desktopJson("Notifications").size(), 0u);
    EXPECT_EQ(m_root->firstArguments(QStringLiteral("vpnStatusChanged")).size(), 4);
}

TEST_F(WindowBinding, TrafficIsShownInDecimalUnits)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    // The C locale fixes the decimal point, so "12.3" does not become "12,3" on a machine with
    // another locale.
    QLocale::setDefault(QLocale::c());
    struct Row {
        qulonglong bytes;
        const char* key;
        const char* number;
    };
    // The rows sit on the edges of the units, which step by 1000, not 1024. Values are cut, not
    // rounded: 999 bytes give 0 kB and 999999 give 999 kB, not 1 MB. From GB on small numbers keep
    // one decimal, so 12345678901 gives 12.3, while 150000000000 gives plain 150.
    const Row rows[] = {
        {999, "desktop_protected_traffic_kb", "0"},
        {1000, "desktop_protected_traffic_kb", "1"},
        {999999, "desktop_protected_traffic_kb", "999"},
        {1000000, "desktop_protected_traffic_mb", "1"},
        {999500000, "desktop_protected_traffic_mb", "999"},
        {1000000000, "desktop_protected_traffic_gb", "1.0"},
        {12345678901ULL, "desktop_protected_traffic_gb", "12.3"},
        {150000000000ULL, "desktop_protected_traffic_gb", "150"},
        {999999999999ULL, "desktop_protected_traffic_gb", "999"},
        {2500000000000ULL, "desktop_protected_traffic_tb", "2.5"},
        {123456000000000ULL, "desktop_protected_traffic_tb", "123"},
    };
    for (const Row& row : rows) {
        // Called by name through the meta-object, which fails if updateTraffic is not invokable
        // with exactly a qulonglong; the assertion catches that before the old text is compared.
        ASSERT_TRUE(QMetaObject::invokeMethod(m_gui.get(), "updateTraffic", Q_ARG(qulonglong, row.bytes)));
        // The expected text is the translated pattern with its %1 filled in, so the unit is
        // checked through the key that was chosen.
        EXPECT_EQ(rootProperty("pTrafficCount").toString().toStdString(),
                  QString::fromStdString(text(row.key)).replace(QStringLiteral("%1"), QLatin1String(row.number)).toStdString())
            << row.bytes;
    }
}

TEST_F(WindowBinding, PushesAreHandledByTheirFirstKnownKeyForThisAccountOnly)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    struct Row {
        const char* name;
        std::string json;
        std::function<void()> check;
    };
    // The checks capture this by reference and it gets its value only just before the loop, when
    // the binding's own refreshes are over.
    size_t settings = 0;
    // The rows run in order against one log that is not cleared, so the counts add up:
    // "queueError: 109" is absent after the first row, 1 after "every account" and 2 after the
    // error is repeated. An empty onlyForUserId addresses every account, and an error without an
    // inner code counts as 0.
    const std::vector<Row> rows = {
        {"settings before error", R"({"error":{"error":109},"settings":true})",
         [&] {
             // The error stands first in the JSON, yet the settings are refreshed and the error is
             // left alone. The order of handling is the controller's, not the message's.
             EXPECT_EQ(m_log.count("updateSettings"), settings + 1);
             EXPECT_FALSE(m_log.contains("queueError"));
         }},
        {"another account", R"({"onlyForUserId":"4711","settings":true})",
         [&] {
             // Still one above the start, as after the first row: the push for user 4711 added no
             // refresh although it carries the settings key.
             EXPECT_EQ(m_log.count("updateSettings"), settings + 1);
             EXPECT_TRUE(m_log.contains("Message not for this user, for user:4711")) << m_log.text();
         }},
        {"every account", R"({"onlyForUserId":"","error":{"error":109}})",
         [&] { EXPECT_EQ(m_log.count("queueError: 109"), 1u) << m_log.text(); }},
        {"this account", R"({"onlyForUserId":")" + m_uid + R"(","protection_log_response":{"a":[1,2],"b":"x"}})",
         [&] {
             const auto calls = m_root->callsOf(QStringLiteral("setProtectionLogData"));
             ASSERT_EQ(calls.size(), 1u);
             const QVariantMap data = calls[0].arguments.value(0).toMap();
             // Nested JSON arrives in the window as a map with a list inside, so the window can
             // read it without parsing.
             EXPECT_EQ(data.value(QStringLiteral("b")).toString(), QStringLiteral("x"));
             EXPECT_EQ(data.value(QStringLiteral("a")).toList().size(), 2);
         }},
        {"config", R"({"protection_log_config_response":{"result":"ok","enabled":"on"}})",
         [&] {
             const auto calls = m_root->callsOf(QStringLiteral("setProtectionLogConfig"));
             ASSERT_EQ(calls.size(), 1u);
             EXPECT_EQ(calls[0].arguments.value(0).toMap().value(QStringLiteral("enabled")).toString(),
                       QStringLiteral("on"));
         }},
        {"error without a dialog again", R"({"error":{"error":109}})",
         [&] {
             // A code without a dialog leaves the queue at once, so it is handled again.
             EXPECT_EQ(m_log.count("queueError: 109"), 2u);
             EXPECT_EQ(m_log.count("notifyError: 109"), 2u) << m_log.text();
         }},
        {"no inner code", R"({"error":{}})", [&] { EXPECT_EQ(m_log.count("queueError: 0"), 1u); }},
        {"own foreground", R"({"foreground":{"userId":")" + m_uid + R"("}})",
         [&] { EXPECT_FALSE(m_activation.broughtForward); }},
        {"other foreground", R"({"foreground":{"userId":"4711"}})",
         [&] { EXPECT_TRUE(m_activation.broughtForward); }},
        {"restored", R"({"connection_restored":true})",
         [&] {
             EXPECT_TRUE(eventually([&] { return m_requests.all().size() == 1; }));
             EXPECT_EQ(m_requests.all(), std::vector<std::string>{R"({"get_site_list":"get_site_list","sentFromUserId":")"
                                                                  + m_uid + "\"}"});
             EXPECT_EQ(m_root->callsOf(QStringLiteral("vpnStatusChanged")).size(), 1u);
         }},
    };
    // What the binding itself asked of the engine is not counted.
    ASSERT_TRUE(eventually([&] { return m_requests.all().size() >= 2; }));
    settle(200ms);
    // Cleared once and not between the rows, so "own foreground" must come before "other
    // foreground", which sets it.
    m_activation.broughtForward = false;
    settings = m_log.count("updateSettings");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Requests and window calls are emptied before each push, so those checks use absolute
        // counts, while the log keeps growing.
        m_requests.take();
        m_root->clear();
        push(row.json);
        row.check();
    }
    const size_t lines = m_log.lines().size();
    push("{}");
    EXPECT_EQ(m_log.lines().size(), lines) << "an empty push is ignored without a record";
}

TEST_F(WindowBinding, TheEnginesTerminateEndsTheEventLoop)
{
    ASSERT_NO_FATAL_FAILURE(startBound());
    // The push waits for the event loop, because a quit before exec has started would have no
    // effect on it.
    QTimer::singleShot(0, [&] { push(R"({"terminate":true})"); });
    // A bound: the loop would end with 2 if the push were lost.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(m_log.contains("terminating as requested by service"));
}

} // namespace
} // namespace controllertest
