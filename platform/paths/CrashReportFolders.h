// Where crash reports are found: the system crash reporter's folder for the
// reports of every process it saw crash (/var/crash, below the root prefix),
// and the folder of a user's own reports inside that user's home
// ("Library/Logs/DiagnosticReports", the layout the homes keep).
#pragma once

#include <string>

namespace OmCrashReportFolders {

std::string systemFolder();
std::string userFolder(const std::string& home);

} // namespace OmCrashReportFolders
