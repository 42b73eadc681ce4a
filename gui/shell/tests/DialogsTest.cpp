// The native dialogs and the application object with real windows on an X
// server of the test's own; buttons and keys are pressed with QTest through
// the dialogs' answer hook, as a test program answers them.
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "gui/shell/ExecutableFileDialog.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/IPvpnGuiApplicationHooks.h"
#include "gui/shell/QTaveloApplication.h"
#include "gui/shell/RenderingErrorActionHandler.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/VELDialog.h"
#include "gui/support/VELUrlOpener.h"
#include "platform/paths/OmPaths.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QImage>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractProxyModel>
#include <QSignalSpy>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using testsupport::LogRecorder;
using Events = std::vector<std::pair<int, int>>;

// Each test gets a fresh fixture: its own X display, environment and application object. The
// helpers divide the work: answerWith installs what happens while a box is open, press and button
// work on that box, recorder gathers the dialog's reports, and eventually turns the event loop
// where no modal loop is running.
class Dialogs : public ::testing::Test {
protected:
    // The order matters: the display must run before its name can go into DISPLAY, and the
    // environment must be set before the application object exists, because Qt picks its platform
    // plugin and connects to the X server while that object is constructed.
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, which
        // then finds m_app null; resetting a null pointer does nothing.
        ASSERT_TRUE(m_display.running()) << m_display.output();
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("DISPLAY", m_display.display()));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        // After this line and the unsetenv below it the variable is absent from the environment,
        // not merely empty.
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnv>("SESSION_MANAGER", ""));
        ::unsetenv("SESSION_MANAGER");
        // Qt keeps referring to argc and argv for as long as the application object lives, so they
        // are fields declared before m_app and not locals of this method.
        m_app = std::make_unique<QTaveloApplication>(m_argc, m_argv);
    }
    // The hook is process-wide and its lambda holds this fixture's address, so it is taken away
    // before the fixture goes. The application is then destroyed here, while the display server
    // and the event records are still alive; left to the member destructors, it would outlast
    // m_events and m_dialogs, which are declared after it.
    void TearDown() override
    {
        VELDialog::setAnswerHookForTesting({});
        m_app.reset();
    }

    // Records every report, and which dialog it named.
    VELDialog::EventHandler recorder()
    {
        // The handler captures this and appends to the fixture's fields, so a dialog that uses it
        // must not report after the test has ended.
        return [this](std::shared_ptr<VELDialog> dialog, VELDialog::Event& event) {
            // A report is kept as {kind, button}: pressing button 2 gives {0, 2}, and the closing
            // that follows gives {1, 0}.
            m_events.emplace_back(event.kind, event.button);
            m_dialogs.push_back(dialog.get());
        };
    }
    // Answers the next box with `answer`, after checking it with `look`.
    void answerWith(std::function<void(QMessageBox&)> answer)
    {
        // The hook keeps a copy of `answer`, but the lambdas the tests pass often capture their
        // locals by reference, so the hook must be replaced or cleared before another box opens
        // outside that scope. m_seen is set here and not set back; a test that wants to know it
        // for each row clears it first.
        VELDialog::setAnswerHookForTesting([this, answer](QMessageBox& box) {
            m_seen = true;
            answer(box);
        });
    }
    // Matches the exact text among visible push buttons and gives null when there is none. The
    // visibility check matters for blank titles: a hidden placeholder and a visible blank button
    // both read " ", and the placeholder must not be taken for the other.
    static QPushButton* button(QMessageBox& box, const QString& text)
    {
        for (QPushButton* candidate : box.findChildren<QPushButton*>())
            if (candidate->text() == text && candidate->isVisible())
                return candidate;
        return nullptr;
    }
    static void press(QMessageBox& box, const QString& text)
    {
        // The assertion returns from press alone: the test is marked failed, but the caller goes
        // on with its next line.
        QPushButton* target = button(box, text);
        ASSERT_NE(target, nullptr) << text.toStdString();
        // QTest hands the click straight to the widget, so neither the X pointer's position nor
        // the keyboard focus plays a part.
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // For sheets and other windows shown without a blocking call: no event loop runs between the
    // test's lines, so events are processed before each look at the condition. Gives false when 30
    // seconds pass without it becoming true.
    bool eventually(const std::function<bool()>& condition)
    {
        return testsupport::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            std::chrono::seconds(30));
    }

    // Declared first and so destroyed last: the server outlives the application that is connected
    // to it.
    testsupport::PrivateDisplay m_display;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
    int m_argc = 1;
    char m_name[16] = "dialogs_test";
    // Ends with a null pointer, as argv does by convention; m_argc counts the name alone.
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QTaveloApplication> m_app;
    Events m_events;
    // Plain addresses, kept for comparison with a dialog the test still holds; they own nothing,
    // and null stands for a report that named no dialog.
    std::vector<VELDialog*> m_dialogs;
    bool m_seen = false;
};

