/*
 * Unpacks a downloaded update archive and judges the installer found in it. extract yields the
 * installer path that verifyPkg takes next, and an empty path means there is nothing to verify. No
 * state is kept between the two calls, so the caller carries the path from one to the other.
 */
#include "gui/updater/UpdatePackageChecker.h"

#include "common/Log.h"
#include "common/VELFileUtil.h"
#include "platform/installer/UpdateArchive.h"
#include "platform/installer/UpdatePackage.h"

#include <sys/stat.h>

#ifndef OMVPN_UPDATE_ISSUER_OU
#error "OMVPN_UPDATE_ISSUER_OU must be set by the build"
#endif

namespace {

// lstat does not follow links, so a symbolic link is refused even when it points to a regular
// file; a path that cannot be read is refused too.
bool isPlainFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string UpdatePackageChecker::extract(const std::string& archive, const std::string& directory)
{
    const char* function = "extract";
    const std::string suffix = ".zip";
    // The length is tested first because for a name shorter than four characters the subtraction
    // would wrap around and compare would throw. The match is case-sensitive: "a.ZIP" is refused.
    if (archive.size() < suffix.size() || archive.compare(archive.size() - suffix.size(), suffix.size(), suffix) != 0) {
        OM::Log(OM::LogWarning, function) << "Update is not zip file:" << archive;
        return std::string();
    }
    if (!isPlainFile(archive)) {
        OM::Log(OM::LogError, function) << "Update is not file";
        return std::string();
    }
    // Nothing an earlier, interrupted extraction left may be taken for this one.
    rmtree(directory);
    if (!mktree(directory)) {
        OM::Log(OM::LogError, function) << "Failed to create directory for update:" << directory;
        return std::string();
    }
    // Set before anything is unpacked, so other users cannot enter the folder while it fills.
    chmod(directory, 0700);
    const OM::ArchiveExtraction extracted = OM::extractUpdateArchive(archive, directory);
    return OM::takeExtractedInstaller(function, extracted);
}

bool UpdatePackageChecker::verifyPkg(const std::string& installer, const std::string& identifier)
{
    const char* function = "verifyPkg";
    return OM::logPackageCheck(function, OM::verifyUpdatePackage(installer, identifier, OMVPN_UPDATE_ISSUER_OU, OM::updateAnchorPath()),
                               installer, identifier);
}
