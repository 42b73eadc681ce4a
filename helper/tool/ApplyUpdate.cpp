#include "helper/tool/ApplyUpdate.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELProcess.h"
#include "common/VELStringUtil.h"
#include "helper/VELHelperFileUtil.h"
#include "helper/VELHelperToolUpdate.h"
#include "platform/installer/UpdateArchive.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/SystemTools.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool isPlainFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A fresh folder only root can enter, in a root-owned place: no other user
// can have made it first or reach into it.
std::string makeWorkFolder()
{
    const std::string parent = OmPaths::makerSupportFolder();
    if (!mktree(parent))
        return std::string();
    std::string pattern = OmPaths::join(parent, "tavelo-update.XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        OM::Log(OM::LogError, "extract") << "Failed to create directory for update: " << pattern << ": "
                                         << std::strerror(errno);
        return std::string();
    }
    return buffer.data();
}

// The package inside the zip, unpacked into `folder`; empty on failure.
std::string extract(const std::string& zipPath, const std::string& folder)
{
    const char* function = "extract";
    if (!isPlainFile(zipPath)) {
        OM::Log(OM::LogError, function) << "Update is not file";
        return std::string();
    }
    // The package installed here is the very file checked, whatever its name.
    const OM::ArchiveExtraction extracted = OM::extractUpdateArchive(zipPath, folder, std::string());
    return OM::takeExtractedInstaller(function, extracted);
}

// A package given directly: copied into the work folder first.
std::string copyIn(const std::string& path, const std::string& folder)
{
    if (!isPlainFile(path)) {
        OM::Log(OM::LogError, "verifyPkg") << "Not valid file:" << path;
        return std::string();
    }
    const std::string copy = OmPaths::join(folder, VELHelperToolUpdate::kPackageName);
    if (!copyFile(path, copy) || !isPlainFile(copy)) {
        OM::Log(OM::LogError, "verifyPkg") << "Failed to copy update:" << path;
        return std::string();
    }
    chmod(copy, 0600);
    return copy;
}

} // namespace

bool applyUpdate(const std::string& path, const std::string& issuerOu)
{
    const std::string folder = makeWorkFolder();
    if (folder.empty())
        return false;
    const std::string package = endsWith(path, ".zip") ? extract(path, folder) : copyIn(path, folder);
    bool installed = false;
    if (!package.empty() && VELHelperToolUpdate::verifyPkg(package, getUpdatePkgAppleId(), issuerOu)) {
        std::string output;
        const int exitCode = VELHelperToolUpdate::systemEnvironment().runInstaller(package, output);
        OM::Log(OM::LogInfo, "install") << output;
        if (exitCode != 0)
            OM::Log(OM::LogError, "install") << "Failed to install pkg, exitcode:" << exitCode << ", op:" << output;
        installed = exitCode == 0;
    }
    if (!rmtree(folder))
        OM::Log(OM::LogWarning, "main") << "Failed to remove " << folder;
    return installed;
}
