/*
 * Decides from an executable's path alone whether it lies in an application bundle, and reads that
 * bundle's Info.plist; only locate asks the system, for its own path.
 */
#include "platform/bundle/MainBundle.h"

#include "platform/process/ProcFs.h"

#include <filesystem>

namespace OM {

bool MainBundle::locate(std::string& bundlePath)
{
    std::string executable;
    if (ProcFs::readOwnExecutablePath(executable) != 0)
        return false;
    return bundleOfExecutable(executable, bundlePath);
}

bool MainBundle::bundleOfExecutable(const std::string& executablePath, std::string& bundlePath)
{
    // Resolves ".." and "." as text, without touching the disk, so links are not followed.
    const std::filesystem::path executable = std::filesystem::path(executablePath).lexically_normal();
    const std::filesystem::path macos = executable.parent_path();
    const std::filesystem::path contents = macos.parent_path();
    const std::filesystem::path bundle = contents.parent_path();
    // A folder named just ".app" has no extension in std::filesystem's terms, so it fails here
    // too.
    if (!executable.is_absolute() || executable.filename().empty() || macos.filename() != "MacOS"
        || contents.filename() != "Contents" || bundle.extension() != ".app" || bundle.stem().empty())
        return false;
    bundlePath = bundle.string();
    return true;
}

bool MainBundle::readInfoDictionary(const std::string& bundlePath, PlistValue& info, std::string& error)
{
    PlistValue root;
    if (!PropertyList::readFile(bundlePath + "/Contents/Info.plist", root, error))
        return false;
    if (!root.is(PlistValue::Type::Dictionary)) {
        error = "Info.plist does not hold a dictionary";
        return false;
    }
    // Reached only after the checks, so info keeps its old value on failure.
    info = std::move(root);
    return true;
}

} // namespace OM
