// The shipped window (qrc:///main.qml, loaded as the start-up loads it) on an
// X server of the test's own, without a controller: its root declares the
// controller's contract entry by entry with the contract's types, it loads
// and shows every page and popup without a QML error, in English none of its
// texts is a key the string resources lack, and every page and popup, filled
// as the controller fills them, is laid out whole at the window's default
// and minimum size, on systems with other faces than this one's (SystemFonts)
// as on this one, and draws every text in the face the bundle ships.
#include "tests/gui/contract/WindowContract.h"
#include "tests/gui/support/GuiProbeProcess.h"
#include "tests/gui/window/SystemFonts.h"
#include "tests/gui/window/WindowContrastCheck.h"
#include "tests/gui/window/WindowLayoutCheck.h"
#include "tests/gui/window/WindowScenes.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

// A left click at `at` in the window's scene, pressed and released as the
// window system delivers them. (QTest's own mouse functions take this
// program's application for a widgets one, which it is not, as soon as the
// program links the widgets.)
void clickAt(QQuickWindow* window, QPointF at)
{
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, window->mapToGlobal(at.toPoint()), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    }
}

const std::map<std::string, std::string> kQmlToCppType = {
    {"string", "QString"}, {"bool", "bool"}, {"int", "int"}, {"real", "double"}, {"var", "QVariant"}};

class ShippedWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setUpWindow(QStringLiteral(OMTEST_APP_FONTS)); }
    // The window with the faces in fontsFolder registered as the start-up
    // registers the bundle's.
    static void setUpWindow(const QString& fontsFolder)
    {
        // Before anything reads fontconfig's configuration.
        s_fonts = new windowfonts::SystemFonts(std::getenv("OMTEST_FONTS"));
        s_display = new testsupport::PrivateDisplay("1024x768x24");
        ASSERT_TRUE(s_display->running()) << s_display->output();
        ::setenv("DISPLAY", s_display->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "shipped-window-test";
        static char* argv[] = {name, nullptr};
        s_app = new QGuiApplication(argc, argv);
        guiprobe::installEnglishTranslator();
        s_fonts->look();
        s_scenes = new windowscenes::SceneWindow(fontsFolder);
        s_window = s_scenes->window();
        if (s_window)
            s_defaultSize = s_window->size();
    }
    static void TearDownTestSuite()
    {
        delete s_scenes;
        delete s_app;
        delete s_display;
        delete s_fonts;
        s_scenes = nullptr;
        s_app = nullptr;
        s_display = nullptr;
        s_fonts = nullptr;
        s_window = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_window, nullptr) << s_scenes->warnings().toStdString(); }

    static std::vector<QObject*> everyObject() { return s_scenes->everyObject(); }
    static QObject* named(const char* objectName) { return s_scenes->named(QString::fromLatin1(objectName)); }
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // The system's faces are those the run asks for.
    static void expectTheRunsFonts()
    {
        ASSERT_TRUE(s_fonts->error().empty()) << s_fonts->error();
        const QString mismatch = s_fonts->mismatch(QRawFont(shippedFaces().first(), 16).familyName());
        ASSERT_TRUE(mismatch.isEmpty()) << s_fonts->name() << ": " << mismatch.toStdString();
    }
    // The faces the build put into the bundle.
    static QStringList shippedFaces()
    {
        const QDir folder(QStringLiteral(OMTEST_APP_FONTS));
        QStringList files;
        for (const QString& name : folder.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files))
            files << folder.filePath(name);
        return files;
    }

    // At the size the window opens with and made as small as it may be,
    // every scene laid out whole, and every text in it readable on what its
    // picture shows beneath it.
    static void expectEverySceneLaidOutWhole()
    {
        s_window->show();
        const QSize minimum(s_window->minimumWidth(), s_window->minimumHeight());
        ASSERT_TRUE(minimum.width() > 0 && minimum.height() > 0);
        ASSERT_TRUE(s_defaultSize.width() >= minimum.width() && s_defaultSize.height() >= minimum.height());
        for (const QSize& size : {s_defaultSize, minimum}) {
            s_window->resize(size);
            for (const windowscenes::Scene& scene : windowscenes::scenes()) {
                SCOPED_TRACE(std::string(scene.name) + " at " + std::to_string(size.width()) + "x"
                             + std::to_string(size.height()));
                s_scenes->reset();
                scene.apply(*s_scenes);
                s_scenes->settle();
                ASSERT_EQ(s_window->size(), size);
                const QStringList faults = windowlayout::faults(s_window);
                EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
                const QStringList unreadable = windowcontrast::faults(s_window, s_window->grabWindow());
                EXPECT_TRUE(unreadable.isEmpty()) << unreadable.join(QLatin1Char('\n')).toStdString();
            }
        }
        s_window->resize(s_defaultSize);
        s_scenes->reset();
        EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
    }

    static windowfonts::SystemFonts* s_fonts;
    static testsupport::PrivateDisplay* s_display;
    static QGuiApplication* s_app;
    static windowscenes::SceneWindow* s_scenes;
    static QQuickWindow* s_window;
    static QSize s_defaultSize;
};

