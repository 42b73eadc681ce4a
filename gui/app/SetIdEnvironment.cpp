#include "gui/app/SetIdEnvironment.h"

#include "common/Log.h"
#include "platform/process/StartEnvironment.h"

#include <fontconfig/fontconfig.h>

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
    // The user's own folders (settings, data, state, caches): the product
    // keeps its per-user files there, and the libraries' own uses of them
    // are settled below (kLibrarySettings). The system's data and settings
    // folders (XDG_DATA_DIRS, XDG_CONFIG_DIRS) are left out: a user who
    // names their own there would have Qt take them for the system's (its
    // logging rules, icon themes, the MIME database); without them Qt reads
    // the system's (/usr/local/share, /usr/share, /etc/xdg).
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
    // The screen's scale and the fonts' resolution; the pointer's size and
    // theme (its name checked below).
    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI", "XCURSOR_SIZE", "XCURSOR_THEME",
    // The installation the product acts on, as a set-id process takes it
    // (only a tree of root's, InstallationVariables), and its own frame
    // interval setting.
    "OMVPN_ROOT", "OMVPN_SIGNING_ANCHOR", "TAVELO_RENDER_TIMEOUT",
};

// What the libraries beneath the window would otherwise read from files the
// user may write, each set after the environment is narrowed.
const struct {
    const char* name;
    const char* value;
} kLibrarySettings[] = {
    // Compiled code kept in the user's cache folder and run when found
    // there again: Mesa's shader cache holds the native code its software
    // renderer (llvmpipe) made, Qt keeps linked shader programs, QML its
    // compiled units. Mesa checks only the user id before it uses its
    // cache, not the group. (MESA_GLSL_CACHE_DISABLE is the older Mesa's
    // name for the switch.)
    {"MESA_SHADER_CACHE_DISABLE", "true"},
    {"MESA_GLSL_CACHE_DISABLE", "true"},
    {"QT_DISABLE_SHADER_DISK_CACHE", "1"},
    {"QML_DISABLE_DISK_CACHE", "1"},
    // Mesa's loader takes the name of the hardware driver it loads from the
    // user's option file (~/.drirc, "dri_driver"), a name it joins to its
    // driver folder unchecked. Drawn in software, no driver is chosen by
    // name; the file's other options are data.
    {"LIBGL_ALWAYS_SOFTWARE", "1"},
    // Pointer pictures, which libXcursor parses in the process: the
    // system's themes only (Debian's own search path without ~/.icons).
    {"XCURSOR_PATH", "/usr/share/icons:/usr/share/pixmaps"},
};

// A theme name libXcursor appends to each folder of its path: a name with a
// slash, or one beginning with a dot, may climb out of them.
bool plainThemeName(const char* name)
{
    return name && name[0] != '\0' && name[0] != '.' && !std::strchr(name, '/');
}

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
    for (const auto& setting : kLibrarySettings)
        ::setenv(setting.name, setting.value, 1);
    // The pointer's theme: the session's when it is a plain name; otherwise
    // the system's default, also when the session names none, since
    // libXcursor would then take a name from the X server's resources,
    // which the user sets.
    if (!plainThemeName(std::getenv("XCURSOR_THEME")))
        ::setenv("XCURSOR_THEME", "default", 1);
    // Fonts: fontconfig reads the user's configuration (which names folders
    // of fonts and configuration files to read in turn), their font folders
    // and their font cache (a binary image it maps and follows), and
    // FreeType parses the faces in the process, their hinting programs run
    // by its interpreter. Without the home folders fontconfig takes the
    // system's configuration, fonts and cache (root's) alone; the window
    // draws in the bundle's own face (TaveloFont) either way. Before Qt
    // starts fontconfig.
    FcConfigEnableHome(FcFalse);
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
