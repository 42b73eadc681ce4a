#include "gui/shell/RenderingErrorActionHandler.h"

#include "common/Log.h"
#include "gui/shell/FatalErrorDialog.h"

#include <QCoreApplication>
#include <QProcess>

void RenderingErrorActionHandler::launchAppProcess(const QStringList& arguments)
{
    OM::Log(OM::LogDebug, "launchAppProcess") << "launchAppProcess";
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments))
        OM::Log(OM::LogError, "launchAppProcess") << "Cannot start the application again";
}

void RenderingErrorActionHandler::showErrorMessage(const QString& message)
{
    showFatalErrorDialog(message);
}
