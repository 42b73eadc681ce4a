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
// (platform plugins, a Quick Controls style's QML files), and the QML disk
// cache holds compiled code in the user's own cache folder: the arguments
// are refused and the cache switched off. (Qt's plugins come only
// from the bundle's own PlugIns folder, setupLibraryPaths; the desktop's
// GTK theme is not among them.)
#pragma once

// Keeps the environment for the programs started for the user, narrows it,
// switches the QML disk cache off and takes -platformpluginpath and -style
// (with their folders, in each of Qt's spellings) out of the arguments, each
// logged.
// For a set-id process only, while it has one thread; argc and argv are
// what Qt gets afterwards.
void keepUserCodeOut(int& argc, char** argv);