// Registered for a scheme, it tells which links went Qt's own way, which
// starts the desktop's opener with the group a set-group-ID client holds.
class QtOpenerRoute : public QObject {
    Q_OBJECT
public:
    explicit QtOpenerRoute(const char* scheme) : m_scheme(QString::fromLatin1(scheme))
    {
        // Qt finds the slot by the name "open" at run time, so the method below must stay a slot
        // that takes a QUrl. The registration is process-wide and keeps a pointer to this object,
        // which is why the destructor removes it.
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    ~QtOpenerRoute() override { QDesktopServices::unsetUrlHandler(m_scheme); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }

private:
    QString m_scheme;
};

// A link in a box's text, clicked, goes to the client's opener, which
// opens a web link and refuses any other; none goes Qt's own way.
TEST_F(Dialogs, LinksInABoxsTextOpenThroughTheClientsOpener)
{
    const struct {
        const char* link;
        bool opened;
    } rows[] = {
        {"https://community.example/help", true},
        {"x-omtest:box", false},
    };
    QList<QUrl> opened;
    const VELUrlOpener::Launcher before = VELUrlOpener::setLauncherForTesting([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        opened.clear();
        // Both schemes are watched in every row, so a link that slips past the client's opener is
        // noticed whether it is a web link or not. The handlers go at the end of each pass, before
        // the next row registers its own.
        QtOpenerRoute qtWeb("https");
        QtOpenerRoute qtOther("x-omtest");
        LogRecorder log;
        auto dialog = VELDialog::create();
        // Forty letters make the link long enough to be hit without knowing how the label lays out
        // its text.
        dialog->setMessageText("Links").setInformativeText(std::string("<a href=\"") + row.link + "\">"
                                                           + std::string(40, 'X') + "</a>");
        // Assertions in this lambda leave the lambda and not the test, so after a failed one the
        // box is not answered with OK here.
        answerWith([&](QMessageBox& box) {
            auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            ASSERT_NE(label, nullptr);
            ASSERT_TRUE(label->isVisible());
            // On the link's first characters.
            const QFontMetrics metrics(label->font());
            // Four letter widths from the left and just below half a line's height: about a tenth
            // of the way along the forty-letter link, on its first line.
            const QPoint link = label->contentsRect().topLeft()
                                + QPoint(metrics.horizontalAdvance(QStringLiteral("XXXX")), metrics.height() / 2 + 2);
            QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, link);
            // Clicking the link leaves the box open; a button has to be pressed before show() can
            // return.
            press(box, "OK");
        });
        // show() blocks until the box is answered, so the hook has run and the records are
        // complete on the next line.
        dialog->show();
        EXPECT_TRUE(m_seen);
        EXPECT_EQ(qtWeb.urls.size() + qtOther.urls.size(), 0) << "Qt's own way";
        EXPECT_EQ(opened, row.opened ? QList<QUrl>{QUrl(QString::fromLatin1(row.link))} : QList<QUrl>{});
        // The warning must appear exactly when the link is refused: an opened link with a warning
        // fails here just like a refused one without.
        EXPECT_EQ(log.contains(OM::LogWarning, "Not opened: "), !row.opened) << log.text();
        if (!row.opened) {
            EXPECT_TRUE(log.contains("not a \"x-omtest\" link")) << log.text();
        }
    }
    VELUrlOpener::setLauncherForTesting(before);
}

// No button is added here, so the box shows its preset one, which reports as button 1.
TEST_F(Dialogs, ThePresetButtonReportsPressedThenClosed)
{
    auto dialog = VELDialog::create();
    dialog->setMessageText("Title").setInformativeText("Details").setEventHandler(recorder());
    answerWith([](QMessageBox& box) {
        EXPECT_EQ(box.text(), "Title");
        EXPECT_EQ(box.informativeText(), "Details");
        ASSERT_NE(box.defaultButton(), nullptr);
        EXPECT_EQ(box.defaultButton()->text(), "OK");
        EXPECT_EQ(box.findChildren<QPushButton*>().size(), 1) << "one push button, no help button";
        press(box, "OK");
    });
    dialog->show();
    EXPECT_TRUE(m_seen);
    EXPECT_EQ(m_events, (Events{{0, 1}, {1, 0}}));
    // Both reports, the press and the closing, must name the dialog that was shown.
    EXPECT_EQ(m_dialogs, (std::vector<VELDialog*>{dialog.get(), dialog.get()}));
}

// Return presses the button at the default position.
TEST_F(Dialogs, ReturnPressesTheDefaultButton)
{
    struct Row {
        const char* name;
        std::vector<std::pair<int, std::string>> buttons;
        // Counted from 1 over the buttons in order, with a hidden placeholder counted too: in the
        // last row position 2 is "Go", although it is the first button a user sees.
        int defaultPosition;
        Events expected;
    };
    const Row rows[] = {
        {"preset only", {}, 1, {{0, 1}, {1, 0}}},
        {"two buttons, the second is default", {{1, "Yes"}, {2, "No"}}, 2, {{0, 2}, {1, 0}}},
        {"three buttons, the first is default", {{1, "Yes"}, {2, "No"}, {3, "Later"}}, 1, {{0, 1}, {1, 0}}},
        {"three buttons, the third is default", {{1, "Yes"}, {2, "No"}, {3, "Later"}}, 3, {{0, 3}, {1, 0}}},
        {"placeholder first, the second is default", {{1, ""}, {2, "Go"}}, 2, {{0, 2}, {1, 0}}},
    };
    for (const Row& row : rows) {
        m_events.clear();
        auto dialog = VELDialog::create();
        for (const auto& [id, title] : row.buttons)
            dialog->addButton(id, title);
        dialog->setDefaultButton(row.defaultPosition).setEventHandler(recorder());
        // The key goes to the box itself and not to a button, so it is the dialog's own handling
        // of Return that picks the default button.
        answerWith([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
        dialog->show();
        EXPECT_EQ(m_events, row.expected) << row.name;
    }
}

// Button 2 without button 1: the first push button is a hidden placeholder,
// so button 2 answers 1001 (seen in the sheet's log line).
TEST_F(Dialogs, AnEmptyTitleMakesAHiddenPlaceholder)
{
    QWindow main;
    main.setGeometry(100, 100, 300, 200);
    main.show();
    // The application is given the address of a local window, so it is taken back at the end of
    // the test, before the window is destroyed.
    m_app->setGui(&main, nullptr);
    auto dialog = VELDialog::create();
    dialog->addButton(1, "").addButton(2, "Later").setEventHandler(recorder());
    LogRecorder log;
    // showAsync returns while the box is still open, so the test works on messageBox() directly
    // instead of going through the answer hook.
    ASSERT_TRUE(dialog->showAsync());
    QMessageBox* box = dialog->messageBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(eventually([&] { return box->isVisible(); }));
    const auto buttons = box->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    // The placeholder is a real push button, titled with one space and not shown; both conditions
    // must hold for it to count.
    int hidden = 0;
    for (QPushButton* candidate : buttons)
        hidden += candidate->text() == " " && !candidate->isVisible();
    EXPECT_EQ(hidden, 1);
    press(*box, "Later");
    // The reports arrive through the event loop, so the test waits for both before it compares
    // them.
    ASSERT_TRUE(eventually([&] { return m_events.size() == 2; }));
    // The report carries the id given to addButton, 2, and not the position-based answer 1001 that
    // the log shows.
    EXPECT_EQ(m_events, (Events{{0, 2}, {1, 0}}));
    EXPECT_TRUE(log.contains(OM::LogInfo, "showAsync_block_invoke: 1001")) << log.text();
    m_app->setGui(nullptr, nullptr);
}

// A default position past the buttons adds a visible blank button that
// carries Return but stands for no id.
TEST_F(Dialogs, TheExtraBlankButtonReportsNothing)
{
    auto dialog = VELDialog::create();
    // Three push buttons come of this: the placeholder for the absent button 1, "No" for button 2,
    // and a blank one so that position 3 exists.
    dialog->addButton(2, "No").setDefaultButton(3).setEventHandler(recorder());
    answerWith([](QMessageBox& box) {
        QPushButton* blank = button(box, " ");
        ASSERT_NE(blank, nullptr) << "a visible blank button";
        EXPECT_EQ(box.defaultButton(), blank);
        QTest::keyClick(&box, Qt::Key_Return);
    });
    LogRecorder log;
    dialog->show();
    // Neither a press nor a closing is reported, yet show() returns. The third push button answers
    // 1002, one above the second's 1001, and no id belongs to it.
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(log.contains(OM::LogFatal, "Unexpeced button:1002")) << log.text();
}

TEST_F(Dialogs, TheHelpButtonReportsWithoutClosing)
{
    auto dialog = VELDialog::create();
    // Id 4 becomes the help button, found by its object name, and does not replace the preset OK,
    // which is still there to close the box.
    dialog->addButton(4, "Help").setEventHandler(recorder());
    answerWith([this](QMessageBox& box) {
        auto* help = box.findChild<QPushButton*>("helpButton");
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        QTest::mouseClick(help, Qt::LeftButton);
        EXPECT_TRUE(box.isVisible()) << "help leaves the box open";
        // Checked inside the hook, while the box is open: the help report is made during the
        // click, not saved up until the box closes.
        EXPECT_EQ(m_events, (Events{{0, 4}}));
        press(box, "OK");
    });
    dialog->show();
    // Help first, then the usual pair for OK: the help click itself produces no closing report.
    EXPECT_EQ(m_events, (Events{{0, 4}, {0, 1}, {1, 0}}));
    EXPECT_EQ(m_dialogs.front(), nullptr) << "help reports through the delegate, which names no dialog";

    // An empty help title: no help button.
    auto plain = VELDialog::create();
    plain->addButton(4, "").setEventHandler(recorder());
    answerWith([](QMessageBox& box) {
        EXPECT_EQ(box.findChild<QPushButton*>("helpButton"), nullptr);
        press(box, "OK");
    });
    plain->show();
}

TEST_F(Dialogs, StylesProgressAndForeground)
{
    // Styles 0 and 1 share an icon, and 9, a value beyond the named ones, is treated like 3.
    const std::vector<std::pair<int, QMessageBox::Icon>> styles = {{0, QMessageBox::Information},
                                                                   {1, QMessageBox::Information},
                                                                   {2, QMessageBox::Warning},
                                                                   {3, QMessageBox::Critical},
                                                                   {9, QMessageBox::Critical}};
    for (const auto& [style, icon] : styles) {
        auto dialog = VELDialog::create();
        // Foreground is asked for with style 3 alone and progress with style 2 alone, so the other
        // rows show that neither comes with a style by itself.
        dialog->setStyle(style).setForceForeground(style == 3);
        dialog->setShowProgress(style == 2);
        answerWith([&](QMessageBox& box) {
            EXPECT_EQ(box.icon(), icon) << style;
            EXPECT_EQ(box.windowFlags().testFlag(Qt::WindowStaysOnTopHint), style == 3) << style;
            auto* progress = box.findChild<QProgressBar*>("progress");
            EXPECT_EQ(progress != nullptr, style == 2) << style;
            if (progress) {
                EXPECT_EQ(progress->size(), QSize(300, 20));
                // Qt draws a moving busy bar instead of a percentage when minimum and maximum are
                // both 0.
                EXPECT_EQ(progress->maximum(), 0) << "indeterminate";
            }
            press(box, "OK");
        });
        dialog->show();
    }
}

// A box opens centred on the main window (not where the desktop puts a
// window without a parent widget: the screen's middle, here the window's
// right edge), modal or as a sheet, and is drawn in the window's theme: its
// ground in the window's surface colour, its default button filled in the accent.
TEST_F(Dialogs, BoxesOpenCentredOnTheMainWindowInItsLook)
{
    QWindow main;
    main.setGeometry(40, 60, 320, 420);
    main.show();
    // The window's place is read only after the X server has shown it; before that its frame
    // geometry need not be the final one.
    ASSERT_TRUE(eventually([&] { return main.isExposed(); }));
    m_app->setGui(&main, nullptr);
    const QPoint middle = main.frameGeometry().center();

    QRect placed;
    QImage picture;
    QRect defaultButton;
    // Everything is measured inside the hook, while the box is on the screen, and compared after
    // show() has returned. The box is closed by done(0), without a button.
    answerWith([&](QMessageBox& box) {
        placed = box.frameGeometry();
        picture = box.grab().toImage();
        // Mapped to the box's coordinates, so the rectangle can be used directly to pick pixels
        // from the grabbed picture. Without a default button it stays invalid, which the assertion
        // below catches.
        if (QPushButton* chosen = box.defaultButton())
            defaultButton = QRect(chosen->mapTo(&box, QPoint(0, 0)), chosen->size());
        box.done(0);
    });
    auto dialog = VELDialog::create();
    dialog->setMessageText("Tavelo cannot reach its service").setInformativeText("Restart it now?");
    dialog->addButton(1, "Restart").addButton(2, "Close").setDefaultButton(2);
    dialog->show();
    ASSERT_TRUE(m_seen);
    // Two pixels of slack across both axes together, since centring odd and even sizes on each
    // other cannot come out exact.
    EXPECT_LE((placed.center() - middle).manhattanLength(), 2) << placed.x() << "," << placed.y();
    ASSERT_FALSE(picture.isNull());
    // Two pixels in from the left edge at half height, where the box's ground shows and no text or
    // button lies.
    EXPECT_EQ(picture.pixelColor(2, picture.height() / 2), QColor(0x16, 0x26, 0x3d));
    // "Close" takes Return: it is the button filled in the accent.
    ASSERT_TRUE(defaultButton.isValid());
    // Six pixels inside the button's left edge at half height: past the border and before the
    // title, so the fill itself is sampled.
    EXPECT_EQ(picture.pixelColor(defaultButton.left() + 6, defaultButton.center().y()), QColor(0x1f, 0xb5, 0x7a));

    // As a sheet, on a window moved meanwhile; nobody answers it.
    VELDialog::setAnswerHookForTesting({});
    main.setGeometry(200, 90, 320, 420);
    // Moving a window is a request to the X server; the sheet is opened only once the new position
    // has come back, or it could be centred on the old one.
    ASSERT_TRUE(eventually([&] { return main.frameGeometry().topLeft() == QPoint(200, 90); }));
    // The same dialog object is shown a second time, now as a sheet; its texts and buttons need
    // not be set again.
    ASSERT_TRUE(dialog->showAsync());
    QMessageBox* box = dialog->messageBox();
    ASSERT_TRUE(eventually([&] { return box->isVisible(); }));
    EXPECT_LE((box->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 2);
    dialog->dismiss(&main);
    m_app->setGui(nullptr, nullptr);
}

// A key pressed as a person presses it: a real key event of the test's X
// server (XTest), which goes to the window that has the keyboard, here the
// box (it gets the keyboard as it opens, as a window manager gives it).
void takeKeyboard(QMessageBox& box)
{
    // Called before every key, so a box that already has the keyboard is left as it is.
    if (box.isActiveWindow())
        return;
    box.activateWindow();
    // The assertion can only leave this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return box.isActiveWindow();
        },
        std::chrono::seconds(20)))
        << "the box never got the keyboard";
}

void sendKey(const char* key)
{
    // xdotool finds the server through DISPLAY, which the fixture has pointed at the test's own
    // display. Exit code 0 says the key was sent, not that the box has handled it: that happens
    // when Qt next processes events.
    const testsupport::RunResult sent = testsupport::run({"/usr/bin/xdotool", "key", "--clearmodifiers", key});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
}

// An alert in the window's look: the button Return presses is the one
// filled in the accent, and it has the focus (its white ring) as the box
// opens; Tab moves the focus, and the fill and Return with it; Escape
// gives the box's cancelling answer (a question's second button, a
// notice's only one). However short its texts, the box is as wide as every
// box (300 pixels).
TEST_F(Dialogs, TheFilledButtonIsTheOneReturnPressesAndEscapeCancels)
{
    const QColor accent(0x1f, 0xb5, 0x7a);
    struct Row {
        const char* name;
        std::vector<std::string> buttons;
        int defaultPosition;
        std::vector<const char*> keys;
        // The id expected in the report. In the retry rows it parts from the default: Return gives
        // 1, the default, while Escape gives 2, the cancelling button.
        int pressed;
    };
    const Row rows[] = {
        {"the quit question, Return", {"Yes", "Cancel"}, 2, {"Return"}, 2},
        {"the quit question, Escape", {"Yes", "Cancel"}, 2, {"Escape"}, 2},
        {"the quit question, Tab and Return", {"Yes", "Cancel"}, 2, {"Tab", "Return"}, 1},
        {"the restart offer, Return", {"Restart service", "Close"}, 2, {"Return"}, 2},
        {"the restart offer, Tab and Space", {"Restart service", "Close"}, 2, {"Tab", "space"}, 1},
        {"the restart offer, Escape", {"Restart service", "Close"}, 2, {"Escape"}, 2},
        {"a failure with a retry, Return", {"Try again", "Close"}, 1, {"Return"}, 1},
        {"a failure with a retry, Escape", {"Try again", "Close"}, 1, {"Escape"}, 2},
        {"a notice, Return", {"OK"}, 1, {"Return"}, 1},
        {"a notice, Escape", {"OK"}, 1, {"Escape"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_events.clear();
        // Cleared for each row, so that a box from an earlier row cannot stand in for one that did
        // not open.
        m_seen = false;
        auto dialog = VELDialog::create();
        dialog->setMessageText("Quit Tavelo").setInformativeText("Sure?");
        // Ids are the positions counted from 1, so the default position, the pressed id and the
        // index into row.buttons differ by one at most.
        for (size_t i = 0; i < row.buttons.size(); ++i)
            dialog->addButton(static_cast<int>(i) + 1, row.buttons[i]);
        dialog->setDefaultButton(row.defaultPosition).setEventHandler(recorder());
        int width = 0;
        // Before each key: which button is filled, which has the focus.
        std::vector<std::vector<bool>> filled;
        std::vector<QString> focused;
        answerWith([&](QMessageBox& box) {
            width = box.width();
            for (const char* key : row.keys) {
                ASSERT_NO_FATAL_FAILURE(takeKeyboard(box));
                // Taken before the key is sent, so entry 0 shows the box as it opened and entry 1
                // shows it after the first key.
                const QImage picture = box.grab().toImage();
                std::vector<bool> fills;
                for (const std::string& title : row.buttons) {
                    QPushButton* shown = button(box, QString::fromStdString(title));
                    ASSERT_NE(shown, nullptr);
                    const QPoint at = shown->mapTo(&box, QPoint(6, shown->height() / 2));
                    fills.push_back(picture.pixelColor(at) == accent);
                }
                filled.push_back(fills);
                // Something other than a push button with the focus, or nothing at all, is
                // recorded as an empty title and fails the comparison below.
                auto* focus = qobject_cast<QPushButton*>(QApplication::focusWidget());
                focused.push_back(focus ? focus->text() : QString());
                ASSERT_NO_FATAL_FAILURE(sendKey(key));
                // A Tab leaves the box open, and the next picture must not be taken before the
                // focus has moved. The keys that close the box need no wait: they are handled once
                // the hook returns and the box's own loop goes on.
                if (std::string(key) == "Tab")
                    eventually([&] { return QApplication::focusWidget() != focus; });
            }
        });
        dialog->show();
        ASSERT_TRUE(m_seen);
        EXPECT_GE(width, 300);
        EXPECT_EQ(m_events, (Events{{0, row.pressed}, {1, 0}}));
        // As the box opens, the default button is filled and has the focus;
        // after a Tab, the other one. Never two filled.
        ASSERT_FALSE(filled.empty());
        for (size_t step = 0; step < filled.size(); ++step) {
            // The other button of a pair: default 2 gives 2 % 2 + 1 = 1, and default 1 gives 1 % 2
            // + 1 = 2. This holds for rows with two buttons and at most one Tab; the one-button
            // rows stop at step 0.
            const int withFocus = step == 0 ? row.defaultPosition : (row.defaultPosition % 2) + 1;
            for (size_t i = 0; i < row.buttons.size(); ++i)
                EXPECT_EQ(filled[step][i], static_cast<int>(i) + 1 == withFocus)
                    << "step " << step << ", " << row.buttons[i];
            // withFocus counts from 1 and the titles from 0, hence the subtraction.
            EXPECT_EQ(focused[step].toStdString(), row.buttons.at(static_cast<size_t>(withFocus) - 1)) << step;
        }
    }
}

// The box that waits while diagnostics are collected, shown as the
// controller shows it (on the main window, both its buttons hidden): its
// progress bar lies below its heading and text, inside the box, which is as
// wide as every box.
TEST_F(Dialogs, AProgressBoxShowsItsBarBelowItsTexts)
{
    QWindow main;
    main.setGeometry(100, 100, 420, 640);
    main.show();
    ASSERT_TRUE(eventually([&] { return main.isExposed(); }));
    m_app->setGui(&main, nullptr);
    auto dialog = VELDialog::create();
    dialog->setShowProgress(true);
    // Both buttons get empty titles and so become hidden placeholders; adding them also keeps the
    // preset OK from appearing.
    dialog->setMessageText("Collecting diagnostics")
        .setInformativeText("Please wait, this takes a moment.")
        .addButton(1, std::string())
        .addButton(2, std::string());
    ASSERT_TRUE(dialog->showAsync());
    QMessageBox* box = dialog->messageBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(eventually([&] { return box->isVisible(); }));
    auto* progress = box->findChild<QProgressBar*>("progress");
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(eventually([&] { return progress->isVisible(); }));
    // The bar and the labels may sit in different parent widgets, so each is mapped to the box
    // before their places are compared.
    const auto place = [box](const QWidget* widget) { return QRect(widget->mapTo(box, QPoint(0, 0)), widget->size()); };
    const QRect bar = place(progress);
    EXPECT_GE(box->width(), 300);
    EXPECT_TRUE(QRect(QPoint(0, 0), box->size()).contains(bar))
        << bar.x() << "," << bar.y() << " " << bar.width() << "x" << bar.height() << " in " << box->width() << "x"
        << box->height();
    // The object names Qt gives to the two labels inside its own QMessageBox: the heading and the
    // informative text.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        const auto* label = box->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        // QRect counts its last pixel row as the bottom: a label at 10 with a height of 20 ends at
        // 29, not at 30.
        EXPECT_GE(bar.top(), place(label).bottom()) << name << " ends at " << place(label).bottom() << ", the bar starts at "
                                                    << bar.top();
    }
    // With no visible button the box is closed from the program, and before the window is taken
    // from the application.
    dialog->dismiss(&main);
    m_app->setGui(nullptr, nullptr);
}

TEST_F(Dialogs, SheetsNeedTheMainWindow)
{
    auto dialog = VELDialog::create();
    dialog->setEventHandler(recorder());
    LogRecorder log;
    // Without a main window nothing is shown: the call gives false, writes an error and makes no
    // report. The same dialog can be shown later, as the steps below do.
    EXPECT_FALSE(dialog->showAsync());
    EXPECT_TRUE(log.contains(OM::LogError, "showAsync: No window")) << log.text();
    EXPECT_TRUE(m_events.empty());

    QWindow main;
    main.setGeometry(100, 100, 300, 200);
    main.show();
    ASSERT_TRUE(eventually([&] { return main.isExposed(); }));
    m_app->setGui(&main, nullptr);
    ASSERT_TRUE(dialog->showAsync()) << "returns at once";
    QMessageBox* box = dialog->messageBox();
    ASSERT_TRUE(eventually([&] { return box->isVisible(); }));
    // Window modality blocks the windows the box belongs to, so it needs the transient parent
    // checked on the next line to take effect on the main window.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->windowHandle()->transientParent(), &main);
    EXPECT_EQ(QGuiApplication::modalWindow(), box->windowHandle());

    // Dismissed: only the closed report.
    dialog->dismiss(&main);
    ASSERT_TRUE(eventually([&] { return !m_events.empty(); }));
    EXPECT_EQ(m_events, (Events{{1, 0}}));
    // A dismissed sheet answers 0, which stands for no button, so no press is reported before the
    // closing.
    EXPECT_TRUE(log.contains(OM::LogInfo, "showAsync_block_invoke: 0")) << log.text();

    // A pressed button of a sheet reports like a modal one; dismissing
    // without the view says so in the log.
    m_events.clear();
    ASSERT_TRUE(dialog->showAsync());
    // messageBox() is asked again after each showAsync instead of reusing `box` from the first
    // showing.
    press(*dialog->messageBox(), "OK");
    ASSERT_TRUE(eventually([&] { return m_events.size() == 2; }));
    EXPECT_EQ(m_events, (Events{{0, 1}, {1, 0}}));
    m_events.clear();
    ASSERT_TRUE(dialog->showAsync());
    // Without a window the call warns but still closes the sheet, and the closing is reported as
    // before.
    dialog->dismiss(nullptr);
    EXPECT_TRUE(log.contains(OM::LogWarning, "dismiss: No main window"));
    ASSERT_TRUE(eventually([&] { return !m_events.empty(); }));
    EXPECT_EQ(m_events, (Events{{1, 0}}));
    m_app->setGui(nullptr, nullptr);
}

TEST_F(Dialogs, MessageBoxAnswers)
{
    struct Row {
        const char* name;
        std::string title;
        int withCancel;
        const char* press;
        // True stands for cancel and false for ok, so a box without a cancel button answers false
        // when its one button is pressed.
        bool result;
        const char* shownTitle;
        int buttons;
    };
    // Cancel appears for the flag value 1 exactly; 2 gives a single button. The bytes ff and fe
    // cannot occur in UTF-8, and one bad byte is enough to replace the whole title, not just the
    // part that cannot be read.
    const Row rows[] = {
        {"one button, pressed", "Notice", 0, "ok", false, "Notice", 1},
        {"with cancel, ok", "Notice", 1, "ok", false, "Notice", 2},
        {"with cancel, cancel", "Notice", 1, "cancel", true, "Notice", 2},
        {"a title that is not UTF-8", "Bad \xff\xfe title", 0, "ok", false, "Unknown header", 1},
        {"other flag values give no cancel", "Notice", 2, "ok", false, "Notice", 1},
    };
    for (const Row& row : rows) {
        answerWith([&](QMessageBox& box) {
            EXPECT_EQ(box.text().toStdString(), row.shownTitle) << row.name;
            EXPECT_EQ(box.informativeText(), "Message") << row.name;
            EXPECT_EQ(box.findChildren<QPushButton*>().size(), row.buttons) << row.name;
            // Return means ok even where a cancel button is shown.
            EXPECT_EQ(box.defaultButton(), button(box, "ok")) << row.name;
            press(box, row.press);
        });
        EXPECT_EQ(OSXMessageBox(row.title, "Message", row.withCancel), row.result) << row.name;
    }
    answerWith([](QMessageBox& box) {
        EXPECT_EQ(box.informativeText(), "Unknown message");
        press(box, "ok");
    });
    // The byte c3 opens a two-byte UTF-8 sequence that never gets its second byte, so the whole
    // message is replaced.
    EXPECT_FALSE(OSXMessageBox("Notice", "\xc3", 0));
}

// The answer hook at work in a GUI process of its own: the test decides
// what the user presses.
TEST(DialogAnswerHook, AnswersTheDialogsOfAnotherProcess)
{
    // A plain test without the fixture: the dialogs live in the probe's process, so this one needs
    // a display to offer but no application object.
    testsupport::PrivateDisplay display;
    ASSERT_TRUE(display.running()) << display.output();
    struct Row {
        const char* press;
        const char* expected;
    };
    // The probe presses the same title in both boxes. "No" matches nothing in the notice, which is
    // closed without a button and gives 1, the same as cancel; the question then reports button 2
    // and its closing.
    const Row rows[] = {
        {"cancel", "notice=1\n"},
        {"ok", "notice=0\n"},
        {"No", "notice=1\nevent=0,2\nevent=1,0\n"},
        {"Yes", "notice=1\nevent=0,1\nevent=1,0\n"},
    };
    for (const Row& row : rows) {
        testsupport::RunOptions options;
        options.env = {{"DISPLAY", display.display()}, {"QT_QPA_PLATFORM", "xcb"}};
        options.unsetEnv = {"SESSION_MANAGER"};
        const auto result = testsupport::run({OMVPN_DIALOG_ANSWER_PROBE, row.press}, options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Log lines share the output; only the probe's own lines count.
        std::string answers;
        std::istringstream lines(result.out);
        // rfind with position 0 can match at the start of the line alone, so this is a test for
        // the prefix.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("notice=", 0) == 0 || line.rfind("event=", 0) == 0)
                answers += line + "\n";
        // These titles fit the notice and not the question, so just the first line is compared.
        // With no newline at all, find gives npos, adding 1 wraps to 0, and the empty string fails
        // the comparison.
        if (std::string(row.press) == "cancel" || std::string(row.press) == "ok")
            answers = answers.substr(0, answers.find('\n') + 1);
        EXPECT_EQ(answers, row.expected) << row.press << "\n" << result.out;
    }
}

// The fatal error box: its title from the process-wide translator when
// there is one, kept in front unless the settings say otherwise.
TEST_F(Dialogs, FatalErrorsShowTheTranslatedTitleAndMessage)
{
    testsupport::TempRoot root("omvpn-fatal-dialog");
    // The process id keeps test programs that run at the same time from sharing a preferences
    // domain.
    const std::string domain = "com.test.fatal" + std::to_string(::getpid());
    struct Row {
        const char* name;
        bool translator;
        bool disableForeground;
        const char* title;
    };
    const Row rows[] = {
        {"no translator yet", false, false, "Ombrix Tavelo Error"},
        {"translated, foreground switched off", true, true, "Tavelo error"},
    };
    for (const Row& row : rows) {
        SettingsManager::resetForTesting();
        // The preference below is seeded under this same domain; with a different BundleId here
        // the setting would not be found.
        installCustomizationMapForTesting({{"BundleId", domain}});
        SettingsManager::setReadOnlyProcess();
        if (row.disableForeground) {
            ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(OmPaths::preferencesAnyUser(), domain,
                                                            "DisableForceDialogForeground", "boolean", true));
        }
        // Null in the first row, and set all the same: that clears a translator left from before,
        // so the fallback title is what shows.
        std::shared_ptr<TaveloTranslator> translator;
        if (row.translator) {
            translator = std::make_shared<TaveloTranslator>();
            translator->loadTaveloTranslation(QStringLiteral("en"));
        }
        setProcessTranslator(translator);
        answerWith([&](QMessageBox& box) {
            EXPECT_EQ(box.text().toStdString(), row.title) << row.name;
            EXPECT_EQ(box.informativeText(), "Engine did not start") << row.name;
            EXPECT_EQ(box.icon(), QMessageBox::Critical) << row.name;
            // The first row leaves the preference unset and expects the box on top; the second
            // sets it to true and expects the flag to be missing.
            EXPECT_EQ(box.windowFlags().testFlag(Qt::WindowStaysOnTopHint), !row.disableForeground) << row.name;
            EXPECT_EQ(box.findChildren<QPushButton*>().size(), 1) << row.name;
            press(box, "OK");
        });
        m_seen = false;
        // The render-mode state's error path shows the same box.
        if (row.translator)
            RenderingErrorActionHandler().showErrorMessage("Engine did not start");
        else
            showFatalErrorDialog("Engine did not start");
        EXPECT_TRUE(m_seen) << row.name;
    }
    // The translator and the settings belong to the process and not to the fixture, so they are
    // cleared for the tests that follow.
    setProcessTranslator(nullptr);
    SettingsManager::resetForTesting();
}

// A controller that answers the quit question from a script and records
// what reaches it.
class ScriptedController : public IPvpnGuiApplicationHooks {
public:
    bool confirmQuit() override
    {
        // Counted before the script is looked at, so a question that finds no answer left shows up
        // in the count too. It is then answered with no, since front() needs a non-empty queue.
        ++asked;
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void sendErrorMessageToAnalytics(int level, const std::string& text) override { forwarded.emplace_back(level, text); }

    std::deque<bool> answers;
    int asked = 0;
    std::vector<std::pair<int, std::string>> forwarded;
};

TEST_F(Dialogs, TheApplicationAsksTheControllerBeforeClosing)
{
    EXPECT_EQ(QTaveloApplication::instance(), m_app.get());
    auto controller = std::make_shared<ScriptedController>();
    struct Step {
        const char* name;
        bool bind;
        int answer;    // the user's answer when asked (1 yes, 0 no); -1: must not be asked
        bool handled;  // event() result
        bool accepted; // the close goes on
    };
    // The steps share one application and run in order, each starting from what the earlier ones
    // left. A no is forgotten, so the next close asks again; a yes is remembered, and the last
    // step relies on it.
    const Step steps[] = {
        {"no controller: left unhandled", false, -1, false, true},
        {"the user says no", true, 0, true, false},
        {"asked again next time, no again", true, 0, true, false},
        {"the user says yes", true, 1, true, true},
        {"after yes, refused without asking", true, -1, true, false},
    };
    for (const Step& step : steps) {
        if (step.bind)
            m_app->setGui(nullptr, controller);
        if (step.answer >= 0)
            controller->answers.push_back(step.answer == 1);
        // The counter runs through the steps, so the difference tells whether this close asked.
        const int askedBefore = controller->asked;
        QCloseEvent close;
        // Accepted beforehand, so a refusal must come from the application; with no controller the
        // event comes back just as it went in.
        close.accept();
        // Called directly instead of posted, so the result is the application's own return value.
        EXPECT_EQ(m_app->event(&close), step.handled) << step.name;
        EXPECT_EQ(close.isAccepted(), step.accepted) << step.name;
        EXPECT_EQ(controller->asked - askedBefore, step.answer >= 0 ? 1 : 0) << step.name;
    }
    EXPECT_TRUE(QTaveloApplication::isQuitConfirmed());

    // The updater's log records reach the controller while it is bound.
    QTaveloApplication::forwardLogToGui(2, "update failed");
    // Unbinding ends the forwarding: "dropped" must not be in the controller's list, which is
    // compared after it was sent.
    m_app->setGui(nullptr, nullptr);
    QTaveloApplication::forwardLogToGui(1, "dropped");
    EXPECT_EQ(controller->forwarded, (std::vector<std::pair<int, std::string>>{{2, "update failed"}}));

    // The application object said once that there is no dock handler.
    m_app.reset();
    EXPECT_EQ(QTaveloApplication::instance(), nullptr);
    QTaveloApplication::forwardLogToGui(1, "no application");
    // The recorder must exist before the application is made, since the line it counts is written
    // during construction. The old object was reset first because Qt allows one application object
    // at a time.
    LogRecorder log;
    m_app = std::make_unique<QTaveloApplication>(m_argc, m_argv);
    EXPECT_EQ(log.count("setupDockClickHandler:"), 1u) << log.text();
}

// The program picker lists folders and the files their user may run, which
// carry no name extension here; a program named in its field is handed on.
TEST_F(Dialogs, ProgramPickerListsFoldersAndProgramsOnly)
{
    testsupport::TempDir dir("omvpn-picker");
    dir.makeDirs("folder");
    struct Entry {
        const char* name;
        mode_t mode;
    } const entries[] = {{"tool", 0755}, {"run.sh", 0700}, {"Tool.exe", 0644}, {"notes.txt", 0644}};
    // The modes decide, not the names: "tool" and "run.sh" have execute bits, while "Tool.exe" has
    // none and must be left out like the text file.
    for (const Entry& entry : entries) {
        ASSERT_TRUE(testsupport::writeFile(dir.file(entry.name), "#!/bin/sh\n"));
        // The mode is set after writing, so the umask at creation has no say in it.
        ASSERT_EQ(::chmod(dir.file(entry.name).c_str(), entry.mode), 0);
    }
    ExecutableFileDialog picker;
    picker.setTitle(QStringLiteral("Add an application"));
    picker.setFilterName(QStringLiteral("Applications"));
    // Attached before the dialog opens, so an early or repeated signal would be counted as well.
    QSignalSpy accepted(&picker, &ExecutableFileDialog::accepted);
    picker.open();
    QFileDialog* dialog = nullptr;
    // The picker does not hand out its dialog here, so it is looked up among the visible top-level
    // widgets.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* shown = qobject_cast<QFileDialog*>(widget); shown && shown->isVisible())
            dialog = shown;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add an application"));
    dialog->setDirectory(QString::fromStdString(dir.path()));
    // The listing is read through the filtering proxy the view uses; the file model behind it also
    // holds the entries the filter hides.
    QAbstractProxyModel* listed = dialog->proxyModel();
    ASSERT_NE(listed, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(listed->sourceModel());
    ASSERT_NE(files, nullptr);
    QStringList names;
    // QFileSystemModel reads folders in a thread of its own and delivers entries through the event
    // loop, so the list fills step by step. Each try maps the folder anew and rebuilds the names;
    // sorting makes the comparison independent of the view's order.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            QApplication::processEvents();
            const QModelIndex folder = listed->mapFromSource(files->index(QString::fromStdString(dir.path())));
            names.clear();
            for (int row = 0; row < listed->rowCount(folder); ++row)
                names << listed->index(row, 0, folder).data().toString();
            names.sort();
            return names == QStringList({QStringLiteral("folder"), QStringLiteral("run.sh"), QStringLiteral("tool")});
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20)))
        << names.join(QLatin1Char(' ')).toStdString();

    // The object name of the name field in Qt's own file dialog; a dialog drawn by the desktop
    // would have no such child widget.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // A full path, so the result does not depend on which folder or entry is selected.
    field->setText(QString::fromStdString(dir.file("tool")));
    QTest::keyClick(field, Qt::Key_Return);
    // Exactly one signal for one Return; its first argument is the chosen file as a local file
    // URL, not a bare path.
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.first().first().toUrl(), QUrl::fromLocalFile(QString::fromStdString(dir.file("tool"))));
}

} // namespace

#include "DialogsTest.moc"
