#include "gui/shell/QTaveloApplication.h"

#include "gui/shell/DialogLook.h"
#include "gui/shell/IPvpnGuiApplicationHooks.h"
#include "gui/shell/WindowHelpers.h"
#include "gui/support/VELUrlOpener.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>

#include <atomic>

namespace {

std::atomic<QTaveloApplication*> theApplication{nullptr};
std::atomic<bool> quitConfirmed{false};

} // namespace

QTaveloApplication::QTaveloApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setupDockClickHandler();
    dialoglook::install(*this);
    theApplication = this;
}

QTaveloApplication::~QTaveloApplication()
{
    theApplication = nullptr;
    m_controller.reset();
}

QTaveloApplication* QTaveloApplication::instance()
{
    return theApplication;
}

void QTaveloApplication::setGui(QWindow* window, std::shared_ptr<IPvpnGuiApplicationHooks> controller)
{
    m_window = window;
    m_controller = std::move(controller);
}

void QTaveloApplication::forwardLogToGui(int level, const std::string& text)
{
    QTaveloApplication* application = instance();
    if (application && application->m_controller)
        application->m_controller->sendErrorMessageToAnalytics(level, text);
}

bool QTaveloApplication::notify(QObject* receiver, QEvent* event)
{
    // A label that opens its links by itself (a message box's texts) would
    // hand them to Qt's opener, which keeps the group; shown, before anyone
    // can click, it hands them to the client's.
    if (event->type() == QEvent::Show && receiver->isWidgetType())
        if (auto* label = qobject_cast<QLabel*>(receiver))
            VELUrlOpener::takeOverLinks(*label);
    const bool handled = QApplication::notify(receiver, event);
    // A dialog has its size and its desktop position once its own show
    // handling ran; the desktop maps it only after that.
    if (event->type() == QEvent::Show && !event->spontaneous() && receiver->isWidgetType()) {
        auto* dialog = qobject_cast<QDialog*>(receiver);
        if (dialog && dialog->isWindow())
            dialoglook::centreOn(*dialog, m_window);
    }
    return handled;
}

bool QTaveloApplication::isQuitConfirmed()
{
    return quitConfirmed;
}

bool QTaveloApplication::event(QEvent* event)
{
    if (event->type() != QEvent::Close)
        return QApplication::event(event);
    if (!m_controller)
        return false;
    if (quitConfirmed) {
        event->ignore();
        return true;
    }
    if (m_controller->confirmQuit()) {
        quitConfirmed = true;
        event->accept();
    } else {
        event->ignore();
    }
    return true;
}
