#include "gui/shell/QTaveloApplication.h"

#include "gui/shell/IPvpnGuiApplicationHooks.h"
#include "gui/shell/WindowHelpers.h"

#include <QEvent>

#include <atomic>

namespace {

std::atomic<QTaveloApplication*> theApplication{nullptr};
std::atomic<bool> quitConfirmed{false};

} // namespace

QTaveloApplication::QTaveloApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setupDockClickHandler();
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
