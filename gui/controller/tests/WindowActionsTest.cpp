// What the controller does for the window beyond the connection: quitting,
// closing and minimizing; the statistics, operator customization, survey,
// side menu and links; the support actions. Against the recording window,
// with the dialogs answered through their test hook.
#include "gui/controller/tests/ControllerFixture.h"
#include "gui/controller/tests/DialogRecorder.h"
#include "gui/support/tests/UrlCatcher.h"

#include "gui/shell/CustomizationManager.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/VELDialog.h"
#include "gui/support/VELPlatformHelpers.h"
#include "platform/prefs/PrefFileCodec.h"

#include <QClipboard>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <csignal>
#include <unistd.h>

namespace controllertest {
namespace {

using guisupporttest::UrlCatcher;


// Each test seeds the stored settings, starts the controller against the recording window, then
// drives it either by raising the window's signals through m_root or by calling m_gui directly.
// Results are read back from the root's properties, the recorded window calls, the log, the
// dialogs and the requests sent to the engine. Seeds must be set before the start, and dialog
// answers before the action that opens the dialog. Table tests that need a new controller for each
// row run TearDown and SetUp themselves.
class WindowActionsTest : public ControllerFixture {
protected:
    // Starts in separate steps so that the clock can be set between start() and init(). A failed
    // ASSERT in a helper returns only from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The desktop is needed only by tests that
    // count notifications.
    void startWithClock(bool withDesktop = false)
    {
        if (withDesktop) {
            ASSERT_NO_FATAL_FAILURE(startDesktop());
        }
        // The clock is in place before the binding reads it.
        ASSERT_NO_FATAL_FAILURE(start());
        // The lambda reads m_now at each call, so changing the member moves the controller's time
        // without setting the clock again.
        m_gui->setClock([this] { return m_now; });
        ASSERT_TRUE(m_gui->init(false)) << m_log.text();
        m_gui->setWindow(nullptr, window(), false, &m_activation);
    }
    // Hands the controller a status number directly, then allows 100 ms for what follows from it.
    // The tests here use 1 for the VPN being off, and 3 and 4 for states in which quitting has to
    // be confirmed.
    void status(int value)
    {
        m_gui->onVpnConnectionStatusChange(value);
        settle(100ms);
    }
    // The requests of the engine channel that carry `key`.
    size_t requestsWith(const std::string& key) const
    {
        // A plain text search: the quotes around the key keep a longer key that merely contains it
        // from matching, and a request that carries the key twice still counts once.
        size_t n = 0;
        for (const std::string& r : m_requests.all())
            n += r.find("\"" + key + "\"") != std::string::npos;
        return n;
    }
    // Fetches the model from the root at each call, so a replaced model is followed. Without a
    // model the result is an invalid QVariant, which reads as false or as an empty string; a false
    // reading alone does not show that the row exists.
    QVariant menuValue(int row, int role) const
    {
        auto* model = qobject_cast<QAbstractItemModel*>(rootProperty("pMenuList").value<QObject*>());
        return model ? model->data(model->index(row, 0), role) : QVariant();
    }

    // In milliseconds, while the survey test counts its start times back from kClockStartS in
    // seconds. Both constants have to name the same moment for its one-second limit to hold.
    qint64 m_now = kClockStartMs;
    // Answers are queued ahead and used up in order. shown() keeps the dialogs of the whole test,
    // so checks compare against a running total or a count taken before.
    DialogRecorder m_dialogs;
};


// --- Quit, close and minimize ---

TEST_F(WindowActionsTest, ConfirmQuitAsksOnlyWhileTheVpnIsOn)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    status(3);
    m_dialogs.answer(text("cancel"));
    EXPECT_FALSE(m_gui->confirmQuit());
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text.toStdString(), text("desktop_exit_tavelo"));
    EXPECT_EQ(m_dialogs.shown()[0].informative.toStdString(), text("desktop_exit_tavelo_confirm_text"));
    // A cancelled question must not leave the quitting mark behind, because once it is set
    // confirmQuit no longer asks.
    EXPECT_FALSE(m_gui->isQuitting());

