// The D-Bus types of the status item and its exported menu (private to the
// status item): a picture as the StatusNotifierItem protocol carries it, its
// tooltip, and the com.canonical.dbusmenu layout, item and event records.
// registerStatusItemTypes() makes them known to Qt's D-Bus before an object
// that uses them is exported.
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <QVector>

class QIcon;

// (iiay): width, height, pixels as ARGB32 in network byte order.
struct StatusItemPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using StatusItemPixmaps = QVector<StatusItemPixmap>;

// (sa(iiay)ss): icon name, pictures, title, text.
struct StatusItemToolTip {
    QString iconName;
    StatusItemPixmaps pixmaps;
    QString title;
    QString text;
};

// (ia{sv}av): an entry, its properties and its children (each a variant
// holding an entry).
struct MenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QVector<MenuLayoutItem> children;
};

// (ia{sv}): an entry's id and properties.
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// (isvu): an event of the host on an entry.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

Q_DECLARE_METATYPE(StatusItemPixmap)
Q_DECLARE_METATYPE(StatusItemPixmaps)
Q_DECLARE_METATYPE(StatusItemToolTip)
Q_DECLARE_METATYPE(MenuLayoutItem)
Q_DECLARE_METATYPE(MenuItemProperties)
Q_DECLARE_METATYPE(MenuItemPropertiesList)
Q_DECLARE_METATYPE(MenuEvent)
Q_DECLARE_METATYPE(MenuEventList)

QDBusArgument& operator<<(QDBusArgument& argument, const StatusItemPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusItemPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusItemToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusItemToolTip& toolTip);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event);

// Once per process, before the first export.
void registerStatusItemTypes();

// The icon's pictures of at most 64 pixels (all of its sizes), as the
// protocol carries them.
StatusItemPixmaps statusItemPixmaps(const QIcon& icon);
