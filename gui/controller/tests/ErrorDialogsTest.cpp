// The controller's error and message dialogs on an injected clock, answered
// through the dialogs' test hook: the public errors and their rate limits,
// the queue of engine errors, the quits of the fatal boxes (in a child
// process, for its exit code), backend messages, the conflicting product's
// name and the captive-portal alert.
#include "gui/controller/tests/ControllerFixture.h"
#include "gui/controller/tests/DialogRecorder.h"
#include "gui/support/tests/UrlCatcher.h"

#include "gui/shell/CustomizationManager.h"
#include "sdk/OmVpnEventValues.h"
#include "tests/support/Subprocess.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>


namespace controllertest {
namespace {

using guisupporttest::UrlCatcher;


class ErrorDialogsTest : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        installApplicationFolder();
    }
    void installApplicationFolder()
    {
        std::filesystem::create_directories(m_prefix.file("opt/ombrix/Tavelo.app"));
    }
    void startWithClock()
    {
        // The clock is in place before the binding reads it.
        ASSERT_NO_FATAL_FAILURE(start());
        m_gui->setClock([this] { return m_now; });
        ASSERT_TRUE(m_gui->init(false)) << m_log.text();
        m_gui->setWindow(nullptr, window(), false, &m_activation);
    }
    // A public error as the SDK's callback raises it.
    void publicError(int code) { emit m_gui->vpnErrorOccurred(QVariant(code)); }
    QString title(const char* key) const
    {
        return QStringLiteral("<b>") + QString::fromStdString(text(key)) + QStringLiteral("</b>");
    }

    qint64 m_now = kClockStartMs;
    DialogRecorder m_dialogs;
};

TEST_F(ErrorDialogsTest, PublicErrorsShowTheirBoxesWithinTheirRateLimits)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    struct Step {
        const char* name;
        qint64 atSeconds;
        int code;
        const char* shownTitle; // nullptr: no box
    };
    const Step steps[] = {
        {"first generic", 0, 1, "desktop_error_title_error"},
        {"generic 30 s later", 30, 1, nullptr},
        {"generic 61 s after the first", 61, 1, "desktop_error_title_error"},
        {"first connection failure", 100, 2, "error_ios_no_internet_title"},
        {"connection failure 59 s later", 159, 2, nullptr},
        {"connection failure 60 s after the shown one", 160, 2, "error_ios_no_internet_title"},
        {"first server configuration", 200, 6, "error_dialog_generic_title"},
        {"server configuration 299 s later", 499, 6, nullptr},
        {"server configuration 300 s later", 500, 6, "error_dialog_generic_title"},
        {"no location", 501, 4, "desktop_error_title_no_location"},
        {"unknown code", 502, 99, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        m_now = kClockStartMs + step.atSeconds * 1000;
        const size_t before = m_dialogs.shown().size();
        publicError(step.code);
        if (!step.shownTitle) {
            EXPECT_EQ(m_dialogs.shown().size(), before);
            continue;
        }
        ASSERT_EQ(m_dialogs.shown().size(), before + 1);
        EXPECT_EQ(m_dialogs.shown().back().text, title(step.shownTitle));
    }
    EXPECT_EQ(m_log.count("Too frequent connection error"), 1u) << m_log.text();
    EXPECT_EQ(m_log.count("Ignore SecureCommunicationWithServerFailed error due frequency"), 1u);
    EXPECT_FALSE(m_gui->isQuitting()) << "boxes without an effect end nothing";
    // The generic box offers the report and cancels by default.
    EXPECT_EQ(m_dialogs.shown().front().buttons,
              (QStringList{QString::fromStdString(text("desktop_error_send_report")),
                           QString::fromStdString(text("cancel"))}));
    EXPECT_EQ(m_dialogs.shown().front().icon, QMessageBox::Critical);
}

