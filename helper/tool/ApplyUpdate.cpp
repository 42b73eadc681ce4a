#include "helper/tool/ApplyUpdate.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELFileUtil.h"
#include "common/VELProcess.h"
#include "common/VELStringUtil.h"
#include "helper/VELHelperToolUpdate.h"
#include "platform/files/RegularFile.h"
#include "platform/installer/UpdateArchive.h"
#include "platform/installer/UpdatePackage.h"
#include "platform/paths/OmPaths.h"
#include "platform/process/SystemTools.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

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

// The update the caller named, opened once (never through a link, a FIFO or
// a device, and no larger than `maxSize`) and copied into `folder` as
// `name`: every later step works on that copy, which no one else can
// reach. Empty, logged under `function` with `refusal` first, on failure.
std::string copyIn(const char* function, const char* refusal, const std::string& path, uint64_t maxSize,
                   const std::string& folder, const std::string& name)
{
    const OM::RegularFile file = OM::RegularFile::open(path, maxSize);
    if (!file.ok()) {
        OM::Log(OM::LogError, function) << refusal << path << ": " << file.error();
        return std::string();
    }
    const std::string copy = OmPaths::join(folder, name);
    std::string error;
    if (!file.copyTo(copy, 0600, error)) {
        OM::Log(OM::LogError, function) << "Failed to copy update:" << path << ": " << error;
        return std::string();
    }
    return copy;
}

// The package inside the zip, unpacked into a folder of its own inside
// `folder`; empty on failure.
std::string extract(const std::string& zipPath, const std::string& folder)
{
    const char* function = "extract";
    const std::string zip = copyIn(function, "Update is not file:", zipPath, OM::kMaxUpdateArchiveSize, folder,
                                   "update.zip");
    if (zip.empty())
        return std::string();
    const std::string unpacked = OmPaths::join(folder, "unpacked");
    if (::mkdir(unpacked.c_str(), 0700) != 0) {
        OM::Log(OM::LogError, function) << "Failed to create directory for update:" << unpacked << ": "
                                        << std::strerror(errno);
        return std::string();
    }
    // The package installed here is the very file checked, whatever its name.
    const OM::ArchiveExtraction extracted = OM::extractUpdateArchive(zip, unpacked, std::string());
    return OM::takeExtractedInstaller(function, extracted);
}

} // namespace

bool applyUpdate(const std::string& path, const std::string& issuerOu, const std::string& applicationPath)
{
    const std::string folder = makeWorkFolder();
    if (folder.empty())
        return false;
    const std::string package = endsWith(path, ".zip")
                                    ? extract(path, folder)
                                    : copyIn("verifyPkg", "Not valid file:", path, OM::UpdatePackage::kMaxSize, folder,
                                             VELHelperToolUpdate::kPackageName);
    bool installed = false;
    if (!package.empty() && VELHelperToolUpdate::verifyPkg(package, getUpdatePkgAppleId(), issuerOu, applicationPath)) {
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