windowfonts::SystemFonts* ShippedWindowTest::s_fonts = nullptr;
testsupport::PrivateDisplay* ShippedWindowTest::s_display = nullptr;
QGuiApplication* ShippedWindowTest::s_app = nullptr;
windowscenes::SceneWindow* ShippedWindowTest::s_scenes = nullptr;
QQuickWindow* ShippedWindowTest::s_window = nullptr;
QSize ShippedWindowTest::s_defaultSize;

// The window of a bundle whose faces are missing: it draws in what the
// system gives for "Helvetica".
class WindowWithoutItsFaces : public ShippedWindowTest {
protected:
    static void SetUpTestSuite() { setUpWindow(QString()); }
};

TEST_F(ShippedWindowTest, RootDeclaresTheWholeContractWithItsTypes)
{
    const QMetaObject* meta = s_window->metaObject();
    for (const windowcontract::Property& p : windowcontract::rootProperties()) {
        SCOPED_TRACE(p.name);
        const int index = meta->indexOfProperty(p.name);
        ASSERT_GE(index, 0) << "no root property";
        EXPECT_EQ(meta->property(index).typeName(), kQmlToCppType.at(p.type));
        EXPECT_TRUE(meta->property(index).isWritable());
    }
    for (const windowcontract::Signal& s : windowcontract::rootSignals()) {
        SCOPED_TRACE(s.signature);
        const int index = meta->indexOfSignal(QMetaObject::normalizedSignature(s.signature));
        ASSERT_GE(index, 0) << "no root signal";
        EXPECT_EQ(meta->method(index).methodType(), QMetaMethod::Signal);
    }
    for (const windowcontract::Function& f : windowcontract::rootFunctions()) {
        QStringList parameters;
        for (int i = 0; i < f.arguments; ++i)
            parameters << QStringLiteral("QVariant");
        const QByteArray signature =
            QStringLiteral("%1(%2)").arg(QLatin1String(f.name), parameters.join(QLatin1Char(','))).toLatin1();
        SCOPED_TRACE(signature.constData());
        const int index = meta->indexOfMethod(signature);
        ASSERT_GE(index, 0) << "no root function taking these arguments";
        // QML functions are the root's slots.
        EXPECT_EQ(meta->method(index).methodType(), QMetaMethod::Slot);
    }
}