    // "yes" asks the VPN to stop and quits a second later with code 1.
    status(4);
    m_dialogs.answer(text("confirm_dialog_yes"));
    bool answer = false;
    QElapsedTimer took;
    // Runs from a zero timer so that confirmQuit is called inside exec(): a request to leave the
    // event loop has no effect before the loop is running.
    QTimer::singleShot(0, m_gui.get(), [&] {
        took.start();
        answer = m_gui->confirmQuit();
    });
    // Fallback for a quit that does not come: the loop then ends with 99, and the comparison with
    // 1 fails instead of the test hanging.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 1);
    EXPECT_TRUE(answer);
    // Only a lower bound, since the time also covers the dialog. It shows that the application did
    // not leave before the second given to the VPN to stop.
    EXPECT_GE(took.elapsed(), 1000);
    EXPECT_TRUE(m_log.contains("confirmQuit: stopVpn")) << m_log.text();
    EXPECT_TRUE(m_log.contains("quit: quitting app"));

    // With the VPN off (or once quitting) nothing is asked.
    status(1);
    EXPECT_TRUE(m_gui->confirmQuit());
    // The two earlier questions are still in the list, so an unchanged count of 2 proves that no
    // third one was opened.
    EXPECT_EQ(m_dialogs.shown().size(), 2u);
}

TEST_F(WindowActionsTest, CloseShowsTheStillRunningNoticeOnlyWhenItApplies)
{
    struct Row {
        const char* name;
        bool hideNotification;
        bool dock;
        bool quitting;
        bool notice;
    };
    // The first row is the one case with a notice. Each of the others changes a single condition
    // of it, so a missing notice can be put down to that condition.
    const Row rows[] = {
        {"plain close", false, true, false, true},
        {"notice hidden by the user", true, true, false, false},
        {"no tray presence", false, false, false, false},
        {"quitting", false, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already run SetUp before the test body, so that state is taken down
        // first. The last row's SetUp is matched by the TearDown the framework runs at the end.
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        // Starts from empty settings, so that no seed of the row before carries over.
        m_settings = nlohmann::json::object();
        seed("HideTrayNotification", "boolean", row.hideNotification);
        // One desktop for all rows: its notices are counted from here.
        ASSERT_NO_FATAL_FAILURE(startWithClock(!m_desktop));
        const size_t before = desktopJson("Notifications").size();
        window()->show();
        // Comes after show(), because showing a hidden window brings the dock icon back, as the
        // minimize test checks, which would work against a row that wants it off.
        setApplicationActivationModeWithDockIcon(row.dock);
        if (row.quitting)
            m_gui->confirmQuit(); // VPN off: marks the application as quitting
        m_root->raise("closeClicked()");
        EXPECT_TRUE(eventually([&] { return !window()->isVisible(); }));
        // The absence of a notice cannot be waited for, so every row gets the same fixed time for
        // one to arrive.
        settle(300ms);
        const auto notices = desktopJson("Notifications");
        ASSERT_TRUE(notices.is_array());
        EXPECT_EQ(notices.size(), before + (row.notice ? 1u : 0u)) << notices.dump();
        // The count check above does not stop the test when it fails, so the size is checked again
        // before back(), which must not be called on an empty list.
        if (row.notice && notices.size() > before) {
            EXPECT_EQ(notices.back()["body"], text("desktop_tray_message_still_running"));
        }
    }
}

TEST_F(WindowActionsTest, MinimizingHidesTheOtherWindowsAndHidingTheDockIcon)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    window()->show();
    QWindow other;
    other.resize(50, 50);
    other.show();
    // Windows appear asynchronously. Without this wait the later checks that the other window is
    // hidden could pass before it was ever shown.
    ASSERT_TRUE(eventually([&] { return window()->isExposed() && other.isVisible(); }));
    setApplicationActivationModeWithDockIcon(true);

    // Xvfb has no window manager to iconify the window and report it: the
    // state is set and its change reported as the window manager would.
    auto reportState = [&](Qt::WindowStates state) {
        const Qt::WindowStates old = window()->windowStates();
        window()->setWindowStates(state);
        // The event carries only the old state; a receiver reads the new one from the window, so
        // the state has to be set before the event is sent.
        QWindowStateChangeEvent changed(old);
        QCoreApplication::sendEvent(window(), &changed);
    };
    reportState(Qt::WindowMinimized);
    ASSERT_TRUE(eventually([&] { return rootProperty("pAppIsMinimized").toBool(); })) << m_log.text();
    EXPECT_TRUE(eventually([&] { return !other.isVisible(); }));
    EXPECT_TRUE(isAppShownInDock()) << "minimizing keeps the dock icon";

    reportState(Qt::WindowNoState);
    window()->show();
    // Shown again because minimizing hid it; otherwise the next check would find it hidden already
    // and prove nothing about hide().
    other.show();
    ASSERT_TRUE(eventually([&] { return !rootProperty("pAppIsMinimized").toBool(); }));
    window()->hide();
    EXPECT_TRUE(eventually([&] { return !isAppShownInDock() && !other.isVisible(); }));
    window()->show();
    EXPECT_TRUE(eventually([&] { return isAppShownInDock(); }));
    EXPECT_EQ(window()->opacity(), 1.0);

    // The controller answers the menu's request by calling the window's own function, so the
    // recorded call is what is checked, not a change of window state.
    m_root->raise("minimizeViaMenuClicked()");
    EXPECT_EQ(m_root->callsOf(QStringLiteral("minimizeAppWindow")).size(), 1u);
}

