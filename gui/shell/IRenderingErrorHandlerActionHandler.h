// What the render-mode state may ask of the application: relaunch it with
// other arguments, or show a fatal error.
#pragma once

#include <QString>
#include <QStringList>

class IRenderingErrorHandlerActionHandler {
public:
    virtual ~IRenderingErrorHandlerActionHandler() = default;
    // Starts a detached copy of the application's own executable.
    virtual void launchAppProcess(const QStringList& arguments) = 0;
    virtual void showErrorMessage(const QString& message) = 0;
};
