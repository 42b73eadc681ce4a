#include "tests/gui/window/WindowLayoutCheck.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

#include <algorithm>
#include <vector>

namespace windowlayout {

namespace {

// Half a pixel either way is rounding, not a fault.
constexpr qreal kSlack = 0.5;

QRectF sceneRect(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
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
    return item->isVisible() && item->width() > 0 && item->height() > 0 && effectiveOpacity(item) > 0.01;
}

bool isAncestor(const QQuickItem* ancestor, const QQuickItem* item)
{
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (up == ancestor)
            return true;
    return false;
}

QString textOf(const QQuickItem* item)
{
    const QVariant text = item->property("text");
    return text.type() == QVariant::String ? text.toString() : QString();
}

bool isText(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// An item a click reaches.
bool interactive(const QQuickItem* item)
{
    if (!item->isEnabled())
        return false;
    if (item->inherits("QQuickMouseArea"))
        return item->property("enabled").toBool() && item->acceptedMouseButtons() != Qt::NoButton;
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox")
        || (item->inherits("QQuickTextInput") && !item->property("readOnly").toBool());
}

// Something the page shows that a person may need to see or reach.
bool content(const QQuickItem* item)
{
    if (isText(item))
        return !textOf(item).isEmpty();
    if (item->inherits("QQuickImage"))
        return !item->property("source").toUrl().isEmpty();
    return interactive(item) || item->inherits("QQuickPaintedItem") || item->inherits("QQuickFramebufferObject");
}

// A popup's item bears no name of its own: its popup's.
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

// The popups' items, bottom to top, with whether each blocks what is beneath.
struct Layer {
    const QQuickItem* item;
    bool modal;
};

std::vector<Layer> popupLayers(const std::vector<QQuickItem*>& items)
{
    std::vector<std::pair<const QQuickItem*, int>> found;
    for (QQuickItem* item : items) {
        if (!item->inherits("QQuickPopupItem") || !shown(item))
            continue;
        const QQuickItem* overlay = item->parentItem();
        const int order = overlay ? overlay->childItems().indexOf(item) : 0;
        found.emplace_back(item, order);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first->z() != b.first->z() ? a.first->z() < b.first->z() : a.second < b.second;
    });
    std::vector<Layer> layers;
    for (const auto& entry : found) {
        const QObject* popup = entry.first->parent();
        layers.push_back({entry.first, popup && popup->property("modal").toBool()});
    }
    return layers;
}

// 0 for the window's own content, n for the n-th popup from the bottom.
int layerOf(const QQuickItem* item, const std::vector<Layer>& layers)
{
    for (const QQuickItem* up = item; up; up = up->parentItem())
        for (size_t i = 0; i < layers.size(); ++i)
            if (layers[i].item == up)
                return static_cast<int>(i) + 1;
    return 0;
}

// The part of the item its clipping ancestors leave to be seen.
QRectF visibleRect(const QQuickItem* item)
{
    QRectF box = sceneRect(item);
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (up->clip())
            box = box.intersected(sceneRect(up));
    return box;
}

bool overlaps(const QRectF& a, const QRectF& b)
{
    const QRectF both = a.intersected(b);
    return both.width() > kSlack && both.height() > kSlack;
}

void checkText(const QQuickItem* item, QStringList& found)
{
    const QString text = textOf(item);
    if (text.isEmpty())
        return;
    if (item->property("truncated").toBool() && !item->property("showsWholeTextOnHover").toBool()) {
        found << QStringLiteral("elided text: ") + describe(item);
        return;
    }
    const qreal contentWidth = item->property("contentWidth").toReal();
    const qreal contentHeight = item->property("contentHeight").toReal();
    const bool elided = item->property("truncated").toBool();
    // The letters go between the paddings.
    const qreal room = item->width() - item->property("leftPadding").toReal() - item->property("rightPadding").toReal();
    const qreal height =
        item->height() - item->property("topPadding").toReal() - item->property("bottomPadding").toReal();
    if (!elided && (contentWidth > room + kSlack || contentHeight > height + kSlack)) {
        found << QStringLiteral("text larger than its box (%1x%2): ").arg(contentWidth).arg(contentHeight)
                     + describe(item);
        return;
    }
    const QRectF box = sceneRect(item);
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->clip())
            continue;
        const QRectF clipper = sceneRect(up);
        const QRectF seen = box.intersected(clipper);
        if (seen.isEmpty())
            return; // scrolled away
        const bool cutAcross = seen.width() < box.width() - kSlack;
        // A scrolling view shows the rest when scrolled.
        const bool cutAlong = seen.height() < box.height() - kSlack && !up->inherits("QQuickFlickable");
        if (cutAcross || cutAlong) {
            found << QStringLiteral("text cut by %1: ").arg(describe(up)) + describe(item);
            return;
        }
    }
}

} // namespace

QStringList faults(QQuickWindow* window)
{
    QStringList found;
    std::vector<QQuickItem*> items;
    QList<QQuickItem*> next{window->contentItem()};
    while (!next.isEmpty()) {
        QQuickItem* item = next.takeLast();
        items.push_back(item);
        next << item->childItems();
    }
    const QRectF windowRect(0, 0, window->width(), window->height());
    const std::vector<Layer> layers = popupLayers(items);
    // Beneath the topmost modal popup nothing is reached.
    int lowestActive = 0;
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].modal)
            lowestActive = static_cast<int>(i) + 1;

    std::vector<std::pair<const QQuickItem*, int>> reachable;
    std::vector<std::pair<const QQuickItem*, int>> needed;
    for (const QQuickItem* item : items) {
        if (!shown(item))
            continue;
        const QRectF seen = visibleRect(item);
        if (seen.isEmpty())
            continue;
        if (!windowRect.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(seen))
            found << QStringLiteral("outside the window: ") + describe(item);
        if (isText(item))
            checkText(item, found);
        const int layer = layerOf(item, layers);
        if (layer < lowestActive)
            continue;
        if (interactive(item))
            reachable.emplace_back(item, layer);
        if (content(item))
            needed.emplace_back(item, layer);
    }

    for (size_t i = 0; i < reachable.size(); ++i)
        for (size_t j = i + 1; j < reachable.size(); ++j) {
            const QQuickItem* a = reachable[i].first;
            const QQuickItem* b = reachable[j].first;
            if (isAncestor(a, b) || isAncestor(b, a))
                continue;
            if (overlaps(visibleRect(a), visibleRect(b)))
                found << QStringLiteral("overlapping controls: ") + describe(a) + QStringLiteral(" and ") + describe(b);
        }
    // A popup that lets the page be used must leave it to be seen.
    for (size_t i = 0; i < layers.size(); ++i) {
        const int layer = static_cast<int>(i) + 1;
        if (layers[i].modal || layer < lowestActive)
            continue;
        const QRectF popup = visibleRect(layers[i].item);
        for (const auto& [item, itemLayer] : needed)
            if (itemLayer < layer && overlaps(popup, visibleRect(item)))
                found << QStringLiteral("popup %1 covers %2").arg(describe(layers[i].item), describe(item));
    }
    found.removeDuplicates();
    return found;
}

} // namespace windowlayout