// SIGTERM stands in for the system's quit request.
TEST_F(WindowActionsTest, TerminationSignalQuitsThroughTheExitMonitorWithCodeOne)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // Sent once the loop runs, when the exit monitor is set up.
    QTimer::singleShot(200, [] { ::kill(::getpid(), SIGTERM); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    // Code 1 means the signal became an orderly quit, and 99 comes from the fallback timer. With
    // no handler in place SIGTERM would end the test process itself.
    EXPECT_EQ(QApplication::exec(), 1);
    EXPECT_TRUE(m_log.contains("exit monitor: is logging out:no")) << m_log.text();
    EXPECT_TRUE(m_gui->isQuitting());
}

// --- Statistics, customization, survey, side menu, links ---

TEST_F(WindowActionsTest, CustomizationFilesAreAskedForUnderTheEncodedIdAndClearedWithIt)
{
    // The provisioning host is a closed loopback port: the requests fail at
    // once, and their addresses show what was asked for.
    installCustomizationMapForTesting({{"BundleId", kDomain},
                                       {"Version", "3.1.0.7"},
                                       {"TaveloAppName", "Tavelo"},
                                       {"ProvisionHost", "127.0.0.1:9"}});
    // Slash, space and question mark would each alter the address if sent as they are, by
    // splitting the path or starting a query. Encoded, "op/1 ?x" becomes "op%2F1%20%3Fx" and stays
    // one path segment.
    seed("CustomizationID", "string", "op/1 ?x");
    seed("OperatorID", "string", "4711");
    // Calls start() and init() itself rather than startWithClock(), so that the listener below is
    // connected before the controller can send its requests.
    ASSERT_NO_FATAL_FAILURE(start());
    QStringList asked;
    // Serves only to reach the network access manager that the controller's requests are expected
    // to go through. Its finished signal is also emitted for failed requests, which is enough to
    // read their addresses.
    CustomizationManager probe(SettingsManager::initializeReadOnly());
    QObject::connect(probe.getNetworkAccessManager(), &QNetworkAccessManager::finished,
                     [&](QNetworkReply* reply) { asked << reply->url().toString(QUrl::FullyEncoded); });
    ASSERT_TRUE(m_gui->init(false));
    m_gui->setWindow(nullptr, window(), false, &m_activation);

    // The stored id alone makes the customization exist. No file could be fetched, so there is no
    // operator logo and the path stays on the built-in one.
    EXPECT_TRUE(rootProperty("pOperatorCustomizationExists").toBool());
    EXPECT_FALSE(rootProperty("pOperatorLogoExists").toBool());
    EXPECT_EQ(rootProperty("pLogoPath").toString(), QStringLiteral("/images/logo.svg"));
    EXPECT_EQ(rootProperty("pOperatorId").toString(), QStringLiteral("4711"));
    ASSERT_TRUE(eventually([&] { return asked.size() >= 2; }));
    // The two requests may finish in either order. Sorted, "300x180/icon.png" comes before
    // "appearance.json", because digits precede letters.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{
                         QStringLiteral("https://127.0.0.1:9/vel-data/0/customization/0/op%2F1%20%3Fx/300x180/icon.png"),
                         QStringLiteral("https://127.0.0.1:9/vel-data/0/customization/0/op%2F1%20%3Fx/appearance.json"),
                     }));
}