TEST_F(ShippedWindowTest, EveryPageAndPopupShowsInEnglishWithoutErrors)
{
    s_window->show();
    // The popups the controller opens, with texts of its kind.
    QMetaObject::invokeMethod(s_window, "showMotdDialog", Q_ARG(QVariant, "m1"), Q_ARG(QVariant, "Title"),
                              Q_ARG(QVariant, "Message"), Q_ARG(QVariant, "https://example.invalid/"),
                              Q_ARG(QVariant, "More"), Q_ARG(QVariant, false));
    QMetaObject::invokeMethod(s_window, "showConflictingVpnActiveDialog", Q_ARG(QVariant, "Other VPN"));
    QMetaObject::invokeMethod(s_window, "showSurveyPopup");
    QMetaObject::invokeMethod(s_window, "showTrustedNetworksManagementDialog");
    s_window->setProperty("pVersion", "1.2.3");
    s_window->setProperty("pOEMModeWelcomeScreenVisible", true);
    s_window->setProperty("pTutorialButtonONShown", false);
    s_window->setProperty("pProtectionLogEnabled", true);
    const QVariantMap config{
        {"result", "ok"}, {"enabled", "on"}, {"now", 1000}, {"logStart", 0}, {"logEnd", 1000 + 3 * 3600 + 120}};
    QMetaObject::invokeMethod(s_window, "setProtectionLogConfig", Q_ARG(QVariant, config));
    QStringList texts;
    for (int page : {0, 1, 2, 3, 5, 6, 8, 9, 10}) {
        s_window->setProperty("pCurrentPage", page);
        settle();
        for (QObject* object : everyObject()) {
            const QVariant text = object->property("text");
            if (text.type() == QVariant::String && !text.toString().isEmpty())
                texts << text.toString();
        }
    }
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QLatin1String("<Not translated:"))) << text.toStdString();
    // The walk reached the pages' and the popups' texts, in English.
    for (const char* expected : {"OFF", "Kill switch", "Help improve Tavelo", "Privacy statement", "Version 1.2.3",
                                 "Other VPN is active. Turn it off to let Tavelo protect your connection.",
                                 "Tell us what you think", "Switch on to protect your connection.",
                                 "3 h 2 min left", "Trusted networks", "Get started"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

// The first-use hint under the connect switch asks the user to switch on:
// it shows only while the connection is off (through every connect and
// reconnect it stays away), and switching on with the switch answers it
// for good, as its own "Got it" does.
TEST_F(ShippedWindowTest, TheSwitchsHintShowsOnlyWhileOffAndSwitchingOnAnswersIt)
{
    s_window->show();
    s_scenes->reset();
    s_scenes->setRoot("pTutorialButtonONShown", false);
    QSignalSpy answered(s_window, SIGNAL(tutorialAboutOnButtonShown()));
    QSignalSpy started(s_window, SIGNAL(startVpn(QString)));
    QObject* hint = named("tutorialPopup");
    QObject* text = named("tutorialText");
    ASSERT_TRUE(hint && text);
    const QString switchOn = QStringLiteral("Switch on to protect your connection.");
    struct Row {
        const char* status;
        bool shown;
    };
    for (const Row& row : {Row{"OFF", true}, Row{"CONNECTING", false}, Row{"CONNECTED", false},
                           Row{"CONNECTING", false}, Row{"OFF", true}}) {
        SCOPED_TRACE(row.status);
        s_scenes->setStatus(row.status);
        s_scenes->settle();
        EXPECT_EQ(hint->property("visible").toBool(), row.shown);
        if (row.shown) {
            EXPECT_EQ(text->property("text").toString(), switchOn);
        }
    }
    EXPECT_EQ(answered.count(), 0);

    auto* connectSwitch = qobject_cast<QQuickItem*>(named("connectSwitch"));
    ASSERT_NE(connectSwitch, nullptr);
    clickAt(s_window, connectSwitch->mapToScene(QPointF(connectSwitch->width() / 2, connectSwitch->height() / 2)));
    s_scenes->settle();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(answered.count(), 1);
    EXPECT_TRUE(s_window->property("pTutorialButtonONShown").toBool());
    // Off again (the controller never connected): the switch's hint is done.
    EXPECT_FALSE(hint->property("visible").toBool() && text->property("text").toString() == switchOn);
    s_scenes->reset();
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

// The protection log's switch shows what the user asked for while it is on
// its way (connecting first, then starting) and off once refused; clearing
// and exporting act only on a running log with something in it.
TEST_F(ShippedWindowTest, TheProtectionLogsControlsShowWhatTheyCanDo)
{
    struct Row {
        const char* scene;
        bool switchOn;
        bool actionsEnabled;
    };
    const Row rows[] = {
        {"protection-log-off", false, false},     {"protection-log-connecting", true, false},
        {"protection-log-refused", false, false}, {"protection-log-empty", true, false},
        {"protection-log-data", true, true},
    };
    s_window->show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scene);
        const auto scene = std::find_if(windowscenes::scenes().begin(), windowscenes::scenes().end(),
                                        [&](const windowscenes::Scene& s) { return s.name == std::string(row.scene); });
        ASSERT_NE(scene, windowscenes::scenes().end());
        s_scenes->reset();
        scene->apply(*s_scenes);
        s_scenes->settle();
        QObject* logSwitch = named("protectionLogSwitch");
        ASSERT_NE(logSwitch, nullptr);
        EXPECT_EQ(logSwitch->property("on").toBool(), row.switchOn);
        for (const char* action : {"clearLogButton", "exportLogButton"}) {
            QObject* button = named(action);
            ASSERT_NE(button, nullptr) << action;
            EXPECT_EQ(button->property("enabled").toBool(), row.actionsEnabled) << action;
        }
    }
    s_scenes->reset();
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

// A refused switch-on is told in the window's words: a sentence for each
// reason the backend gives that the window knows, the plain refusal for any
// other; the backend's code itself never shows.
TEST_F(ShippedWindowTest, ARefusedProtectionLogIsToldInWordsNotInTheBackendsCode)
{
    struct Row {
        const char* reason;
        const char* said;
    };
    const Row rows[] = {
        {"not-available-for-this-account", "The protection log is not available for your account."},
        {"upgrade-required", "Update Tavelo to use the protection log."},
        {"not-now", "The protection log could not be switched on. Please try again later."},
        {"", "The protection log could not be switched on. Please try again later."},
    };
    s_window->show();
    s_scenes->reset();
    s_scenes->setStatus("CONNECTED");
    s_scenes->setProtectionLog(false);
    s_scenes->openPage(5);
    s_scenes->setRoot("pProtectionLogSwitchState", QStringLiteral("refused"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        s_scenes->setRoot("pProtectionLogRefusalReason", QString::fromLatin1(row.reason));
        s_scenes->settle();
        QObject* state = named("protectionLogStateText");
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->property("text").toString().toStdString(), row.said);
    }
    s_scenes->reset();
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

// The location list opens scrolled to the chosen location: its row is
// wholly in view, wherever in the list it lies, at the window's default and
// minimum size.
TEST_F(ShippedWindowTest, TheLocationListOpensWithTheChosenSiteInView)
{
    s_window->show();
    const QSize minimum(s_window->minimumWidth(), s_window->minimumHeight());
    for (const QSize& size : {s_defaultSize, minimum}) {
        s_window->resize(size);
        for (int chosen : {3, 8, 10, 13, 15}) {
            SCOPED_TRACE("row " + std::to_string(chosen) + " at " + std::to_string(size.height()));
            s_scenes->reset();
            s_scenes->chooseSite(chosen);
            s_scenes->settle();
            s_scenes->openPage(9);
            s_scenes->settle();
            auto* list = qobject_cast<QQuickItem*>(named("locationsList"));
            ASSERT_NE(list, nullptr);
            const QQuickItem* row = nullptr;
            for (QObject* object : everyObject()) {
                auto* item = qobject_cast<QQuickItem*>(object);
                if (item && item->isVisible() && item->property("selected").toBool()
                    && item->objectName().startsWith(QLatin1String("siteRow_")))
                    row = item;
            }
            ASSERT_NE(row, nullptr) << "the chosen row is not made";
            const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
            const QRectF shown = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
            EXPECT_TRUE(view.contains(shown)) << "row at " << shown.y() << ".." << shown.bottom() << ", list "
                                              << view.y() << ".." << view.bottom();
        }
    }
    s_window->resize(s_defaultSize);
    s_scenes->reset();
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

// The status card's second line says what is known: with the engine out of
// reach not that the connection is off and unprotected, which the engine
// alone could tell; while the engine restores a dropped tunnel, that it
// does, as the notification says, not that a connection the user asked for
// is being made.
TEST_F(ShippedWindowTest, TheStatusCardSaysOnlyWhatIsKnown)
{
    struct Row {
        const char* status;
        bool unreachable;
        bool restoring;
        const char* said;
    };
    const Row rows[] = {
        {"OFF", false, false, "Your connection is not protected"},
        {"OFF", true, false, "Tavelo cannot reach its VPN service"},
        {"CONNECTING", false, false, "Securing your connection\xE2\x80\xA6"},
        {"CONNECTING", false, true, "Tavelo is restoring your connection."},
        {"CONNECTED", false, false, "Your connection is protected"},
    };
    s_window->show();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.status) + (row.unreachable ? ", unreachable" : "")
                     + (row.restoring ? ", restoring" : ""));
        s_scenes->reset();
        s_scenes->setStatus(row.status);
        s_scenes->setRoot("pServiceUnreachable", row.unreachable);
        s_scenes->setRoot("pConnectionRestoring", row.restoring);
        s_scenes->settle();
        QObject* detail = named("statusDetailText");
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->property("text").toString().toStdString(), row.said);
    }
    s_scenes->reset();
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

// Keys pressed as a person presses them: real key events of the test's X
// server (XTest), which reach the window the server gives the focus to.
void pressKey(const char* key)
{
    const testsupport::RunResult sent = testsupport::run({"/usr/bin/xdotool", "key", "--clearmodifiers", key});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
}

bool eventuallyTrue(const std::function<bool()>& condition)
{
    return testsupport::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        std::chrono::seconds(20));
}

