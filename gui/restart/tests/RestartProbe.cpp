// A stand-in of the GUI for the restart's process tests: it runs one restart
// attempt with the product's relaunch (a detached start of itself with "-r")
// and the product's exit. Started with "-r" it only notes that it was
// relaunched, in the file RESTART_PROBE_MARKER names, and ends with 0.
//
//   restart_probe <engine path> <helper tool> <requirement> <elevation tool> refuses|starts|sdk
//
// "refuses": the helper will not start the engine (the fallback runs);
// "starts": the helper starts the engine by running the helper tool itself;
// "sdk": as the GUI after a failed SDK start: the customization is loaded,
// the SDK initialised (which connects its own helper-tool client to the real
// helper), and the restart connects the GUI's client and asks it to start
// the engine.
// A cancelled attempt ends the probe with 3.
#include "gui/restart/ServiceStateController.h"

#include "common/VELCustomization.h"
#include "platform/process/ToolRun.h"
#include "sdk/OmVpn.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kCanceledExitCode = 3;

int noteRelaunch(const std::vector<std::string>& arguments)
{
    const char* marker = std::getenv("RESTART_PROBE_MARKER");
    if (!marker)
        return 1;
    std::ofstream out(marker, std::ios::app);
    for (const std::string& argument : arguments)
        out << argument << "\n";
    return out ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == "-r")
        return noteRelaunch(arguments);
    if (arguments.size() != 5) {
        std::fprintf(stderr,
                     "usage: restart_probe <engine> <helper tool> <requirement> <elevation> refuses|starts|sdk\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    ServiceRestartOptions options;
    options.initialDelay = std::chrono::milliseconds(50);
    options.retryInterval = std::chrono::milliseconds(50);
    options.servicePath = arguments[0];
    options.helperToolPath = arguments[1];
    options.signatureRequirement = arguments[2];
    options.elevationTool = arguments[3];
    options.elevationLimit = std::chrono::seconds(20);
    if (arguments[4] == "sdk") {
        // The engine is down, so the SDK's start fails, but only after its
        // helper-tool client connected; the restart connects its own.
        if (!loadCustomization())
            return 4;
        if (OmVpnSDK::OmVpn::instance()->initialize(nullptr, nullptr, nullptr, nullptr))
            std::fprintf(stderr, "the SDK started although the engine should be down\n");
        // A real engine takes a moment to start: the looks for it span
        // seconds, as the product's do, and here more (a loaded machine may
        // need them; the looks end once the engine is found).
        options.retryInterval = std::chrono::seconds(2);
    } else {
        const bool helperStarts = arguments[4] == "starts";
        const std::string helperTool = arguments[1];
        options.startServiceViaHelper = [helperStarts, helperTool] {
            return helperStarts && OM::runTool(helperTool, {"--ensure-services-running"}).ok();
        };
    }
    ServiceStateController controller(options);
    QObject::connect(&controller, &ServiceStateController::serviceRestartCanceled,
                     [] { QCoreApplication::exit(kCanceledExitCode); });
    QTimer::singleShot(0, &controller, [&controller] {
        if (!controller.initiateServiceAndAppRestart())
            QCoreApplication::exit(1);
    });
    return app.exec();
}