TEST_F(WindowActionsTest, WithoutCustomizationTheOperatorBrandingIsCleared)
{
    seed("OEMInstallationDetected", "boolean", true);
    seed("TutorialCompletedMainScreenLocations", "boolean", false);
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    EXPECT_EQ(rootProperty("pBackgroundMenuColor").toString(), QStringLiteral("transparent"));
    EXPECT_EQ(rootProperty("pOperatorName").toString(), QString());
    EXPECT_EQ(rootProperty("pOperatorId").toString(), QString());
    EXPECT_FALSE(rootProperty("pOperatorCustomizationExists").toBool());
    EXPECT_EQ(rootProperty("pHarmfulSitesCount").toString(), QStringLiteral("0"));
    EXPECT_FALSE(rootProperty("pProtectionLogFirstUseTooltipCanBeShown").toBool());
    // The installation is seeded as an OEM one and nothing here marks the welcome as shown, so it
    // is due.
    EXPECT_TRUE(rootProperty("pOEMModeWelcomeScreenVisible").toBool());
    EXPECT_TRUE(rootProperty("pTutorialButtonONShown").toBool());
    EXPECT_FALSE(rootProperty("pTutorialLocationsShown").toBool());

    // The window marks the tutorials and the OEM welcome as seen.
    m_root->raise("tutorialAboutLocationsShown()");
    m_root->raise("oemWelcomeScreenClosed()");
    EXPECT_TRUE(rootProperty("pTutorialLocationsShown").toBool());
    // The root property changes at once, while the requests to the engine are waited for. Exactly
    // one of each is expected, so a mark sent twice fails as well.
    EXPECT_TRUE(eventually([&] { return requestsWith("oem_welcome_shown") == 1 && requestsWith("tutorial_locations_shown") == 1; }));
}

TEST_F(WindowActionsTest, SideMenuIsRebuiltOnlyWhenItsStateChanged)
{
    seed("PrivateSearchDisabled", "boolean", true);
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // The binding builds the menu once. The counts further down build on this 1: unchanged state
    // keeps it, a new mode makes it 2.
    ASSERT_EQ(m_root->callsOf(QStringLiteral("refreshSideMenu")).size(), 1u);
    EXPECT_EQ(menuValue(0, MenuListModel::SrcRole).toString(), QStringLiteral("images/nav_01.svg"));
    EXPECT_EQ(menuValue(4, MenuListModel::NameRole).toString(), QStringLiteral("Snoopsight"));
    EXPECT_FALSE(menuValue(3, MenuListModel::ItemEnabledRole).toBool()) << "private search disabled";
    EXPECT_FALSE(menuValue(4, MenuListModel::ItemEnabledRole).toBool());
    EXPECT_EQ(menuValue(6, MenuListModel::NameRole).toString().toStdString(), text("help"));

    m_gui->createSideMenu(false);
    EXPECT_EQ(m_root->callsOf(QStringLiteral("refreshSideMenu")).size(), 1u) << "unchanged: nothing rebuilt";

    // The log mode is taken from the window's property when the menu is built; setting it alone
    // changes nothing until createSideMenu runs.
    window()->setProperty("pProtectionLogMode", 2);
    m_gui->createSideMenu(false);
    EXPECT_EQ(m_root->callsOf(QStringLiteral("refreshSideMenu")).size(), 2u);
    EXPECT_TRUE(menuValue(4, MenuListModel::ItemEnabledRole).toBool());

    // Past the help page the window refreshes the menu itself.
    window()->setProperty("pCurrentPage", 9);
    m_gui->createSideMenu(true);
    // The count stays at 2 even though the page has changed, because a refresh from the controller
    // would come on top of the window's own.
    EXPECT_EQ(m_root->callsOf(QStringLiteral("refreshSideMenu")).size(), 2u);
}

