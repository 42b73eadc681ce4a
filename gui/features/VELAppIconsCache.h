// VELAppIconsCache: one icon URL per application path, handed to QML as
// "image://appicons/<32 hex digits>". The system registers no provider for
// it, so the URL only names the icon; the cache only grows.
//
// Created on first use; used from the GUI thread.
#pragma once

#include <QMap>
#include <QPixmap>
#include <QString>

class VELAppIconsCache {
public:
    struct IconInfo {
        QString iconPath;
        QString iconUrl;
        QPixmap image;
    };

    static VELAppIconsCache& instance();
    virtual ~VELAppIconsCache();

    // Registers `iconKey` once; a second call keeps the first URL.
    void addIconInfo(const QString& iconKey, const QString& iconPath);
    // Empty for a key never registered.
    QString getIconUrl(const QString& iconKey) const;
    bool isStoreAppIconsSupported() const { return storeAppIconsSupported; }

private:
    VELAppIconsCache();

    QMap<QString, IconInfo> icons;
    bool storeAppIconsSupported = false;
};
