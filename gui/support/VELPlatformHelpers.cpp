#include "gui/support/VELPlatformHelpers.h"

#include "common/Log.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

namespace {

// Main-thread state, as every caller runs there.
bool shownInDock = true;
std::function<bool(bool)> exitCallback;
// The application whose quit requests are connected; a new application
// object (tests make several in turn) is connected again.
QPointer<QGuiApplication> monitoredApplication;

void answerSessionManager(QSessionManager& manager)
{
    // Only a session manager that lets the client interact waits for the
    // answer and can be told to cancel the log-out.
    const bool replyExpected = manager.allowsInteraction();
    const bool quit = handleQuitRequest(replyExpected);
    if (replyExpected) {
        if (!quit)
            manager.cancel();
        manager.release();
    }
}

// The window that gets the focus when the client is brought forward.
QWindow* windowToActivate()
{
    if (QWindow* focused = QGuiApplication::focusWindow())
        return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && window->type() != Qt::Popup && window->type() != Qt::ToolTip)
            return window;
    return nullptr;
}

// The locale name that decides the user's language and region.
QString localeName()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return QString::fromUtf8(value);
    }
    return QString();
}

bool isCountry(const QString& text)
{
    if (text.size() == 2)
        return text.at(0).isLetter() && text.at(1).isLetter() && text.at(0).unicode() < 128
            && text.at(1).unicode() < 128;
    if (text.size() == 3) // UN M.49 area codes, such as 419
        return text.at(0).isDigit() && text.at(1).isDigit() && text.at(2).isDigit();
    return false;
}

} // namespace

bool isAppShownInDock()
{
    return shownInDock;
}

void setApplicationActivationModeWithDockIcon(bool show)
{
    const char* name = "setApplicationActivationModeWithDockIcon";
    OM::Log(OM::LogDebug, name) << (show ? "setApplicationActivationModeWithDockIcon, show"
                                         : "setApplicationActivationModeWithDockIcon, hide");
    shownInDock = show;
    if (!show || !qGuiApp)
        return;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible())
            window->raise();
    if (QWindow* window = windowToActivate())
        window->requestActivate();
}

void setupExitMonitor(std::function<bool(bool replyExpected)> callback)
{
    exitCallback = std::move(callback);
    if (!qGuiApp) {
        OM::Log(OM::LogWarning, "setupExitMonitor") << "Failed to install event handler:" << -1;
        return;
    }
    if (monitoredApplication == qGuiApp)
        return;
    // The callback decides alone: Qt's own answer would close every window
    // and cancel the log-out when one refuses.
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, qGuiApp, &answerSessionManager,
                     Qt::DirectConnection);
    monitoredApplication = qGuiApp;
}

bool handleQuitRequest(bool replyExpected)
{
    if (!exitCallback)
        return true;
    return exitCallback(replyExpected);
}

QString getLocaleCountryCode()
{
    // language[_territory][.codeset][@modifier]
    QString name = localeName();
    name = name.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
    const int separator = name.indexOf(QLatin1Char('_'));
    if (separator < 0)
        return QString();
    const QString country = name.mid(separator + 1);
    return isCountry(country) ? country.toUpper() : QString();
}

void runMainRunLoopOnce(bool run)
{
    if (!run)
        return;
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
}