// The site list (with the backend's configuration) may come after the menu
// was built: the protection-log row follows its mode either way.
TEST_F(WindowActionsTest, SideMenuFollowsTheProtectionLogModeOfALaterSiteList)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // The row has to begin disabled, or the first step would show the initial state and not a
    // change.
    ASSERT_FALSE(menuValue(4, MenuListModel::ItemEnabledRole).toBool());
    // The setting is of type bytes, which the settings file holds as base64 text.
    const auto siteList = [](const std::string& text) {
        return OM::PrefFileCodec::base64Encode(OM::PrefValue::Bytes(text.begin(), text.end()));
    };
    struct Step {
        const char* name;
        const char* siteList;
        bool rowEnabled;
    };
    // Both steps run on the same controller, and the second depends on the first: only a row that
    // was switched on can show that it is switched off again.
    const Step steps[] = {
        {"the log's mode on", R"({"config":{"prot-log":1,"prot-log-duration":86400}})", true},
        {"and off again", R"({"config":{"prot-log":0,"prot-log-duration":86400}})", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Replaces the stored value under a running controller, whereas seed() is for values that
        // must be there before the start.
        ASSERT_NO_FATAL_FAILURE(rewriteSetting("SiteList", "bytes", siteList(step.siteList)));
        // As the SDK reports a new site list.
        m_gui->onSiteConfigChange();
        EXPECT_TRUE(eventually([&] { return menuValue(4, MenuListModel::ItemEnabledRole).toBool() == step.rowEnabled; }))
            << m_log.text();
    }
}

TEST_F(WindowActionsTest, SurveyWaitsFourDaysAfterTheFirstStart)
{
    struct Row {
        const char* name;
        bool enabled;
        int counter;
        qint64 startedSecondsAgo;
        bool shown;
    };
    // Four days are 4 * 86400 = 345600 seconds, and the limit itself counts as reached. The last
    // two rows lie well past it, so only the switch or the counter can hold the survey back.
    const Row rows[] = {
        {"one second short", true, 0, 345599, false},
        {"four days", true, 0, 345600, true},
        {"disabled", false, 0, 400000, false},
        {"shown before", true, 1, 400000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        m_settings = nlohmann::json::object();
        seed("SurveysEnabled", "boolean", row.enabled);
        seed("Survey1ShownCounter", "integer", row.counter);
        // The age is counted back from the fixed clock, not from the real time, which is what
        // makes a difference of one second testable.
        seed("ProductStartedFirstTime", "integer64", kClockStartS - row.startedSecondsAgo);
        // Taken before the start, because the binding itself may already show the survey and send
        // the request.
        const size_t requestsBefore = requestsWith("Survey1ShownCounter");
        // The binding asks, as every activation of the window does.
        ASSERT_NO_FATAL_FAILURE(startWithClock());
        EXPECT_EQ(!m_root->callsOf(QStringLiteral("showSurveyPopup")).empty(), row.shown);
        settle(200ms);
        // Showing the survey must also send the new counter to the engine. A stored counter of 1
        // is what keeps the survey away in the last row.
        EXPECT_EQ(requestsWith("Survey1ShownCounter") > requestsBefore, row.shown);
    }
}

TEST_F(WindowActionsTest, PrivacyAndTermsLinksFollowLanguageAndCountry)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // LANG is en_US.UTF-8.
    EXPECT_TRUE(rootProperty("pPrivacyUrl").toString().endsWith(QLatin1String("/loc/no-nav/taveloprivacy/en-US")))
        << rootProperty("pPrivacyUrl").toString().toStdString();
    EXPECT_TRUE(rootProperty("pTosUrl").toString().startsWith(QLatin1String("https://")));
    // This language brings its own country, which replaces the US taken from LANG: pt_BR ends the
    // address as "pt-BR". The change does not pass through the controller, so updateUrls() is
    // called by hand.
    TaveloTranslator::setCurrentLanguage(QStringLiteral("pt_BR"));
    m_gui->updateUrls();
    EXPECT_TRUE(rootProperty("pTosUrl").toString().endsWith(QLatin1String("/loc/no-nav/taveloterms/pt-BR")))
        << rootProperty("pTosUrl").toString().toStdString();
    // The language is set through a static function and outlasts this test, so it is put back for
    // those that follow.
    TaveloTranslator::setCurrentLanguage(QStringLiteral("en"));
}

