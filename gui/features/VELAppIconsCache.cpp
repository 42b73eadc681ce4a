/*
 * Hands out one generated image URL per icon key and keeps it for the life of the process, so
 * repeated registrations of an application give QML the same URL. The constructor also settles
 * once whether the system is new enough for store app icons.
 */
#include "gui/features/VELAppIconsCache.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"
#include "gui/support/VELQtStreams.h"

#include <QUuid>

VELAppIconsCache& VELAppIconsCache::instance()
{
    static VELAppIconsCache cache;
    return cache;
}

VELAppIconsCache::VELAppIconsCache()
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    // When the version can't be read, support stays false.
    if (!getOSVersion(major, minor, patch))
        return;
    // 10.0 needs a build above 19040: 10.0.19041 passes and 10.0.19040 does not, while 11.0 passes
    // with any build.
    storeAppIconsSupported = major > 10 || (major == 10 && (minor > 0 || patch > 19040));
    if (!storeAppIconsSupported)
        OM::Log(OM::LogDebug, "VELAppIconsCache")
            << "Store app icons not supported due too old OS version, (maj.min (build)):" << major << "." << minor
            << " (" << patch << ")";
}

VELAppIconsCache::~VELAppIconsCache() = default;

void VELAppIconsCache::addIconInfo(const QString& iconKey, const QString& iconPath)
{
    if (icons.contains(iconKey))
        return;
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    icons.insert(iconKey, IconInfo{iconPath, QStringLiteral("image://appicons/") + id, QPixmap()});
    OM::Log(OM::LogTrace, "addIconInfo") << "added icon path:" << iconPath << ", for iconid:" << id;
}

QString VELAppIconsCache::getIconUrl(const QString& iconKey) const
{
    return icons.value(iconKey).iconUrl;
}
