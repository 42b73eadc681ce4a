// The GUI where a Linux desktop looks for it: its entry and icon in the
// applications menu, and its start when a user logs in, which on macOS the
// GUI login agent does ("Tavelo -m": the GUI then stays only when the user's
// "LaunchTaveloWhenSystemStarts" lets it). The application set-up writes them
// beside that agent's property list, for the in-house client only, and the
// uninstallation removes them with it.
#pragma once

#include <string>

// For the application bundle at `applicationPath`; its icons are those the
// build drew into the bundle's Resources/icons.
bool createGuiDesktopEntries(const std::string& applicationPath);
bool removeGuiDesktopEntries();
