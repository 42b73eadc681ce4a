// DesktopEntries: an application where a Linux desktop looks for it (the
// freedesktop.org desktop entry, autostart and icon theme specifications):
// its entry in the applications menu, an entry that starts it when a user
// logs in (XDG autostart), and its icon in the hicolor theme, all named by
// the application's id.
//
// Everything goes below the system's XDG folders (OmPaths): the entries as
// files of 0644, the icons copied from a folder laid out as the theme lays
// them out (<size>x<size>/apps/<file>.png), a size the folder lacks left
// out. Each file is put in place whole; a link standing where one goes is
// replaced, never written through, and a source icon is read only as a
// regular file. Removal takes away exactly what installation writes and
// nothing else of the shared folders. Both touch the theme's folder, so
// the desktops' icon caches are looked at again.
#pragma once

#include <string>
#include <vector>

namespace OM {

struct DesktopApplication {
    // Reverse-DNS ("com.example.app"): the entries' file names and the
    // icon's name in the theme. Letters, digits, ".", "-" and "_" only.
    std::string id;
    std::string name;
    std::string genericName;
    std::string comment;
    // The absolute path of the program both entries start.
    std::string program;
    // What the program is given when it starts at log-in.
    std::vector<std::string> autostartArguments;
    // The icons to install, in the theme's layout, and their file name there
    // (without ".png").
    std::string iconsFolder;
    std::string iconFile;
};

class DesktopEntries {
public:
    // The sizes desktops ask for, in pixels.
    static const std::vector<int>& iconSizes();

    static std::string menuEntryPath(const std::string& id);
    static std::string autostartEntryPath(const std::string& id);
    static std::string iconPath(const std::string& id, int size);

    // The entries' text. False when a value cannot be written into an
    // entry (an id of other characters, a relative program, control
    // characters).
    static bool menuEntry(const DesktopApplication& application, std::string& text, std::string& error);
    static bool autostartEntry(const DesktopApplication& application, std::string& text, std::string& error);
    // One argument as an entry's "Exec" value holds it: quoted where the
    // specification reserves a character, "%" doubled, and the backslashes
    // of the quoting escaped once more as every string value's are.
    static std::string execArgument(const std::string& argument);

    static bool install(const DesktopApplication& application, std::string& error);
    static bool remove(const std::string& id, std::string& error);
};

} // namespace OM