// The window's links reach the opener with where they came from, which
// decides what they may be: a web page for the operator's, a web link for a
// backend message's, anything of the client's own; a source the window
// does not name gets the rules of a link of unknown origin.
TEST_F(WindowActionsTest, TheWindowsLinksAreCheckedByWhereTheyCameFrom)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // The same kind of link appears under different sources to show that the source decides: plain
    // http passes for the backend but not for the operator, and "x-any:own" passes for the client
    // but not with an empty source.
    const struct {
        const char* link;
        const char* source;
        bool opened;
    } rows[] = {
        {"https://support.operator.example/help", "operator", true},
        {"http://support.operator.example/help", "operator", false},
        {"x-any:support", "operator", false},
        {"http://news.example/motd", "backend", true},
        {"file:///etc/passwd", "backend", false},
        {"x-any:own", "client", true},
        {"x-any:own", "", false},
        {"https://community.example/", "elsewhere", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.link) + " from " + row.source);
        // The catcher is set up for the scheme of the row's own link, so that a link that is let
        // through ends in the test and not in a program of the desktop.
        const QString scheme = QUrl(QString::fromLatin1(row.link)).scheme();
        UrlCatcher links(scheme);
        const size_t refusals = m_log.count("openUrl: Not opened: ");
        ASSERT_TRUE(m_root->raise("openLink(QString,QString)",
                                  {QString::fromLatin1(row.link), QString::fromLatin1(row.source)}));
        EXPECT_EQ(links.urls.size(), row.opened ? 1 : 0);
        // The log grows over all rows, so the difference is compared. A refused link must leave
        // exactly one line, and an opened one none.
        EXPECT_EQ(m_log.count("openUrl: Not opened: ") - refusals, row.opened ? 0u : 1u) << m_log.text();
    }
}

// --- Support actions ---

TEST_F(WindowActionsTest, DiagnosticsRefusedOffersToTryAgain)
{
    // No helper answers this process: the request fails.
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // Two rounds of two dialogs: a progress sheet that nobody answers, then the result. "Try
    // again" in the first result starts the second round, and "close" in the second ends it.
    m_dialogs.answer(DialogRecorder::kLeaveOpen);
    m_dialogs.answer(text("diagnostics_result_error_button_try_again"));
    m_dialogs.answer(DialogRecorder::kLeaveOpen);
    m_dialogs.answer(text("diagnostics_result_error_button_close"));
    m_root->raise("sendLogs()");
    ASSERT_TRUE(eventually([&] { return m_dialogs.shown().size() >= 4; }, 60s)) << m_log.text();
    EXPECT_TRUE(m_dialogs.shown()[0].sheet);
    EXPECT_EQ(m_dialogs.shown()[0].text.toStdString(), text("diagnostics_progress"));
    EXPECT_EQ(m_dialogs.shown()[1].text.toStdString(), text("support"));
    EXPECT_EQ(m_dialogs.shown()[1].informative.toStdString(), text("diagnostics_result_error"));
    EXPECT_EQ(m_dialogs.shown()[2].text.toStdString(), text("diagnostics_progress")) << "tried again";
    // Leaves time for a third round to begin, so that the count of 4 below shows that closing
    // really ended it.
    settle(300ms);
    EXPECT_EQ(m_dialogs.shown().size(), 4u) << "close ends it";
    EXPECT_TRUE(m_log.contains("sendLogs: nomessage:")) << m_log.text();
}

// Each of the helper's answers for a request that did not pass its
// authorization says what happened, and the window offers to try again.
TEST_F(WindowActionsTest, DiagnosticsTellACancelNoAgentAndARefusalApart)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // The first three answers have a sentence of their own. The last two share the general one,
    // and the helper's wording is not passed on to the user.
    const struct {
        const char* helperMessage;
        const char* said;
    } rows[] = {
        {"Authorization canceled", "Collecting diagnostics was cancelled."},
        {"No authentication agent",
         "Diagnostics could not be collected: no authentication agent is running to ask for an administrator's "
         "password."},
        {"Failed to authorize", "Diagnostics could not be collected: an administrator's password is needed."},
        {"Gathering failed", "Diagnostics could not be collected."},
        {"Service connection failure", "Diagnostics could not be collected."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.helperMessage);
        const size_t before = m_dialogs.shown().size();
        m_dialogs.answer(text("diagnostics_result_error_button_close"));
        // Stands in for the progress sheet of a running request, so that the result can be
        // reported directly without a helper.
        auto progress = VELDialog::create();
        m_gui->showDiagnosticsResult(progress, false, QString::fromLatin1(row.helperMessage));
        ASSERT_TRUE(eventually([&] { return m_dialogs.shown().size() > before; }, 20s)) << m_log.text();
        const ShownBox shown = m_dialogs.shown().back();
        EXPECT_EQ(shown.text.toStdString(), text("support"));
        EXPECT_EQ(shown.informative.toStdString(), row.said);
    }
}

