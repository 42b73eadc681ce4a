#include "gui/app/SetIdEnvironment.h"

#include "common/Log.h"
#include "platform/process/StartEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// What a set-group-ID Tavelo keeps, by name ("*" ends a prefix). Each
// names data, which the bundle's own code reads, never a place code is
// loaded from.
const char* const kKeptVariables[] = {
    // The user and the session: their name, home, and the programs' search
    // path, by which the links' opener (xdg-open, started with the group
    // dropped) is found.
    "HOME", "USER", "LOGNAME", "PATH",
    // The display: the X server Qt's xcb platform (the only one the bundle
    // carries) connects to.
    "DISPLAY", "XAUTHORITY",
    // Language, formats and time zone: the C library takes no locale or
    // zone file from a path a set-id program's user names.
    "LANG", "LANGUAGE", "LC_*", "TZ",
    // The session's runtime folder and bus, which Tavelo reaches on a
    // connection of its own (VELSessionBus), and what the desktop is: Qt's
    // built-in desktop themes (appearance, icons) follow it.
    "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
    "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
    // The user's own folders (settings, data, state, caches; the product
    // keeps its per-user files there) and the system's data and settings
    // folders (icon themes, the menu's entries): files read as data.
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
    // The screen's scale and the fonts' resolution.
    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI",
    // The installation the product acts on, as a set-id process takes it
    // (only a tree of root's, InstallationVariables), and its own frame
    // interval setting.
    "OMVPN_ROOT", "OMVPN_SIGNING_ANCHOR", "TAVELO_RENDER_TIMEOUT",
};

// Qt's arguments that name a folder of code: the platform plugins', and the
// Quick Controls style (a folder of QML files), each with its folder after
// it or after "=", with one dash or two.
const char* const kCodeFolderArguments[] = {"platformpluginpath", "style"};

// 0: no such argument; 1: it holds its folder ("-style=..."); 2: the folder
// follows it.
int namesCodeFolder(const char* argument)
{
    const char* name = argument[0] == '-' ? argument + 1 : nullptr;
    if (name && name[0] == '-')
        ++name;
    for (const char* code : kCodeFolderArguments) {
        const size_t length = std::strlen(code);
        if (name && std::strncmp(name, code, length) == 0) {
            if (name[length] == '\0')
                return 2;
            if (name[length] == '=')
                return 1;
        }
    }
    return 0;
}

bool keptVariable(const char* name)
{
    for (const char* entry : kKeptVariables) {
        const size_t length = std::strlen(entry);
        if (entry[length - 1] == '*' ? std::strncmp(name, entry, length - 1) == 0 : std::strcmp(name, entry) == 0)
            return true;
    }
    return false;
}

} // namespace

void keepUserCodeOut(int& argc, char** argv)
{
    OM::StartEnvironment::keep();
    std::vector<std::string> dropped;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const std::string name = equals ? std::string(*entry, static_cast<size_t>(equals - *entry)) : std::string(*entry);
        if (!keptVariable(name.c_str()))
            dropped.push_back(name);
    }
    std::string names;
    for (const std::string& name : dropped) {
        ::unsetenv(name.c_str());
        names += " " + name;
    }
    // Names only: a value may be a secret of the user's.
    if (!dropped.empty())
        OM::Log(OM::LogInfo, "keepUserCodeOut") << "Left out of the environment:" << names;
    ::setenv("QML_DISABLE_DISK_CACHE", "1", 1);
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (const int words = namesCodeFolder(argv[i])) {
            const char* folder = words == 2 && i + 1 < argc ? argv[i + 1] : "";
            OM::Log(OM::LogWarning, "keepUserCodeOut") << "Ignored " << argv[i] << " " << folder;
            i += words - 1;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
}
