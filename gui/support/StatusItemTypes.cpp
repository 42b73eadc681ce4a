/*
 * Converts the records of the status item and its menu to and from their D-Bus form, and an icon
 * into pictures for the panel. Each pair of stream operators must write and read the same fields
 * in the same order, because D-Bus matches structure members by position. Nested records go
 * through each other's operators: a tooltip streams its pictures, and a menu entry its children.
 */
#include "gui/support/StatusItemTypes.h"

#include <QDBusMetaType>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

QDBusArgument& operator<<(QDBusArgument& argument, const StatusItemPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusItemPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusItemToolTip& toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusItemToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayoutItem& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The children are declared as variants because a D-Bus signature cannot refer to itself; this
    // way it stays the same however deep the menu is. An entry without children still writes an
    // empty array, which keeps the structure complete.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuLayoutItem& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayoutItem& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // The loop below only appends, so a target that was used before would otherwise keep its old
    // children.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // The cast runs this same operator on the variant's content, so the tree is read by
        // recursion.
        item.children.append(qdbus_cast<MenuLayoutItem>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

void registerStatusItemTypes()
{
    // A function-local static is initialised once, even with concurrent callers, so further calls
    // do nothing.
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusItemPixmap>();
        qDBusRegisterMetaType<StatusItemPixmaps>();
        qDBusRegisterMetaType<StatusItemToolTip>();
        qDBusRegisterMetaType<MenuLayoutItem>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEventList>();
        return true;
    }();
    (void)registered;
}

StatusItemPixmaps statusItemPixmaps(const QIcon& icon)
{
    StatusItemPixmaps pixmaps;
    for (const QSize& size : icon.availableSizes()) {
        // Larger pictures only cost the bus; a panel scales what it gets.
        if (size.width() > 64 || size.height() > 64)
            continue;
        // The icon may return a picture of another size than asked for, so the width and height
        // below come from the image itself. Format_ARGB32 makes each pixel one QRgb whose colours
        // are not premultiplied by alpha.
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        StatusItemPixmap pixmap;
        pixmap.width = image.width();
        pixmap.height = image.height();
        // Four bytes a pixel and no padding between rows: a 22 by 22 picture takes 22 * 22 * 4 =
        // 1936 bytes.
        pixmap.pixels.resize(image.width() * image.height() * 4);
        uchar* out = reinterpret_cast<uchar*>(pixmap.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            // The output pointer runs on from row to row. Big-endian order gives A, R, G, B on
            // every machine: the pixel 0xFF102030 is written as FF 10 20 30.
            for (int x = 0; x < image.width(); ++x, out += 4)
                qToBigEndian<quint32>(line[x], out);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}