TEST_F(ErrorDialogsTest, QueuedErrorsOpenOneAfterTheOtherAndACodeWaitsOnlyOnce)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    // A second 113 while its box is open is dropped; its cancel empties the queue.
    QList<PvpnError> queuedWhileOpen;
    m_dialogs.answer(text("cancel"), [&](QMessageBox&) {
        m_gui->queueError(113);
        queuedWhileOpen = m_gui->queuedErrors();
    });
    m_gui->queueError(113);
    EXPECT_EQ(queuedWhileOpen, QList<PvpnError>{113});
    EXPECT_TRUE(m_gui->queuedErrors().isEmpty());
    EXPECT_EQ(m_log.count("ignored netsh error"), 1u) << m_log.text();

    // 114 and 115 arrive while 123 is open and follow it in arrival order.
    m_dialogs.answer(text("ok"), [&](QMessageBox&) {
        m_gui->queueError(114);
        m_gui->queueError(115);
    });
    m_dialogs.answer(text("ok"));
    m_dialogs.answer(text("ok"));
    const size_t before = m_dialogs.shown().size();
    m_gui->queueError(123);
    ASSERT_EQ(m_dialogs.shown().size(), before + 3);
    EXPECT_TRUE(m_dialogs.shown()[before].text.startsWith(title("desktop_error_title_vpn_initialization")));
    EXPECT_EQ(m_dialogs.shown()[before].format, Qt::RichText);
    EXPECT_EQ(m_dialogs.shown()[before + 1].text, title("desktop_no_default_email_error_title"));
    EXPECT_EQ(m_dialogs.shown()[before + 1].icon, QMessageBox::Warning);
    EXPECT_EQ(m_dialogs.shown()[before + 2].informative, QString::fromStdString(text("desktop_error_unknown_error")));
    EXPECT_EQ(m_dialogs.shown()[before + 2].icon, QMessageBox::Critical);
    EXPECT_TRUE(m_gui->queuedErrors().isEmpty());

    // A code no row names never blocks the next.
    m_gui->queueError(109);
    EXPECT_TRUE(m_gui->queuedErrors().isEmpty());
}

// The community address of a downloaded appearance file goes into the 123
// box's rich text only as an https address, escaped.
TEST_F(ErrorDialogsTest, CommunityLinkIsHttpsAndEscaped)
{
    struct Row {
        const char* name;
        const char* address;
        const char* expectedLink; // nullptr: no link at all
    };
    const Row rows[] = {
        {"plain https", "https://community.example/help", "<a href='https://community.example/help'>"},
        {"markup in the address", "https://community.example/a'><img src=x onerror=y>",
         "<a href='https://community.example/a%27%3E%3Cimg%20src=x%20onerror=y%3E'>"},
        {"quote in the address", "https://community.example/a'onclick='x", "<a href='https://community.example/a%27onclick=%27x'>"},
        {"another scheme", "javascript:alert(1)", nullptr},
        {"plain http", "http://community.example/", nullptr},
    };
    seed("CustomizationID", "string", "op1");
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    const QString appearance = CustomizationManager::getLocalFileName(QStringLiteral("op1_appearance.json"));
    std::filesystem::create_directories(std::filesystem::path(appearance.toStdString()).parent_path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const nlohmann::json file = {{"urls", {{"support", row.address}}}};
        ASSERT_TRUE(testsupport::writeFile(appearance.toStdString(), file.dump()));
        QMetaObject::invokeMethod(m_gui.get(), "updateStatisticsAndCustomization");
        ASSERT_EQ(rootProperty("pOperatorSupportPageURL").toString().toStdString(), row.address);
        m_dialogs.answer(text("ok"));
        m_gui->queueError(123);
        ASSERT_FALSE(m_dialogs.shown().empty());
        const QString shown = m_dialogs.shown().back().text;
        EXPECT_FALSE(shown.contains(QLatin1String("<img"))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QLatin1String("javascript"))) << shown.toStdString();
        if (row.expectedLink)
            EXPECT_TRUE(shown.contains(QLatin1String(row.expectedLink))) << shown.toStdString();
        else
            EXPECT_FALSE(shown.contains(QLatin1String("<a "))) << shown.toStdString();
    }
}

