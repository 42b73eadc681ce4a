/*
 * Builds application entries for the VPN bypass list, from SDK records or from file paths, and
 * keeps in QSettings the link path, publisher and name that an SDK record does not supply.
 * appNameFromFileInfo decides what counts as an application, for both ways of building. Storing,
 * filling and removing share one lazily made settings object and one key scheme, so a change to a
 * group or prefix has to be made in all three.
 */
#include "gui/features/VELAppList.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "cruntime/sdk/VELFilePath.h"
#include "gui/features/VELAppIconsCache.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpnBypassApps.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace {

const char kLinkGroup[] = "bypassLinkApps";
const char kContainerGroup[] = "bypassContainerApps";

// Cuts four characters whatever the suffix is, so it fits only suffixes of that length, such as
// ".lnk" and ".exe".
QString stripSuffix(const QString& fileName, const char* suffix)
{
    return fileName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive) ? fileName.left(fileName.size() - 4)
                                                                          : fileName;
}

} // namespace

VELAppList::AppItem::AppItem(const OmVpnSDK::VpnBypassAppInfo* info)
{
    // A null record leaves the entry with its default values.
    if (!info)
        return;
    if (info->isContainerApp()) {
        kind = Container;
        appId = QString::fromUtf8(info->getAppId() ? info->getAppId() : "");
        OM::Log(OM::LogWarning, "AppItem") << "Could not find app info for container app:" << appId;
        // The id stands in as the name until the stored settings supply a better one.
        name = appId;
        return;
    }
    kind = Traditional;
    path = QString::fromUtf8(info->getAppPath() ? info->getAppPath() : "");
    bool isLink = false;
    bool isExecutable = false;
    // The two flags are required by the call but not used here, so a path ending in .lnk also
    // stays Traditional. The name is empty when the path has neither suffix and is no executable
    // file.
    name = VELAppList::appNameFromFileInfo(QFileInfo(path), isLink, isExecutable);
}

bool VELAppList::AppItem::updateFrom(const AppItem& other)
{
    if (&other == this)
        return false;
    // The comparison has to come before the copy, which would make both sides equal. A field added
    // to AppItem needs a line here too, or a change in it alone is copied but reported as no
    // change.
    const bool changed = kind != other.kind || name != other.name || appId != other.appId || path != other.path
                         || publisher != other.publisher || linkPath != other.linkPath
                         || isBypassEnabled != other.isBypassEnabled || isMarked != other.isMarked
                         || isInstalled != other.isInstalled;
    *this = other;
    return changed;
}

bool VELAppList::AppItem::setBypassEnabled(bool enabled)
{
    const bool changed = isBypassEnabled != enabled;
    isBypassEnabled = enabled;
    return changed;
}

void VELAppList::AppItem::checkIfAppIsInstalled()
{
    // A container app has no file path to test, so it is marked as not installed without a lookup.
    if (kind == Container) {
        OM::Log(OM::LogDebug, "checkIfAppIsInstalled") << "Container app not installed, id:" << appId;
        isInstalled = false;
        return;
    }
    isInstalled = QFileInfo::exists(path);
    if (!isInstalled)
        OM::Log(OM::LogDebug, "checkIfAppIsInstalled") << "Traditional app not installed, path:" << path;
}

VELAppList::VELAppList() = default;
VELAppList::~VELAppList() = default;

// The flags are only ever set to true, so the caller has to start them at false. The two suffixes
// are judged by the name alone, without asking whether the file exists; other names need a real
// executable file. "C:/Tools/Run.EXE" gives "Run", and an empty result means the path is no
// application.
QString VELAppList::appNameFromFileInfo(const QFileInfo& info, bool& isLink, bool& isExecutable)
{
    const QString filePath = info.filePath();
    if (filePath.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive)) {
        isLink = true;
        return stripSuffix(info.fileName(), ".lnk");
    }
    if (filePath.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
        isExecutable = true;
        return stripSuffix(info.fileName(), ".exe");
    }
    if (info.isFile() && info.isExecutable()) {
        isExecutable = true;
        return info.fileName();
    }
    return QString();
}

VELAppList::AppItemPtr VELAppList::getAppItemFromPath(const QString& path)
{
    const QFileInfo info(path);
    // Checked first, because a folder named "Tools.exe" would pass the suffix test below.
    if (info.isDir()) {
        OM::Log(OM::LogDebug, "getAppItemFromPath") << "Ignoring dir:" << path;
        return nullptr;
    }
    bool isLink = false;
    bool isExecutable = false;
    const QString name = appNameFromFileInfo(info, isLink, isExecutable);
    if (name.isEmpty()) {
        OM::Log(OM::LogInfo, "getAppItemFromPath") << "Ignore due missing app name part, path:" << path;
        return nullptr;
    }
    // A link has a name but its target is not resolved here, so it yields no entry.
    if (isLink) {
        OM::Log(OM::LogDebug, "getAppItemFromPath") << "Could not get app from link";
        return nullptr;
    }
    auto item = std::make_shared<AppItem>();
    item->kind = AppItem::Traditional;
    item->name = name;
    item->path = path;
    item->isInstalled = true;
    // The path serves as both icon key and icon path, so the icon's URL is later looked up by the
    // application's path.
    VELAppIconsCache::instance().addIconInfo(path, path);
    return item;
}

