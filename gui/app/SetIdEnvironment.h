// What a set-group-ID Tavelo keeps of its environment before Qt starts.
// Such a process holds the product's group, which the product's servers
// admit by, so no code its user chooses may run in it, and through its
// environment a user names code to Qt and to the libraries beneath it in
// many ways: QML modules (QML2_IMPORT_PATH, QML_IMPORT_PATH), the Quick
// Controls style (QT_QUICK_CONTROLS_STYLE may name a folder of QML files;
// QT_QUICK_CONTROLS_STYLE_PATH, and QT_QUICK_CONTROLS_CONF's configuration
// naming a style), platform plugins (QT_QPA_PLATFORM_PLUGIN_PATH), and more
// with every library's release. So it keeps only what a desktop session
// needs (kKeptVariables in the source, each group with its reason) and
// drops the rest. The programs it starts for its user with the group
// dropped (a browser for a link) get the environment as it was
// (OM::StartEnvironment).
//
// Qt's -platformpluginpath and -style arguments name folders of code too
// (platform plugins, a Quick Controls style's QML files): they are refused.
// (Qt's plugins come only from the bundle's own PlugIns folder,
// setupLibraryPaths; the desktop's GTK theme is not among them.)
//
// The libraries beneath Qt also read files in the user's folders by
// themselves, and some of those would become code in the process: the
// compiled-code caches in the user's cache folder (Mesa's shaders, which its
// software renderer keeps as native code, Qt's shader programs, QML's
// compiled units) are switched off; fontconfig leaves the user's
// configuration, fonts and font cache out (FreeType parses faces in the
// process); the pointer's pictures (libXcursor parses them) come from the
// system's themes.
#pragma once

// Keeps the environment for the programs started for the user, narrows it,
// settles what the libraries would read from the user's files (the caches
// off, fontconfig without the home folders, the pointer's themes) and takes
// -platformpluginpath and -style (with their folders, in each of Qt's
// spellings) out of the arguments, each logged.
// For a set-id process only, while it has one thread; argc and argv are
// what Qt gets afterwards.
void keepUserCodeOut(int& argc, char** argv);
