// What the start-up prepares around the application object: the Qt library
// path (before the object exists) and the process-wide set-up right after it
// was created.
#pragma once

#include <string>

// The bundle's PlugIns folder for an executable at
// <bundle>/Contents/MacOS/<name>: two folders up from the executable's
// folder, then "PlugIns". Empty for an empty path.
std::string plugInsFolderForExecutable(const std::string& executablePath);

// Makes the bundle's PlugIns folder Qt's only library path, so the plugins
// the bundle carries (the platform plugin among them) are the ones loaded.
// An unreadable executable path is reported on standard error and leaves an
// empty path. Always true.
bool setupLibraryPaths();

// OpenSSL with all ciphers and digests, the bearer poll switched off, the
// settings manager, the application's organization and name, and the icon
// of its windows (which docks, task switchers and window lists show): the
// application's icon as the build drew it into the bundle's resources, every
// size of it (without one the windows keep none, and a warning is logged).
void setupApplication();
