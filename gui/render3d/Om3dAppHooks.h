// The 3D engine's entry from the application start-up: the engine's own log
// records are routed into the GUI's log, and in software rendering (where
// the engine's renderer complaints are expected and harmless) its error
// records are written at info level instead, so they do not reach error
// reporting. The resource request callback comes with the engine's scenes.
#pragma once

#include <string>

void om3dInstallAppHooks(bool softwareRendering);

// Whether the hooks are installed, and with which flag.
bool om3dAppHooksInstalled();
bool om3dSoftwareRendering();

// The engine's log sink: a record of the engine at `level` (1 fatal ... 6
// trace) as it reaches the GUI's log.
void om3dLog(int level, const std::string& text);
// The level the sink writes a record of `level` at.
int om3dEffectiveLogLevel(int level);
