/*
 * Two plain tests, one on a version pair and one on a path's beginning, decide; two wrappers feed
 * them the running system's values. A wrapper that gets a yes shows its message box and returns
 * true, on which start returns before the window is loaded.
 */
#include "gui/app/StartupChecks.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSystemUtil.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/VELDialog.h"

#include <cstring>

namespace {

const char kDiskImagePrefix[] = "/Volumes/";

std::string translatedOsx(const std::shared_ptr<TaveloTranslator>& translator, const char* key)
{
    // Without a translator the box shows the bare key, so the refusal is still seen.
    return translator ? translator->translate("OSX", key).toStdString() : std::string(key);
}

} // namespace

bool isSystemVersionBelowMinimum(int major, int minor)
{
    // The minor number counts only when the majors are equal: against 12.0, 11.9 is below, while
    // 12.0 and 13.0 are not.
    return major < kMinimumSystemMajor || (major == kMinimumSystemMajor && minor < kMinimumSystemMinor);
}

bool isPathOnMountedDiskImage(const std::string& applicationPath)
{
    const size_t prefixLength = std::strlen(kDiskImagePrefix);
    // The closing slash is part of the prefix, so "/Volumes" (8 characters against 9) does not
    // match.
    return applicationPath.size() >= prefixLength && applicationPath.compare(0, prefixLength, kDiskImagePrefix) == 0;
}

bool checkAndWarnAboutIncompatible(const std::shared_ptr<TaveloTranslator>& translator)
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    // A distribution without a version (a rolling one) is not refused.
    if (!getOSVersion(major, minor, patch) || !isSystemVersionBelowMinimum(major, minor))
        return false;
    OM::Log(OM::LogError, "checkAndWarnAboutIncompatible")
        << "Running on unsupported mac: " << (std::to_string(major) + "." + std::to_string(minor));
    OSXMessageBox(translatedOsx(translator, "desktop_osx_error_os_version_not_supported_title"),
                  translatedOsx(translator, "desktop_osx_error_os_version_not_supported_message"), 0);
    return true;
}

bool checkAndWarnAboutExecutedFromDisk(const std::shared_ptr<TaveloTranslator>& translator)
{
    if (!isPathOnMountedDiskImage(SettingsManager::applicationPath()))
        return false;
    OSXMessageBox(translatedOsx(translator, "desktop_osx_error_executed_from_disk_title"),
                  translatedOsx(translator, "desktop_osx_error_executed_from_disk_message"), 0);
    return true;
}