// The boxes that end the application do so through the event loop, which
// returns the application's exit code.
TEST_F(ErrorDialogsTest, FatalBoxesQuitWithExitCodeOne)
{
    struct Row {
        const char* name;
        std::function<void(PvpnGui&)> raise;
        QList<PvpnError> queueAfter;
    };
    const Row rows[] = {
        {"fatal public error", [](PvpnGui& gui) { emit gui.vpnErrorOccurred(QVariant(5)); }, {}},
        {"driver disabled keeps its queue entry", [](PvpnGui& gui) { gui.queueError(124); }, {124}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        ASSERT_NO_FATAL_FAILURE(startWithClock());
        m_dialogs.answer(text("ok"));
        const size_t before = m_dialogs.shown().size();
        QList<PvpnError> queue;
        QTimer::singleShot(0, m_gui.get(), [&] {
            row.raise(*m_gui);
            queue = m_gui->queuedErrors();
        });
        QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
        EXPECT_EQ(QApplication::exec(), 1);
        EXPECT_EQ(m_dialogs.shown().size(), before + 1);
        EXPECT_EQ(queue, row.queueAfter);
        EXPECT_TRUE(m_log.contains("quitAsync: quitting app async")) << m_log.text();
    }
}

// The fatal box's quit ends a process as the application's main ends it:
// with the code its event loop returns. The child is forked before any Qt
// object exists, so it makes its own application on the test's display.
TEST_F(ErrorDialogsTest, FatalErrorEndsTheProcessWithCodeOne)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            startWithClock();
            m_dialogs.answer(text("ok"));
            QTimer::singleShot(0, m_gui.get(), [&] { publicError(5); });
            QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
            const int code = QApplication::exec();
            std::fprintf(stderr, "boxes shown: %zu\n", m_dialogs.shown().size());
            std::fflush(stderr);
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(1), "boxes shown: 1");
}

