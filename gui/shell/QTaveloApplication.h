// The GUI's application object: knows the main window and the controller
// while the event loop runs, asks the controller before the application is
// closed (once the user said yes, further close requests are refused, so
// the quit that follows is not asked about twice), and passes the updater's
// log records to the controller. Its message boxes take the main window's
// look and open centred on the main window (DialogLook).
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWindow>

#include <memory>
#include <string>

class IPvpnGuiApplicationHooks;

class QTaveloApplication : public QApplication {
    Q_OBJECT
public:
    QTaveloApplication(int& argc, char** argv);
    ~QTaveloApplication() override;

    // The process's application object, or null outside its life.
    static QTaveloApplication* instance();

    // Binds (or, with nulls, unbinds) the main window and the controller.
    void setGui(QWindow* window, std::shared_ptr<IPvpnGuiApplicationHooks> controller);
    QWindow* mainWindow() const { return m_window; }

    // The updater's log listener: hands the record to a bound controller.
    static void forwardLogToGui(int level, const std::string& text);

    bool event(QEvent* event) override;
    // Centres each dialog on the main window once it is laid out for
    // showing, before the desktop maps it.
    bool notify(QObject* receiver, QEvent* event) override;

    // Whether the user confirmed quitting in this process.
    static bool isQuitConfirmed();

private:
    QPointer<QWindow> m_window;
    std::shared_ptr<IPvpnGuiApplicationHooks> m_controller;
};
