#include "gui/support/VELPlatformHelpers.h"

#include "common/Log.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Main-thread state, as every caller runs there.
bool shownInDock = true;
std::function<bool(bool)> exitCallback;
// The application whose quit requests are connected; a new application
// object (tests make several in turn) is connected again.
QPointer<QGuiApplication> monitoredApplication;

// SIGTERM is the desktop's other way of asking the client to quit (the
// session ending without a session manager, a service manager stopping
// it): the handler only writes to a pipe, and the main thread answers it as
// a quit request.
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(terminationPipe[1], &byte, 1);
    errno = saved;
}

void answerTerminationSignal()
{
    char bytes[16];
    while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
    }
    OM::Log(OM::LogInfo, "setupExitMonitor") << "Termination requested";
    if (!exitCallback) {
        QCoreApplication::quit();
        return;
    }
    handleQuitRequest(false);
}

bool monitorTerminationSignal(QGuiApplication* application)
{
    if (terminationPipe[0] < 0 && ::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0)
        return false;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, &answerTerminationSignal);
    return true;
}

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
    if (!monitorTerminationSignal(qGuiApp))
        OM::Log(OM::LogWarning, "setupExitMonitor") << "Failed to install event handler:" << errno;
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
