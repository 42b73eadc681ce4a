#include "platform/installer/UpdateArchive.h"

#include "common/Log.h"
#include "platform/files/RegularFile.h"
#include "platform/process/SystemTools.h"
#include "platform/process/ToolRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>

namespace OM {
namespace {

constexpr std::chrono::milliseconds kUnzipLimit{120000};

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// unzip takes the names after the archive as patterns, and a leading '-' as
// an option: the package's name must mean itself to it.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name[0] != '-' && name.find_first_of("*?[]\\") == std::string::npos;
}

} // namespace

ArchiveExtraction extractUpdateArchive(const std::string& archive, const std::string& folder,
                                       const std::string& requiredName, uint64_t maxPackageSize)
{
    ArchiveExtraction result;
    const ToolResult listing = runTool(systemTools().unzip, {"-Z1", archive}, {}, kUnzipLimit);
    if (!listing.ok()) {
        result.stage = ArchiveExtraction::UnzipFailed;
        result.detail = std::to_string(listing.ran ? listing.exitCode : -1);
        return result;
    }
    // The archive's top level as unzip would lay it out: a name with a '/'
    // puts its first part there as a folder.
    std::set<std::string> packages;
    std::set<std::string> files;
    std::istringstream names(listing.output);
    for (std::string name; std::getline(names, name);) {
        const std::string top = name.substr(0, name.find('/'));
        if (endsWith(top, ".pkg"))
            packages.insert(top);
        if (top == name)
            files.insert(name);
    }
    for (const std::string& name : packages)
        result.detail += (result.detail.empty() ? "" : ", ") + name;
    if (packages.size() != 1 || (!requiredName.empty() && *packages.begin() != requiredName)) {
        result.stage = ArchiveExtraction::NoPackage;
        return result;
    }
    const std::string name = *packages.begin();
    result.path = folder + "/" + name;
    result.stage = ArchiveExtraction::NotAFile;
    if (!files.count(name)) {
        result.detail = "a folder";
        return result;
    }
    if (!isPlainName(name)) {
        result.detail = "a name unzip would not take as it is";
        return result;
    }
    // -n: an entry never replaces one unpacked before it (a name stored twice).
    const ToolResult unzipped = runTool(systemTools().unzip, {"-q", "-n", archive, name, "-d", folder}, {},
                                        kUnzipLimit, {}, maxPackageSize);
    if (!unzipped.ok()) {
        // Whatever was written before the bound stopped it goes.
        ::unlink(result.path.c_str());
        result.stage = ArchiveExtraction::UnzipFailed;
        result.detail = std::to_string(unzipped.ran ? unzipped.exitCode : -1);
        return result;
    }
    const RegularFile unpacked = RegularFile::open(result.path, maxPackageSize);
    if (!unpacked.ok()) {
        // A link stored in the archive goes as a link.
        ::unlink(result.path.c_str());
        result.detail = unpacked.error();
        return result;
    }
    result.stage = ArchiveExtraction::Extracted;
    result.detail.clear();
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
    case ArchiveExtraction::NoPackage:
        OM::Log(OM::LogError, function) << "Unable to find installer from update package" << extracted.detail;
        break;
    case ArchiveExtraction::NotAFile:
        OM::Log(OM::LogError, function) << "Not valid file:" << extracted.path << ": " << extracted.detail;
        break;
    }
    return std::string();
}

} // namespace OM
