/*
 * Holds the start-minimized flag and brings a window to the front in a fixed order: opacity, show,
 * clear the minimized state, activate, raise, repaint; the dock handler and the event filter do no
 * work here.
 */
#include "gui/shell/WindowHelpers.h"

#include "common/Log.h"

#include <QCoreApplication>
#include <QWindow>

#include <atomic>

namespace {

std::atomic<bool> minimizedStart{false};

} // namespace

void setMinimizedStartEnabled(bool enabled)
{
    OM::Log(OM::LogDebug, "setMinimizedStartEnabled") << "enabled:" << (enabled ? "yes" : "no");
    minimizedStart = enabled;
}

bool isMinimizedStartEnabled()
{
    return minimizedStart;
}

void toForeground(WindowActivation* activation, QWindow* window)
{
    const char* const tag = "toForeground";
    OM::Log(OM::LogDebug, tag);
    if (!window)
        return;
    // Set after the null check, so a call without a window leaves the flag as it was.
    if (activation)
        activation->broughtForward = true;
    window->setOpacity(1.0);
    // The state is read before a hidden window is shown: showing it resets
    // the state, and a window that was hidden while minimized must still
    // come back as a normal one.
    const Qt::WindowStates state = window->windowStates();
    if (!window->isVisible()) {
        OM::Log(OM::LogDebug, tag) << "window not visible, showNormal";
        window->showNormal();
    }
    OM::Log(OM::LogDebug, tag) << "window state:" << static_cast<int>(state);
    if (state & Qt::WindowMinimized) {
        OM::Log(OM::LogDebug, tag) << "toForeground, showNormal";
        window->showNormal();
    }
    // Uses the states read before showNormal, so the other flags come back: a window hidden while
    // maximized is shown normal above and maximized again here.
    window->setWindowStates(state & ~Qt::WindowMinimized);
    window->requestActivate();
    for (int i = 0; i < 3; ++i)
        window->raise();
    window->requestUpdate();
}

void setupDockClickHandler()
{
    OM::Log(OM::LogInfo, "setupDockClickHandler") << "No dock on this desktop, no dock click handler installed";
}

CustomNativeEventFilter::CustomNativeEventFilter(WindowActivation* activation) : m_activation(activation) {}

CustomNativeEventFilter::~CustomNativeEventFilter()
{
    // The instance is null once the application object is gone; there is then nothing to
    // unregister from.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool CustomNativeEventFilter::nativeEventFilter(const QByteArray& /*eventType*/, void* /*message*/, long* /*result*/)
{
    // False lets Qt go on handling the event.
    return false;
}