TEST_F(WindowActionsTest, ResourceFilesOpenOnlyByPlainNameInsideResources)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // A program outside a bundle has its Resources beside it (here in the
    // build tree): the test's files carry its process id and go with it.
    const std::string resources = SettingsManager::getResourcesPath();
    const std::string id = std::to_string(::getpid());
    // Has to be noted before the next line, which creates the directory if it is missing.
    const bool madeResources = !std::filesystem::exists(resources);
    // Used in two ways below: as a name that is a directory and not a file, and as the first part
    // of a path that climbs out again.
    std::filesystem::create_directories(resources + "/folder" + id);
    // A destructor does the removal, so that it also happens when an ASSERT leaves the test early.
    struct Cleanup {
        std::vector<std::string> paths;
        ~Cleanup()
        {
            // With an error code a failed removal does not throw, which would end the program if
            // it escaped a destructor.
            std::error_code ignored;
            for (const std::string& path : paths)
                std::filesystem::remove_all(path, ignored);
        }
    } cleanup{{resources + "/folder" + id, resources + "/strings" + id + ".xml", resources + "/link" + id + ".xml"}};
    // Only if the test created the directory is its parent removed too; an existing one loses
    // nothing but the test's three entries.
    if (madeResources)
        cleanup.paths.push_back(std::filesystem::path(resources).parent_path().string());
    ASSERT_TRUE(testsupport::writeFile(resources + "/strings" + id + ".xml", "<resources/>"));
    ASSERT_TRUE(testsupport::writeFile(m_prefix.file("secret.txt"), "outside"));
    // A plain name that lies inside the directory but leads outside it: looking at the name alone
    // would let it through, so the path has to be resolved.
    std::filesystem::create_symlink(m_prefix.file("secret.txt"), resources + "/link" + id + ".xml");
    UrlCatcher files(QStringLiteral("file"));
    // Only the last name may open. The ones before it climb out, follow the link, name a directory
    // or the parent, are empty, or name a file that does not exist.
    for (const std::string& name : {std::string("../secret.txt"), "folder" + id + "/../../secret.txt",
                                    "link" + id + ".xml", "folder" + id, std::string(".."), std::string(),
                                    std::string("missing.xml"), "strings" + id + ".xml"})
        m_root->raise("openResourceFileInExternalEditor(QString)", {QString::fromStdString(name)});
    const QString canonical =
        QFileInfo(QString::fromStdString(resources + "/strings" + id + ".xml")).canonicalFilePath();
    // Comparing the whole list shows both that the one valid file was opened exactly once and that
    // none of the other names opened anything.
    EXPECT_EQ(files.urls, QList<QUrl>{QUrl::fromLocalFile(canonical)});
}

TEST_F(WindowActionsTest, OemWelcomeNoticeOnlyUntilTheWelcomeWasShown)
{
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "welcome shown" : "welcome due");
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        m_settings = nlohmann::json::object();
        seed("OEMInstallationDetected", "boolean", true);
        seed("OEMWelcomeShown", "boolean", shown);
        ASSERT_NO_FATAL_FAILURE(startWithClock(!m_desktop));
        const size_t before = desktopJson("Notifications").size();
        m_gui->notifyAboutOEMInstallationIfNeeded();
        settle(300ms);
        const auto notices = desktopJson("Notifications");
        ASSERT_TRUE(notices.is_array());
        // Stops the test on a wrong count, so back() below is reached only when a notice has been
        // added.
        ASSERT_EQ(notices.size(), before + (shown ? 0u : 1u)) << notices.dump();
        if (!shown) {
            EXPECT_EQ(notices.back()["body"], text("desktop_oem_welcome_screen_tray"));
        }
    }
}

TEST_F(WindowActionsTest, ClipboardTakesOnlyText)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // A known text goes in first, so that an empty copy request that cleared the clipboard would
    // be noticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    m_root->raise("copyToClipboard(QString)", {QString()});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_TRUE(m_log.contains("No data to copy"));
    m_root->raise("copyToClipboard(QString)", {QStringLiteral("10.8.0.1")});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("10.8.0.1"));
}

} // namespace
} // namespace controllertest

