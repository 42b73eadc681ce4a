/*
 * Runs start, then takes down what outlives it: the translator, one turn of the run loop after a
 * failure, Qt's message handler and last the log. The exit code from start is returned unchanged.
 */
#include "gui/app/TaveloStart.h"

#include "common/Log.h"
#include "common/VELLog.h"
#include "gui/shell/FatalErrorDialog.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/support/VELPlatformHelpers.h"
#include "gui/support/VELQtLog.h"

#include <QCoreApplication>

int taveloMain(int argc, char** argv)
{
    const int code = start(argc, argv);
    OM::Log(OM::LogInfo, "main") << "App returned: " << code;
    const auto translator = processTranslator();
    if (translator && QCoreApplication::instance())
        QCoreApplication::removeTranslator(translator.get());
    setProcessTranslator(nullptr);
    // The run loop needs an application object; start's has gone by now.
    runMainRunLoopOnce(code != 0 && QCoreApplication::instance() != nullptr);
    // Before the log closes, so no late Qt message is sent to a closed log.
    uninstallQtMessageHandler();
    VELLog::close();
    return code;
}