QString VELAppList::pathOfPickedFile(const QUrl& url)
{
    // A URL that is not a local file gives an empty path, which the caller has to check for.
    if (!url.isLocalFile())
        return QString();
    return QString::fromStdString(VELFilePath(url.toLocalFile().toStdString()).toString());
}

VELAppList::AppItemList VELAppList::getInstalledApps()
{
    // No applications are listed here; the result is empty on each call.
    return AppItemList();
}

void VELAppList::ensurePersistentSettings()
{
    // The object is made on first need and then kept, so the methods below can call this each
    // time.
    if (settings)
        return;
    OM::Log(OM::LogDebug, "ensurePersistentSettings");
    settings = std::make_shared<QSettings>(QSettings::UserScope, QString::fromStdString(getSdkCompanyName()),
                                           QString::fromStdString(getSdkProductName()));
}

bool VELAppList::fillMissingAppInfoFromPersistentSettings(const AppItemPtr& item)
{
    if (!item)
        return false;
    const QString id = item->uniqueId();
    const bool linkKind = item->kind == AppItem::Traditional || item->kind == AppItem::Link;
    // Goes on only when something is missing: the link path of a Traditional or Link entry, or the
    // publisher of a Container. Anything else returns before the settings are opened.
    if (!(linkKind && item->linkPath.isEmpty()) && !(item->kind == AppItem::Container && item->publisher.isEmpty()))
        return false;
    ensurePersistentSettings();
    // No return may stand between beginGroup and endGroup: the group would stay open on the shared
    // object and later keys would land inside it.
    settings->beginGroup(QLatin1String(linkKind ? kLinkGroup : kContainerGroup));
    const QString value = settings->value((linkKind ? "link_" : "pub_") + id).toString();
    if (!value.isEmpty()) {
        if (linkKind) {
            OM::Log(OM::LogDebug, "fillMissingAppInfoFromPersistentSettings")
                << "Using link path from settings for app:" << id << ", link:" << value;
            item->linkPath = value;
            // A stored link path turns a Traditional entry into a Link, which is the kind
            // storeToPersistentSettings accepts.
            item->kind = AppItem::Link;
        } else {
            OM::Log(OM::LogDebug, "fillMissingAppInfoFromPersistentSettings")
                << "Using publisher from settings for app:" << id << ", publisher:" << value;
            item->publisher = value;
        }
        // The name is read only once the main value was found: for id X, link_X or pub_X first,
        // then name_X. A name stored alone is ignored.
        const QString name = settings->value("name_" + id).toString();
        if (!name.isEmpty()) {
            OM::Log(OM::LogDebug, "fillMissingAppInfoFromPersistentSettings")
                << "Using app name from settings for app:" << id << ", name:" << name;
            item->name = name;
        }
    }
    settings->endGroup();
    return !value.isEmpty();
}

bool VELAppList::storeToPersistentSettings(const AppItem& item)
{
    // A Traditional entry, or one whose link path or publisher is empty, has nothing worth keeping
    // and returns false with the settings untouched.
    const bool link = item.kind == AppItem::Link && !item.linkPath.isEmpty();
    const bool container = item.kind == AppItem::Container && !item.publisher.isEmpty();
    if (!link && !container)
        return false;
    ensurePersistentSettings();
    const QString id = item.uniqueId();
    settings->beginGroup(QLatin1String(link ? kLinkGroup : kContainerGroup));
    settings->setValue((link ? "link_" : "pub_") + id, link ? item.linkPath : item.publisher);
    settings->setValue("name_" + id, item.name);
    settings->endGroup();
    // Writes the change out now instead of leaving it to Qt's later automatic sync.
    settings->sync();
    return true;
}

bool VELAppList::removeFromPersistentSettings(const AppItem& item)
{
    // Goes by kind alone, unlike storing, so a Link with an empty link path still has its keys
    // removed. A true result means the removal ran, not that the keys existed.
    if (item.kind != AppItem::Link && item.kind != AppItem::Container)
        return false;
    const bool link = item.kind == AppItem::Link;
    ensurePersistentSettings();
    const QString id = item.uniqueId();
    settings->beginGroup(QLatin1String(link ? kLinkGroup : kContainerGroup));
    settings->remove((link ? "link_" : "pub_") + id);
    settings->remove("name_" + id);
    settings->endGroup();
    settings->sync();
    return true;
}
