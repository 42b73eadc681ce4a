#include "gui/shell/RenderingErrorActionHandler.h"

#include "common/Log.h"
#include "gui/shell/FatalErrorDialog.h"
#include "platform/process/DetachedLaunch.h"

#include <QCoreApplication>

void RenderingErrorActionHandler::launchAppProcess(const QStringList& arguments)
{
    OM::Log(OM::LogDebug, "launchAppProcess") << "launchAppProcess";
    // Started for the user, with the environment the user gave (which a
    // set-group-ID Tavelo narrowed for itself); installed set-group-ID, the
    // program takes the group again from its file.
    std::vector<std::string> list;
    for (const QString& argument : arguments)
        list.push_back(argument.toStdString());
    if (OM::launchDetached(QCoreApplication::applicationFilePath().toStdString(), list) != 0)
        OM::Log(OM::LogError, "launchAppProcess") << "Cannot start the application again";
}

void RenderingErrorActionHandler::showErrorMessage(const QString& message)
{
    showFatalErrorDialog(message);
}