QString focusName(QQuickWindow* window)
{
    const QQuickItem* item = window->activeFocusItem();
    return item ? item->objectName() : QString();
}

// The window has the X server's keyboard focus, as a click on it gives it.
void activate(QQuickWindow* window)
{
    window->show();
    window->requestActivate();
    ASSERT_TRUE(eventuallyTrue([&] { return window->isActive(); })) << "the window never got the keyboard";
}

// Tab once and the name of the item that has the focus then (the focus
// moves while the key's events are handled).
QString tabToNext(QQuickWindow* window, const char* key = "Tab")
{
    const QQuickItem* before = window->activeFocusItem();
    pressKey(key);
    eventuallyTrue([&] { return window->activeFocusItem() != before; });
    return focusName(window);
}

// Tab takes the keyboard through every control of the main screen in the
// order a person reads them (the menu, the switch on the status card, the
// first-use hint's button while it shows, the chosen location) and round
// again; each shows a ring that reads on what lies around it, and Space or
// Return acts on it as a click does.
TEST_F(ShippedWindowTest, TabReachesEveryControlInReadingOrderAndSpaceOrReturnActs)
{
    s_scenes->reset();
    ASSERT_NO_FATAL_FAILURE(activate(s_window));
    struct Row {
        const char* name;
        bool firstRun;
        std::vector<QString> order;
    };
    const Row rows[] = {
        {"main screen", false, {"menuButton", "connectSwitch", "selectedSiteButton"}},
        {"main screen with the switch's hint", true,
         {"menuButton", "connectSwitch", "tutorialCloseButton", "selectedSiteButton"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        s_scenes->reset();
        s_scenes->setRoot("pTutorialButtonONShown", !row.firstRun);
        s_scenes->settle();
        std::vector<QString> walked;
        for (size_t i = 0; i < row.order.size() + 1; ++i) {
            walked.push_back(tabToNext(s_window));
            s_scenes->settle();
            const QStringList unreadable = windowcontrast::faults(s_window, s_window->grabWindow());
            EXPECT_TRUE(unreadable.isEmpty()) << walked.back().toStdString() << ": "
                                              << unreadable.join(QLatin1Char('\n')).toStdString();
        }
        std::vector<QString> expected = row.order;
        expected.push_back(row.order.front());
        EXPECT_EQ(walked, expected);
        // Backwards too.
        EXPECT_EQ(tabToNext(s_window, "shift+Tab"), row.order.back());
    }

    // Space and Return on the switch ask for the other state, off and on.
    QSignalSpy started(s_window, SIGNAL(startVpn(QString)));
    QSignalSpy stopped(s_window, SIGNAL(stopVpn()));
    s_scenes->reset();
    ASSERT_TRUE(s_scenes->focus("connectSwitch"));
    pressKey("space");
    ASSERT_TRUE(eventuallyTrue([&] { return started.count() == 1; }));
    pressKey("Return");
    ASSERT_TRUE(eventuallyTrue([&] { return started.count() == 2; }));
    s_scenes->setStatus("CONNECTED");
    s_scenes->settle();
    pressKey("space");
    ASSERT_TRUE(eventuallyTrue([&] { return stopped.count() == 1; }));
    EXPECT_EQ(started.count(), 2);

    // Return on the chosen location opens the location list, where Tab
    // goes on to the way back and the locations; Space on the way back
    // leads home.
    s_scenes->reset();
    ASSERT_TRUE(s_scenes->focus("selectedSiteButton"));
    pressKey("Return");
    ASSERT_TRUE(eventuallyTrue([&] { return s_window->property("pCurrentPage").toInt() == 9; }));
    s_scenes->settle();
    s_scenes->clearFocus();
    EXPECT_EQ(tabToNext(s_window), "menuButton");
    EXPECT_EQ(tabToNext(s_window), "backButton");
    const QString location = tabToNext(s_window);
    EXPECT_TRUE(location.startsWith(QLatin1String("siteRow_")) || location.startsWith(QLatin1String("recentRow_")))
        << location.toStdString();
    QSignalSpy chosen(s_window, SIGNAL(siteChanged(QString, bool, bool)));
    pressKey("Return");
    ASSERT_TRUE(eventuallyTrue([&] { return chosen.count() == 1; })) << location.toStdString();

    // The menu opens with Return on its button; its rows are reached in turn
    // and Space opens one.
    s_scenes->reset();
    ASSERT_TRUE(s_scenes->focus("menuButton"));
    pressKey("Return");
    QObject* state = named("windowState");
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(eventuallyTrue([&] { return state->property("menuOpen").toBool(); }));
    s_scenes->settle();
    QString first = tabToNext(s_window);
    EXPECT_TRUE(first.startsWith(QLatin1String("sideMenuRow"))) << first.toStdString();
    const QString second = tabToNext(s_window);
    EXPECT_TRUE(second.startsWith(QLatin1String("sideMenuRow")) && second != first) << second.toStdString();
    pressKey("space");
    ASSERT_TRUE(eventuallyTrue([&] { return !state->property("menuOpen").toBool(); }));
    EXPECT_NE(s_window->property("pCurrentPage").toInt(), 0);

    // A settings switch is reached and switched with Space.
    s_scenes->reset();
    s_scenes->openPage(6);
    s_scenes->settle();
    s_scenes->clearFocus();
    QSignalSpy killswitch(s_window, SIGNAL(killswitchEnabledClicked(bool)));
    bool reached = false;
    for (int i = 0; i < 40 && !reached; ++i)
        reached = tabToNext(s_window) == QLatin1String("killswitchSwitch");
    ASSERT_TRUE(reached) << "Tab never reached the kill switch's switch";
    pressKey("space");
    ASSERT_TRUE(eventuallyTrue([&] { return killswitch.count() == 1; }));
    EXPECT_EQ(killswitch.takeFirst().value(0).toBool(), false) << "the switch was on";
    s_scenes->reset();
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

// The about view follows the four update properties the controller writes
// and forwards its two buttons as the root's update signals.
// The controller hands the system's language to the window's
// onLanguageChanged; the window answers as a pick in its language list
// does, with newLanguageSelected, unless it shows that language already.
// It offers the languages the controller names, English when none.
TEST_F(ShippedWindowTest, TheSystemsLanguageIsHandedOnAsAPick)
{
    QSignalSpy picked(s_window, SIGNAL(newLanguageSelected(QString)));
    ASSERT_TRUE(picked.isValid());
    s_window->setProperty("pCurrentLanguage", "en");
    ASSERT_TRUE(QMetaObject::invokeMethod(s_window, "onLanguageChanged", Q_ARG(QVariant, "en")));
    EXPECT_EQ(picked.count(), 0);
    ASSERT_TRUE(QMetaObject::invokeMethod(s_window, "onLanguageChanged", Q_ARG(QVariant, "fi")));
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.takeFirst().value(0).toString(), QStringLiteral("fi"));
    EXPECT_EQ(s_window->property("pCurrentLanguage").toString(), QStringLiteral("en"))
        << "the controller writes the language it took";

    s_window->setProperty("pCurrentPage", 6);
    settle();
    auto* box = named("languageBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("count").toInt(), 1);
    s_window->setProperty("pSupportedLanguages", QVariantList{QStringLiteral("en"), QStringLiteral("fi")});
    s_window->setProperty("pCurrentLanguage", "fi");
    settle();
    EXPECT_EQ(box->property("count").toInt(), 2);
    EXPECT_EQ(box->property("currentIndex").toInt(), 1);
    // A stored language the window has no texts for shows as English.
    s_window->setProperty("pCurrentLanguage", "de");
    settle();
    EXPECT_EQ(box->property("currentIndex").toInt(), 0);
}

// Every page and popup, filled as the controller fills them (and in the
// states worth seeing: connecting, a first run, an empty protection log, an
// open dialog...), at the size the window opens with and made as small as
// it may be: no text elided (unless it shows the whole text on hover) or
// cut, no two controls over each other, no popup over a page it leaves in
// use, nothing outside the window, no list cut without a scroll bar that
// shows it scrolls; and in its picture every text stands out from what lies
// beneath it as the accessibility guidelines ask (4.5:1, 3:1 when large).
TEST_F(ShippedWindowTest, EveryPageAndPopupIsLaidOutWholeAtTheDefaultAndTheMinimumSize)
{
    ASSERT_NO_FATAL_FAILURE(expectTheRunsFonts());
    expectEverySceneLaidOutWhole();
}

// In another face than its own (taller lines, wider letters) the window still
// lays out whole: the main page's globe gives way to the card, the counts and
// the location.
TEST_F(WindowWithoutItsFaces, EveryPageAndPopupIsLaidOutWholeInTheSystemsHelveticaToo)
{
    ASSERT_NO_FATAL_FAILURE(expectTheRunsFonts());
    ASSERT_EQ(QRawFont::fromFont(QGuiApplication::font()).familyName(), s_fonts->helvetica());
    expectEverySceneLaidOutWhole();
}

// Every text of every page and popup is drawn in the face the bundle ships,
// whatever face the system gives for "Helvetica" (the name the window drew
// with before it had a face of its own) and whether the system has the
// shipped family at all: Qt draws it from the shipped file (the same font
// tables), and a line of it is as wide as that file's glyphs make it.
TEST_F(ShippedWindowTest, EveryTextIsDrawnInTheShippedFaceWhateverTheSystemGivesForHelvetica)
{
    ASSERT_NO_FATAL_FAILURE(expectTheRunsFonts());
    std::vector<QRawFont> faces;
    for (const QString& file : shippedFaces())
        faces.emplace_back(file, 16);
    ASSERT_GE(faces.size(), 2u) << OMTEST_APP_FONTS;
    const auto isBold = [](int weight) { return weight >= QFont::DemiBold; };
    const auto shippedFor = [&](const QFont& font) -> QRawFont {
        for (const QRawFont& face : faces)
            if (face.isValid() && isBold(face.weight()) == isBold(font.weight())
                && (face.style() != QFont::StyleNormal) == font.italic())
                return face;
        return QRawFont();
    };
    // A line's width from the file's own advances, kerning aside: a few
    // pairs of a line move it by a fraction of a pixel each.
    const auto fileWidth = [](QRawFont face, const QFont& font, const QString& text) {
        face.setPixelSize(font.pixelSize());
        qreal width = 0;
        for (const QPointF& advance :
             face.advancesForGlyphIndexes(face.glyphIndexesForString(text), QRawFont::UseDesignMetrics))
            width += advance.x();
        return width;
    };
    // What the system gives for "Helvetica" in the text's weight and slant.
    const auto helveticaFor = [](const QFont& font) {
        QFont helvetica(QStringLiteral("Helvetica"));
        helvetica.setWeight(font.weight());
        helvetica.setItalic(font.italic());
        return QRawFont::fromFont(helvetica);
    };

    s_window->show();
    int texts = 0;
    int measured = 0;
    int apartFromHelvetica = 0;
    for (const windowscenes::Scene& scene : windowscenes::scenes()) {
        SCOPED_TRACE(scene.name);
        s_scenes->reset();
        scene.apply(*s_scenes);
        s_scenes->settle();
        for (QObject* object : everyObject()) {
            auto* item = qobject_cast<QQuickItem*>(object);
            if (!item || !item->isVisible()
                || !(item->inherits("QQuickText") || item->inherits("QQuickTextInput")
                     || item->inherits("QQuickTextEdit")))
                continue;
            const QString text = item->property("text").toString();
            if (text.trimmed().isEmpty())
                continue;
            SCOPED_TRACE(text.toStdString());
            const QFont font = item->property("font").value<QFont>();
            const QRawFont shipped = shippedFor(font);
            ASSERT_TRUE(shipped.isValid()) << "no shipped face of weight " << font.weight();
            const QRawFont drawn = QRawFont::fromFont(font);
            ++texts;
            EXPECT_EQ(drawn.familyName(), shipped.familyName());
            EXPECT_EQ(drawn.styleName(), shipped.styleName());
            EXPECT_TRUE(drawn.fontTable("head") == shipped.fontTable("head")) << "drawn from another file";

            // A plain line of its own: its natural width against the file's.
            if (!item->inherits("QQuickText") || font.pixelSize() <= 0 || text.contains(QLatin1Char('\n'))
                || text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('&'))
                || font.capitalization() != QFont::MixedCase || font.letterSpacing() != 0 || font.wordSpacing() != 0)
                continue;
            const qreal width = item->implicitWidth() - item->property("leftPadding").toReal()
                                - item->property("rightPadding").toReal();
            const qreal expected = fileWidth(shipped, font, text);
            EXPECT_NEAR(width, expected, 1 + expected * 0.03);
            ++measured;
            if (std::abs(width - fileWidth(helveticaFor(font), font, text)) > 1 + expected * 0.03)
                ++apartFromHelvetica;
        }
    }
    EXPECT_GT(texts, 100);
    EXPECT_GT(measured, 50);
    // Where the system's Helvetica is another face, the widths tell them apart.
    if (s_fonts->name() == "helvetica-serif") {
        EXPECT_GT(apartFromHelvetica, measured / 2);
    }
    std::printf("%d texts, %d measured, %d apart from %s\n", texts, measured, apartFromHelvetica,
                qPrintable(helveticaFor(QFont()).familyName()));
    s_scenes->reset();
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

// The logo the controller names is drawn in the header and on the About
// page: the built-in one from the window's resources, or an operator's own
// picture from its customization in its place.
TEST_F(ShippedWindowTest, TheHeaderAndAboutDrawTheLogoTheControllerNames)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // An operator's logo of the customization's size, in a colour the
    // window's theme does not use.
    const QString operatorLogo = folder.filePath(QStringLiteral("operator_icon.png"));
    QImage picture(300, 180, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 255));
    ASSERT_TRUE(picture.save(operatorLogo));

    s_window->show();
    s_scenes->reset();
    const auto drawn = [](const char* logo, const QImage& frame) {
        auto* item = qobject_cast<QQuickItem*>(named(logo));
        if (!item || !item->isVisible())
            return -1;
        const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
        int magenta = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = frame.pixelColor(x, y);
                magenta += c.red() > 200 && c.green() < 60 && c.blue() > 200;
            }
        return magenta;
    };
    struct Case {
        QString path;
        bool operatorsOwn;
    };
    for (const Case& c : {Case{QStringLiteral("/images/logo.svg"), false},
                          Case{QStringLiteral("file://") + operatorLogo, true}}) {
        SCOPED_TRACE(c.path.toStdString());
        s_scenes->setRoot("pLogoPath", c.path);
        for (const auto& [page, logo] : {std::pair<int, const char*>{0, "headerLogo"}, {10, "aboutLogo"}}) {
            SCOPED_TRACE(logo);
            s_scenes->openPage(page);
            s_scenes->settle();
            QObject* loaded = named((std::string(logo) + "Picture").c_str());
            ASSERT_NE(loaded, nullptr);
            // 1: Image.Ready, the picture was found and read.
            EXPECT_EQ(loaded->property("status").toInt(), 1) << loaded->property("source").toString().toStdString();
            EXPECT_GT(loaded->property("paintedWidth").toDouble(), 0.0);
            const int magenta = drawn(logo, s_window->grabWindow());
            ASSERT_GE(magenta, 0) << "not shown";
            if (c.operatorsOwn)
                EXPECT_GT(magenta, 100) << "the operator's logo is not drawn";
            else
                EXPECT_EQ(magenta, 0);
        }
    }
    s_scenes->setRoot("pLogoPath", QStringLiteral("/images/logo.svg"));
    s_scenes->reset();
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

TEST_F(ShippedWindowTest, TheAboutViewShowsTheUpdateStateAndRaisesItsActions)
{
    s_window->show();
    s_window->setProperty("pCurrentPage", 10);
    for (const char* property : {"pUpdateCheckOngoing", "pUpdateAvailable"})
        s_window->setProperty(property, false);
    for (const char* property : {"pUpdateCheckResultStr", "pUpdateCheckedLastTimeStr"})
        s_window->setProperty(property, QString());
    settle();
    QObject* check = named("checkUpdatesButton");
    QObject* install = named("updateNowButton");
    QObject* result = named("updateResultText");
    QObject* checked = named("updateCheckedText");
    ASSERT_TRUE(check && install && result && checked);
    EXPECT_TRUE(check->property("enabled").toBool());
    EXPECT_EQ(check->property("text").toString(), QStringLiteral("Check for updates"));
    EXPECT_FALSE(install->property("visible").toBool());
    EXPECT_FALSE(checked->property("visible").toBool());

    s_window->setProperty("pUpdateCheckOngoing", true);
    settle();
    EXPECT_FALSE(check->property("enabled").toBool());

    s_window->setProperty("pUpdateCheckOngoing", false);
    s_window->setProperty("pUpdateAvailable", true);
    s_window->setProperty("pUpdateCheckResultStr", QStringLiteral("New update available: 2.0.0"));
    s_window->setProperty("pUpdateCheckedLastTimeStr", QStringLiteral("12/15/26 9:30 AM"));
    settle();
    EXPECT_TRUE(check->property("enabled").toBool());
    EXPECT_TRUE(install->property("visible").toBool());
    EXPECT_EQ(install->property("text").toString(), QStringLiteral("Update now"));
    EXPECT_EQ(result->property("text").toString(), QStringLiteral("New update available: 2.0.0"));
    EXPECT_TRUE(checked->property("visible").toBool());
    EXPECT_EQ(checked->property("text").toString(), QStringLiteral("Last checked: 12/15/26 9:30 AM"));

    QSignalSpy checks(s_window, SIGNAL(checkUpdatesFromUI()));
    QSignalSpy installs(s_window, SIGNAL(updateNow()));
    ASSERT_TRUE(QMetaObject::invokeMethod(check, "clicked"));
    EXPECT_EQ(checks.count(), 1);
    EXPECT_EQ(installs.count(), 0);
    ASSERT_TRUE(QMetaObject::invokeMethod(install, "clicked"));
    EXPECT_EQ(installs.count(), 1);
    EXPECT_TRUE(s_scenes->warnings().isEmpty()) << s_scenes->warnings().toStdString();
}

} // namespace
