// VELAppList: turns what the bypass-apps screen deals with (an SDK
// bypass-app record, a picked file, the installed applications) into
// uniform entries, and remembers in the user's settings what the SDK list
// cannot carry: the link path and name of link applications and the
// publisher and name of container applications.
//
// One thread at a time uses an instance; the settings store opens on first
// use.
#pragma once

#include <QList>
#include <QString>

#include <memory>

class QFileInfo;
class QSettings;
class QUrl;

namespace OmVpnSDK {
class VpnBypassAppInfo;
}

class VELAppList {
public:
    class AppItem {
    public:
        enum Kind { None = 0, Traditional = 1, Link = 2, Container = 3 };

        AppItem() = default;
        explicit AppItem(const OmVpnSDK::VpnBypassAppInfo* info);

        // Lists identify entries by it: the id of a container application,
        // the path of any other.
        QString uniqueId() const { return kind == Container ? appId : path; }
        bool hasUniqueId(const QString& id) const { return uniqueId() == id; }
        // Copies every field of `other`; whether anything changed.
        bool updateFrom(const AppItem& other);
        bool setBypassEnabled(bool enabled);
        void checkIfAppIsInstalled();

        int kind = None;
        QString name;
        QString appId;
        QString path;
        QString publisher;
        QString linkPath;
        bool isBypassEnabled = false;
        bool isMarked = false;
        bool isInstalled = false;
    };
    using AppItemPtr = std::shared_ptr<AppItem>;
    using AppItemList = QList<AppItemPtr>;

    VELAppList();
    virtual ~VELAppList();

    // The application name of a ".lnk" or ".exe" file (either case), or of
    // a regular file its user may run (a program, which carries no name
    // extension here: its whole file name), with the flag of its kind set;
    // empty for anything else.
    static QString appNameFromFileInfo(const QFileInfo& info, bool& isLink, bool& isExecutable);
    AppItemPtr getAppItemFromPath(const QString& path);
    // The path of a file the user picked in the file browser: the URL's own
    // conversion (absolute, its escapes decoded), "\" read as "/". Empty
    // when the URL is no local file.
    static QString pathOfPickedFile(const QUrl& url);
    // The applications installed on this machine: none that the bypass
    // feature could use in this system.
    AppItemList getInstalledApps();

    void ensurePersistentSettings();
    bool fillMissingAppInfoFromPersistentSettings(const AppItemPtr& item);
    bool storeToPersistentSettings(const AppItem& item);
    bool removeFromPersistentSettings(const AppItem& item);

private:
    std::shared_ptr<QSettings> settings;
};
