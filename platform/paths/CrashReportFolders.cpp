/*
 * Builds crash report folder paths as text, without touching the disk.
 */
#include "platform/paths/CrashReportFolders.h"

#include "platform/paths/OmPaths.h"

namespace OmCrashReportFolders {

std::string systemFolder()
{
    return OmPaths::underRoot("/var/crash");
}

std::string userFolder(const std::string& home)
{
    // No root prefix is added: `home` must already include it.
    return OmPaths::join(home, "Library/Logs/DiagnosticReports");
}

} // namespace OmCrashReportFolders
