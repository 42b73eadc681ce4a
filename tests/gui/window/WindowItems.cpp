/*
 * Works out where Qt Quick items lie, how much of them can be seen and how to name them, mostly by
 * walking parentItem() chains and mapping rectangles to the scene. The functions keep no state, so
 * each call sees the layout as it stands. PopupLayers is the exception: it is built from the list
 * everyItem() returns and holds bare item pointers, so it must be rebuilt once popups open, close
 * or restack.
 */
#include "tests/gui/window/WindowItems.h"

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace windowitems {

QRectF sceneRect(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QRectF visibleRect(const QQuickItem* item)
{
    return sceneRect(item).intersected(clipRect(item));
}

QRectF clipRect(const QQuickItem* item)
{
    // Stands for "no limit": an item with no clipping ancestor keeps its whole rectangle when
    // visibleRect() intersects it with this box.
    QRectF box(-1e9, -1e9, 2e9, 2e9);
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (up->clip())
            box = box.intersected(sceneRect(up));
    return box;
}

qreal effectiveOpacity(const QQuickItem* item)
{
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

bool shown(const QQuickItem* item)
{
    // isVisible() already accounts for hidden ancestors, but opacity() is the item's own, so the
    // product is needed: 0.1 inside 0.05 gives 0.005 and counts as not shown.
    return item->isVisible() && item->width() > 0 && item->height() > 0 && effectiveOpacity(item) > 0.01;
}

bool isAncestor(const QQuickItem* ancestor, const QQuickItem* item)
{
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (up == ancestor)
            return true;
    return false;
}

bool isText(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

QString textOf(const QQuickItem* item)
{
    const QVariant text = item->property("text");
    // A missing or non-string "text" property reads as empty.
    return text.type() == QVariant::String ? text.toString() : QString();
}

QString nameOf(const QQuickItem* item)
{
    if (item->objectName().isEmpty() && item->parent() && item->parent()->inherits("QQuickPopup"))
        return item->parent()->objectName();
    return item->objectName();
}

QString describe(const QQuickItem* item)
{
    QString name = nameOf(item);
    if (name.isEmpty()) {
        name = QString::fromLatin1(item->metaObject()->className());
        // Drops the suffix QML adds to generated class names: "Foo_QMLTYPE_12" becomes "Foo". A
        // name without an underscore, or starting with one, stays whole.
        name = name.left(name.indexOf(QLatin1Char('_')) > 0 ? name.indexOf(QLatin1Char('_')) : name.size());
        const QString text = textOf(item);
        if (!text.isEmpty())
            name += QStringLiteral(" \"%1\"").arg(text.left(40));
        for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
            if (!nameOf(up).isEmpty()) {
                name += QStringLiteral(" in ") + nameOf(up);
                break;
            }
    }
    const QRectF box = sceneRect(item);
    return name + QStringLiteral(" at %1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height());
}

std::vector<QQuickItem*> everyItem(QQuickWindow* window)
{
    std::vector<QQuickItem*> items;
    QList<QQuickItem*> next{window->contentItem()};
    while (!next.isEmpty()) {
        // Taking from the end walks depth first: a parent comes before its children, but siblings
        // come last to first, so this is not the stacking order.
        QQuickItem* item = next.takeLast();
        items.push_back(item);
        next << item->childItems();
    }
    return items;
}

PopupLayers::PopupLayers(const std::vector<QQuickItem*>& items)
{
    std::vector<std::pair<const QQuickItem*, int>> found;
    for (QQuickItem* item : items) {
        if (!item->inherits("QQuickPopupItem") || !shown(item))
            continue;
        const QQuickItem* overlay = item->parentItem();
        const int order = overlay ? overlay->childItems().indexOf(item) : 0;
        found.emplace_back(item, order);
    }
    // Equal z falls back to the place among the overlay's children, since later siblings are drawn
    // on top.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first->z() != b.first->z() ? a.first->z() < b.first->z() : a.second < b.second;
    });
    for (const auto& entry : found) {
        const QObject* popup = entry.first->parent();
        m_layers.push_back({entry.first, popup && popup->property("modal").toBool()});
    }
    // The last modal popup wins: with layers plain, modal, plain the result is 2, leaving layers 2
    // and 3 in reach. Without a modal popup it stays 0 and everything is in reach.
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i].modal)
            m_lowestActive = static_cast<int>(i) + 1;
}

int PopupLayers::layerOf(const QQuickItem* item) const
{
    for (const QQuickItem* up = item; up; up = up->parentItem())
        for (size_t i = 0; i < m_layers.size(); ++i)
            if (m_layers[i].item == up)
                return static_cast<int>(i) + 1;
    return 0;
}

} // namespace windowitems
