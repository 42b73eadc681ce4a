#include "gui/render3d/Om3dAppHooks.h"

#include "common/Log.h"

#include <atomic>

namespace {

std::atomic<bool> hooksInstalled{false};
std::atomic<bool> softwareMode{false};

} // namespace

void om3dInstallAppHooks(bool softwareRendering)
{
    softwareMode = softwareRendering;
    hooksInstalled = true;
    OM::Log(OM::LogDebug, "om3dInstallAppHooks") << "3D engine hooks installed, software rendering:"
                                                 << (softwareRendering ? "yes" : "no");
}

bool om3dAppHooksInstalled()
{
    return hooksInstalled;
}

bool om3dSoftwareRendering()
{
    return softwareMode;
}

int om3dEffectiveLogLevel(int level)
{
    if (softwareMode && (level == OM::LogFatal || level == OM::LogError))
        return OM::LogInfo;
    return level;
}

void om3dLog(int level, const std::string& text)
{
    OM::Log(om3dEffectiveLogLevel(level), "om3d") << text;
}
