// Small window helpers of the GUI: the start-minimized flag, bringing the
// main window to the front, the dock click handler (there is no dock here)
// and the native event filter object. All run on the main thread.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWindow;

// Created by start-up and shared with the controller and the event filter:
// whether the window was ever brought forward.
struct WindowActivation {
    bool broughtForward = false;
};

void setMinimizedStartEnabled(bool enabled);
bool isMinimizedStartEnabled();

// Shows the window (also from hidden or minimized), clears its minimized
// state, activates and raises it. A null window only logs.
void toForeground(WindowActivation* activation, QWindow* window);

// Nothing to install without a dock: says so once in the log.
void setupDockClickHandler();

// Filters nothing; start-up installs it only when the settings ask for it,
// and it takes itself off the application again when destroyed.
class CustomNativeEventFilter : public QObject, public QAbstractNativeEventFilter {
public:
    explicit CustomNativeEventFilter(WindowActivation* activation);
    ~CustomNativeEventFilter() override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
    WindowActivation* activation() const { return m_activation; }

private:
    WindowActivation* m_activation;
};
