// What a set-group-ID Tavelo keeps out before Qt starts. Such a process
// holds the product's group, which the product's servers admit by, so no
// code its user chooses may run in it: Qt would load QML plugins from the
// folders QML2_IMPORT_PATH and QML_IMPORT_PATH name, a platform plugin from
// QT_QPA_PLATFORM_PLUGIN_PATH or from the folder after -platformpluginpath,
// and compiled QML from its disk cache, which lies in the user's own cache
// folder. (Qt's other plugins come only from the bundle's own PlugIns folder,
// setupLibraryPaths; the desktop's GTK theme is not among them.)
#pragma once

// Clears those variables, switches the QML disk cache off and takes
// -platformpluginpath (with its folder, in either of Qt's spellings) out of
// the arguments, each logged. For a set-id process only; argc and argv are
// what Qt gets afterwards.
void keepUserCodeOut(int& argc, char** argv);
