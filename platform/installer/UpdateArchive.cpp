#include "platform/installer/UpdateArchive.h"

#include "common/Log.h"

#include "platform/process/SystemTools.h"
#include "platform/process/ToolRun.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace OM {
namespace {

constexpr std::chrono::milliseconds kUnzipLimit{120000};

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

ArchiveExtraction extractUpdateArchive(const std::string& archive, const std::string& folder,
                                       const std::string& requiredName)
{
    ArchiveExtraction result;
    // -n: an entry never replaces one unpacked before it.
    const ToolResult unzipped = runTool(systemTools().unzip, {"-q", "-n", archive, "-d", folder}, {}, kUnzipLimit);
    if (!unzipped.ok()) {
        result.stage = ArchiveExtraction::UnzipFailed;
        result.detail = std::to_string(unzipped.ran ? unzipped.exitCode : -1);
        return result;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        result.stage = ArchiveExtraction::ListFailed;
        result.detail = std::strerror(errno);
        return result;
    }
    std::vector<std::string> packages;
    while (const dirent* entry = ::readdir(dir))
        if (endsWith(entry->d_name, ".pkg"))
            packages.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : packages)
        result.detail += (result.detail.empty() ? "" : ", ") + name;
    if (packages.size() != 1 || (!requiredName.empty() && packages.front() != requiredName)) {
        result.stage = ArchiveExtraction::NoPackage;
        return result;
    }
    result.path = folder + "/" + packages.front();
    struct stat info {};
    result.stage = ::lstat(result.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? ArchiveExtraction::Extracted
                                                                                       : ArchiveExtraction::NotAFile;
    return result;
}

std::string takeExtractedInstaller(const char* function, const ArchiveExtraction& extracted)
{
    switch (extracted.stage) {
    case ArchiveExtraction::Extracted:
        OM::Log(OM::LogInfo, function) << "Found installer:" << extracted.path;
        ::chmod(extracted.path.c_str(), 0700);
        return extracted.path;
    case ArchiveExtraction::UnzipFailed:
        OM::Log(OM::LogError, function) << "Failed to extract update. err:" << extracted.detail;
        break;
    case ArchiveExtraction::ListFailed:
        OM::Log(OM::LogError, function) << "Failed to list update contents. err:" << extracted.detail;
        break;
    case ArchiveExtraction::NoPackage:
        OM::Log(OM::LogError, function) << "Unable to find installer from update package" << extracted.detail;
        break;
    case ArchiveExtraction::NotAFile:
        OM::Log(OM::LogError, function) << "Not valid file:" << extracted.path;
        break;
    }
    return std::string();
}

} // namespace OM