TEST_F(ErrorDialogsTest, PublicErrorWithoutTheApplicationFolderQuitsWithoutABox)
{
    std::filesystem::remove_all(m_prefix.file("opt/ombrix/Tavelo.app"));
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    QTimer::singleShot(0, m_gui.get(), [&] { emit m_gui->vpnErrorOccurred(QVariant(4)); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 1);
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_TRUE(m_log.contains("Application not installed, skipping error")) << m_log.text();
    EXPECT_TRUE(m_gui->isQuitting());
}

// The offer to restart the engine service (public error 3: the SDK lost the
// engine and could not reach it again) says what happened. With the window
// bound, closing it and a restart refused as already under way leave the
// application running; without one (the start-up never reached the engine)
// closing it quits. The engine's return, a known state, withdraws it.
TEST_F(ErrorDialogsTest, RestartOfferSaysWhatHappenedAndOnlyItsRestartActs)
{
    struct Row {
        const char* name;
        bool windowBound;
        const char* answer;
        bool requesterAccepts;
        int requests;
        bool quits;
        const char* logged;
        // The window says the engine is out of reach once the box closed.
        bool unreachableAfter;
    };
    const Row rows[] = {
        {"closed", true, "close", true, 0, false, "'close' pressed", true},
        {"restart started", true, "desktop_error_restart_service", true, 1, false, "try recovery", true},
        {"restart refused as under way", true, "desktop_error_restart_service", false, 1, false,
         "A restart is under way already", true},
        {"withdrawn by the engine's state", true, DialogRecorder::kLeaveOpen, true, 0, false,
         "The engine is back, restart offer withdrawn", false},
        {"closed at a start-up without the engine", false, "close", true, 0, true, "'close' pressed, quit the app",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        if (row.windowBound) {
            ASSERT_NO_FATAL_FAILURE(startWithClock());
        } else {
            ASSERT_NO_FATAL_FAILURE(start());
        }
        int requests = 0;
        m_gui->setRestartRequester([&] {
            ++requests;
            return row.requesterAccepts;
        });
        // While the box is open the window behind says what the box says.
        bool unreachableWhileOpen = false;
        const auto seen = [&] { unreachableWhileOpen = rootProperty("pServiceUnreachable").toBool(); };
        if (row.answer == DialogRecorder::kLeaveOpen)
            m_dialogs.answer(row.answer, [&](QMessageBox&) {
                seen();
                emit m_gui->connectionStatusChanged(QVariant(1));
            });
        else
            m_dialogs.answer(text(row.answer), [&](QMessageBox&) { seen(); });
        const size_t before = m_dialogs.shown().size();
        publicError(3);
        ASSERT_EQ(m_dialogs.shown().size(), before + 1);
        const ShownBox& offer = m_dialogs.shown().back();
        EXPECT_EQ(offer.text.toStdString(), text("desktop_error_title_service_unreachable"));
        EXPECT_EQ(offer.buttons, (QStringList{QString::fromStdString(text("desktop_error_restart_service")),
                                              QString::fromStdString(text("close"))}));
        EXPECT_EQ(requests, row.requests);
        EXPECT_EQ(m_gui->isQuitting(), row.quits) << m_log.text();
        EXPECT_TRUE(m_log.contains(row.logged)) << m_log.text();
        EXPECT_EQ(unreachableWhileOpen, row.windowBound);
        EXPECT_EQ(rootProperty("pServiceUnreachable").toBool(), row.unreachableAfter);
        // Nothing tells the user the restart failed, and no second box opens
        // (the quit is left to its timer: it would end the loops to come).
        if (!row.quits) {
            settle(100ms);
            EXPECT_EQ(m_dialogs.shown().size(), before + 1);
        }
    }
}

// A backend message the SDK hands over while init registers the callbacks
// comes before the window is bound: its dialog opens once the window is.
TEST_F(ErrorDialogsTest, BackendMessageBeforeTheWindowOpensItsDialogWithTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(start());
    m_gui->setClock([this] { return m_now; });
    ASSERT_TRUE(m_gui->init(false)) << m_log.text();
    OmVpnSDK::ClientMessage message;
    const QString id = m_gui->fileBackendMessage(&message);
    emit m_gui->backendMessageReceived(false, false, QStringLiteral("Title"), QStringLiteral("Early"), QString(),
                                       QString(), id);
    EXPECT_TRUE(m_root->callsOf(QStringLiteral("showMotdDialog")).empty());
    m_gui->setWindow(nullptr, window(), false, &m_activation);
    const auto shown = m_root->callsOf(QStringLiteral("showMotdDialog"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].arguments.value(0).toString(), id);
    EXPECT_EQ(shown[0].arguments.value(2).toString(), QStringLiteral("Early"));
}

TEST_F(ErrorDialogsTest, RepeatedBackendMessageIsAcknowledgedNotShown)
{
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    std::vector<std::unique_ptr<OmVpnSDK::ClientMessage>> messages;
    auto deliver = [&](const QString& text, qint64 atSeconds) {
        m_now = kClockStartMs + atSeconds * 1000;
        messages.push_back(std::make_unique<OmVpnSDK::ClientMessage>());
        const QString id = m_gui->fileBackendMessage(messages.back().get());
        emit m_gui->backendMessageReceived(false, false, QStringLiteral("Title"), text, QString(), QString(), id);
        return id;
    };
    const QString first = deliver(QStringLiteral("Maintenance tonight"), 0);
    ASSERT_EQ(m_root->callsOf(QStringLiteral("showMotdDialog")).size(), 1u);
    EXPECT_EQ(m_root->callsOf(QStringLiteral("showMotdDialog"))[0].arguments.value(0).toString(), first);
    EXPECT_EQ(m_gui->pendingBackendMessageCount(), 1);

    deliver(QStringLiteral("Maintenance tonight"), 599);
    EXPECT_EQ(m_root->callsOf(QStringLiteral("showMotdDialog")).size(), 1u) << "not shown again";
    EXPECT_EQ(m_gui->pendingBackendMessageCount(), 1) << "the repeat is no longer pending";
    EXPECT_EQ(m_log.count("Acknowledge repeated message as seen"), 1u) << m_log.text();

    deliver(QStringLiteral("Other news"), 600);
    deliver(QStringLiteral("Maintenance tonight"), 601);
    EXPECT_EQ(m_root->callsOf(QStringLiteral("showMotdDialog")).size(), 3u) << "a different text is shown at once";

    // The window closing the first one acknowledges it.
    m_root->raise("onMotdDialogClose(QString,bool)", {first, false});
    EXPECT_EQ(m_log.count("onMotdDialogClose: Acknowledge message as seen"), 1u) << m_log.text();
    m_root->raise("onMotdDialogClose(QString,bool)", {first, false});
    EXPECT_EQ(m_log.count("Cannot acknowledge message"), 1u);
}

TEST_F(ErrorDialogsTest, ConflictingProductNameFromItsIniFile)
{
    const std::string ini = m_prefix.file("conflicting.ini");
    seed("ConflictingAppIniFilePath", "string", ini);
    seed("ConflictingAppIniValueName", "string", "ProductName");
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    struct Row {
        const char* name;
        const char* lines; // nullptr: no file
        const char* expected;
    };
    const Row rows[] = {
        {"padded", "[General]\nProductName=   Shield VPN  \n", "Shield VPN"},
        {"empty value skipped", "ProductName=\nProductName=Second\n", "Second"},
        {"only empty", "ProductName=\n", "Ombrix"},
        {"other value names", "ProductNameX=No\nName=No\n", "Ombrix"},
        {"missing file", nullptr, "Ombrix"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(ini);
        if (row.lines) {
            // Written by python3, as another program writes its own file.
            const auto written = testsupport::run(
                {"/usr/bin/python3", "-c", "import sys; open(sys.argv[1], 'w').write(sys.argv[2])", ini, row.lines});
            ASSERT_EQ(written.exitCode, 0) << written.err;
        }
        EXPECT_EQ(m_gui->resolveConflictingVpnProductName().toStdString(), row.expected);
    }
    m_gui->showConflictingVpnActiveDialog();
    EXPECT_EQ(m_root->firstArguments(QStringLiteral("showConflictingVpnActiveDialog")),
              QVariantList{QStringLiteral("Ombrix")});
}


TEST_F(ErrorDialogsTest, CaptivePortalAlertOpensTheLoginPageAfterRetry)
{
    seed("CaptivePortalLoginUrl", "string", "http://portal.test/login");
    ASSERT_NO_FATAL_FAILURE(startWithClock());
    UrlCatcher pages(QStringLiteral("http"));
    m_dialogs.answer(DialogRecorder::kLeaveOpen);
    m_gui->onCaptivePortalDetected();
    ASSERT_TRUE(eventually([&] { return m_dialogs.openSheet() != nullptr; }));
    EXPECT_TRUE(m_dialogs.shown().back().sheet);
    m_gui->onCaptivePortalDetected();
    EXPECT_TRUE(eventually([&] { return m_log.contains("Captive portal dialog already shown"); }));

    // Connecting closes it without an answer.
    m_gui->closeCaptivePortalDialog();
    EXPECT_TRUE(eventually([&] { return m_dialogs.openSheet() == nullptr || !m_dialogs.openSheet()->isVisible(); }));

    // "retry" lowers the protection and opens the page half a second later.
    m_dialogs.answer(text("retry"));
    const qint64 shown = QDateTime::currentMSecsSinceEpoch();
    m_gui->onCaptivePortalDetected();
    ASSERT_TRUE(eventually([&] { return !pages.urls.isEmpty(); }));
    EXPECT_GE(QDateTime::currentMSecsSinceEpoch() - shown, 500);
    EXPECT_EQ(pages.urls, QList<QUrl>{QUrl(QStringLiteral("http://portal.test/login"))});
    EXPECT_EQ(m_dialogs.shown().size(), 2u);
    EXPECT_TRUE(m_log.contains("Captive dialog event handler, res:1"));

    // "cancel" only releases it: the next detection shows it again.
    m_dialogs.answer(text("cancel"));
    m_gui->onCaptivePortalDetected();
    ASSERT_TRUE(eventually([&] { return m_dialogs.shown().size() == 3u; }));
    settle(700ms);
    EXPECT_EQ(pages.urls.size(), 1);
}

} // namespace
} // namespace controllertest

