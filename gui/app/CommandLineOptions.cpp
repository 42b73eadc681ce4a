/*
 * Turns the command line into immediate effects: minimized start and the render modes are handed
 * straight to their setters, and only the restart flag travels back to the caller. The wait behind
 * "-r" goes through a replaceable function, so it can be exchanged without touching the parsing.
 */
#include "gui/app/CommandLineOptions.h"

#include "common/Log.h"
#include "gui/shell/RenderingErrorHandler.h"
#include "gui/shell/WindowHelpers.h"

#include <QThread>

#include <cstring>

namespace {

// A function-local static is built on first use, so a caller finds it constructed even during
// static initialisation.
RestartWait& restartWaitSlot()
{
    static RestartWait wait;
    return wait;
}

void waitBeforeRestart(unsigned long milliseconds)
{
    if (restartWaitSlot())
        restartWaitSlot()(milliseconds);
    else
        QThread::msleep(milliseconds);
}

} // namespace

void setRestartWait(RestartWait wait)
{
    restartWaitSlot() = std::move(wait);
}

CommandLineResult readCommandLine(int argc, char** argv)
{
    CommandLineResult result;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i] ? argv[i] : "";
        OM::Log(OM::LogDebug, "start") << "Cmd line param: " << argument;
        if (std::strcmp(argument, "-m") == 0) {
            OM::Log(OM::LogInfo, "start") << "Found -m";
            setMinimizedStartEnabled(true);
        } else if (std::strcmp(argument, "-r") == 0) {
            OM::Log(OM::LogInfo, "start") << "Found -r, wait while before continuing restart of the app";
            // Blocks inside the loop, so options after "-r" take effect only once the wait is
            // over; with the default sleep, two "-r" take 2 x 5000 = 10000 ms.
            waitBeforeRestart(kRestartWaitMs);
            OM::Log(OM::LogInfo, "start") << "Restart continues";
            result.restart = true;
        } else if (std::strcmp(argument, "-warp") == 0) {
            OM::Log(OM::LogInfo, "start") << "Found -warp";
            RenderingErrorHandler::instance().setIsWarpMode(true);
        } else if (std::strcmp(argument, "-software") == 0) {
            OM::Log(OM::LogInfo, "start") << "Found -software";
            RenderingErrorHandler::instance().setIsSoftwareRenderingMode(true);
        }
    }
    return result;
}
