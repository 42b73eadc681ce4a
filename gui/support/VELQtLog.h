// The client's log set-up and the routing of Qt's own messages into the log.
//
// Qt messages become records under "QtError" at the level of their type
// (debug 5, warning 3, critical 2, fatal 1, info 4, anything else 5), except
// two known harmless texts that are dropped. A fatal message ends the
// process after it is logged, unless a fatal handler whose key matches the
// text takes it.
#pragma once

#include <QString>
#include <QtGlobal>

// VELLog set-up with the customization's product name, component
// "pvpngui" and error forwarding on, to the process's telemetry client,
// into the user's own log folder (OM::OsLogLocations::forCurrentUser).
void setupGuiLog();

void installQtMessageHandler();
// Drops the fatal handlers and gives Qt back its own handler.
void uninstallQtMessageHandler();
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
