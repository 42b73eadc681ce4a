// What the render-mode state may ask of the running GUI: a relaunch of its
// own executable, or the fatal error box.
#pragma once

#include "gui/shell/IRenderingErrorHandlerActionHandler.h"

class RenderingErrorActionHandler : public IRenderingErrorHandlerActionHandler {
public:
    void launchAppProcess(const QStringList& arguments) override;
    void showErrorMessage(const QString& message) override;
};
