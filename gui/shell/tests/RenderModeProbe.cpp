// A GUI start as far as its render mode goes, for tests that follow the
// stored mode from one process to the next.
//
//   render_mode_probe [-warp] [-software] [--store] [--clear-software]
//
// Takes the stored mode, then the command-line choices in their order,
// prepares the environment, then stores or clears as asked, and prints the
// mode, the outcome and the three variables ("<unset>" when missing).
#include "common/Log.h"
#include "common/VELCustomization.h"
#include "gui/shell/RenderingErrorHandler.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void printVariable(const char* name)
{
    const char* value = std::getenv(name);
    std::printf("%s=%s\n", name, value ? value : "<unset>");
}

} // namespace

int main(int argc, char** argv)
{
    OM::Log::setLevel(OM::LogTrace);
    installCustomizationMapForTesting({{"BundleId", "com.test.rendermode"}});
    RenderingErrorHandler& handler = RenderingErrorHandler::instance();
    handler.initialize(nullptr);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-warp")
            handler.setIsWarpMode(true);
        else if (arg == "-software")
            handler.setIsSoftwareRenderingMode(true);
    }
    handler.handleRenderingEnvironmentVariables();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--store")
            std::printf("stored=%d\n", handler.storeCurrentRenderModeAsWorking());
        else if (arg == "--clear-software")
            std::printf("cleared=%d\n", handler.clearSoftwareRenderingMode());
    }
    std::printf("mode=%d\n", handler.renderMode());
    printVariable("QT_OPENGL");
    printVariable("QT_ANGLE_PLATFORM");
    printVariable("LIBGL_ALWAYS_SOFTWARE");
    return 0;
}
