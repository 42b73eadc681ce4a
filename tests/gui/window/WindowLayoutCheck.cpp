/*
 * Turns the items of a laid-out window into a list of fault lines. faults() makes one pass over
 * the items, checking bounds and text on the spot and sorting those in reach into lists of
 * controls, content, views and scroll bars. The comparisons between items follow that pass,
 * because they need the complete lists. Measurements allow kSlack of tolerance, and a clipped item
 * is mostly judged by the part its ancestors leave visible.
 */
#include "tests/gui/window/WindowLayoutCheck.h"

#include "tests/gui/window/WindowItems.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace windowlayout {

namespace {

using namespace windowitems;

// An item a click reaches.
bool interactive(const QQuickItem* item)
{
    if (!item->isEnabled())
        return false;
    // MouseArea has an enabled property of its own, apart from the item's state tested above, so
    // both must hold. One that accepts no buttons lets clicks through and is not counted.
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

bool overlaps(const QRectF& a, const QRectF& b)
{
    // The shared part must exceed the slack both ways: controls spanning 0 to 100 and 99.5 to 200
    // share 0.5 and pass, while a strip 1 wide and 30 high counts.
    const QRectF both = a.intersected(b);
    return both.width() > kSlack && both.height() > kSlack;
}

void checkText(const QQuickItem* item, QStringList& found)
{
    const QString text = textOf(item);
    if (text.isEmpty())
        return;
    // Elided text that offers itself on hover goes on to the clipping check below, but skips the
    // size check.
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
    // With a width of 100 and paddings of 4 each side, room is 92: letters 92.5 wide still pass,
    // 93 are a fault.
    if (!elided && (contentWidth > room + kSlack || contentHeight > height + kSlack)) {
        found << QStringLiteral("text larger than its box (%1x%2): ").arg(contentWidth).arg(contentHeight)
                     + describe(item);
        return;
    }
    const QRectF box = sceneRect(item);
    // Each clipping ancestor is compared with the full box, and the first that cuts it is
    // reported, so a text yields at most one fault here.
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->clip())
            continue;
        const QRectF clipper = sceneRect(up);
        const QRectF seen = box.intersected(clipper);
        if (seen.isEmpty())
            return; // scrolled away
        // Width counts even in a Flickable: a text 200 wide in a view showing 150 of it is a
        // fault, while one 20 high with 8 showing at the view's edge is not.
        const bool cutAcross = seen.width() < box.width() - kSlack;
        // A scrolling view shows the rest when scrolled.
        const bool cutAlong = seen.height() < box.height() - kSlack && !up->inherits("QQuickFlickable");
        if (cutAcross || cutAlong) {
            found << QStringLiteral("text cut by %1: ").arg(describe(up)) + describe(item);
            return;
        }
    }
}

// Whether the view can be scrolled that way by a person.
bool scrolls(const QQuickItem* view, Qt::Orientation orientation)
{
    if (!view->property("interactive").toBool())
        return false;
    // Flickable.HorizontalFlick 1, VerticalFlick 2; 0 and AutoFlickIfNeeded
    // follow the content.
    const int direction = view->property("flickableDirection").toInt();
    // The values work as bits, 1 for horizontal and 2 for vertical, with 3 for both: direction 1
    // asked about vertical gives 1 & 2 = 0, so false.
    if (direction == 1 || direction == 2 || direction == 3)
        return direction & (orientation == Qt::Vertical ? 2 : 1);
    // Following the content means scrolling here, since checkScrolling() asks only once the
    // content is larger than the view.
    return true;
}

// A view whose content outgrows its room scrolls that way and shows that it
// does: a scroll bar (or indicator) of that direction lies over it, its
// handle shown.
void checkScrolling(const QQuickItem* view, const std::vector<const QQuickItem*>& bars, QStringList& found)
{
    for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
        const bool vertical = orientation == Qt::Vertical;
        const qreal content = view->property(vertical ? "contentHeight" : "contentWidth").toReal();
        const qreal room = vertical ? view->height() : view->width();
        // Content that fits needs neither scrolling nor a bar; each direction is judged
        // separately, so one view can yield two faults.
        if (content <= room + kSlack)
            continue;
        const QString what = QStringLiteral("%1 of %2 px in %3: ")
                                 .arg(vertical ? QStringLiteral("a view cut down") : QStringLiteral("a view cut across"))
                                 .arg(content)
                                 .arg(room);
        if (!scrolls(view, orientation)) {
            found << QStringLiteral("%1it does not scroll that way: ").arg(what) + describe(view);
            continue;
        }
        // A bar is matched to the view by direction and by lying over it, not by any object link,
        // so bars declared outside the view count too. The handle is the bar's contentItem, and it
        // must itself be shown and not clipped away.
        const bool shows = std::any_of(bars.begin(), bars.end(), [&](const QQuickItem* bar) {
            const auto* handle = bar->property("contentItem").value<QQuickItem*>();
            return bar->property("orientation").toInt() == orientation && handle && shown(handle)
                && !visibleRect(handle).isEmpty() && overlaps(visibleRect(bar), visibleRect(view));
        });
        if (!shows)
            found << QStringLiteral("%1no scroll bar shows that it scrolls: ").arg(what) + describe(view);
    }
}

} // namespace

QStringList faults(QQuickWindow* window)
{
    QStringList found;
    const std::vector<QQuickItem*> items = everyItem(window);
    const QRectF windowRect(0, 0, window->width(), window->height());
    // Needs the full item list, before any filtering, to find the popups and their order.
    const PopupLayers layers(items);

    std::vector<std::pair<const QQuickItem*, int>> reachable;
    std::vector<std::pair<const QQuickItem*, int>> needed;
    std::vector<const QQuickItem*> views;
    std::vector<const QQuickItem*> bars;
    for (const QQuickItem* item : items) {
        if (!shown(item))
            continue;
        const QRectF seen = visibleRect(item);
        // Nothing of the item is left by its clipping ancestors, as when it is scrolled out of
        // view, so no check applies.
        if (seen.isEmpty())
            continue;
        // Tests only the visible part: an item running past the window inside a clipping view that
        // ends in time is no fault. In a window 800 wide, a right edge at 800.5 passes.
        if (!windowRect.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(seen))
            found << QStringLiteral("outside the window: ") + describe(item);
        if (isText(item))
            checkText(item, found);
        const int layer = layers.layerOf(item);
        // Items beneath a modal popup have had their bounds and text checked by now; they are left
        // out only of the lists compared below.
        if (layer < layers.lowestActive())
            continue;
        if (interactive(item))
            reachable.emplace_back(item, layer);
        if (content(item))
            needed.emplace_back(item, layer);
        if (item->inherits("QQuickFlickable"))
            views.push_back(item);
        if (item->inherits("QQuickScrollBar") || item->inherits("QQuickScrollIndicator"))
            bars.push_back(item);
    }

    for (size_t i = 0; i < reachable.size(); ++i)
        for (size_t j = i + 1; j < reachable.size(); ++j) {
            const QQuickItem* a = reachable[i].first;
            const QQuickItem* b = reachable[j].first;
            // A control nested in another, such as a mouse area inside a button, overlaps it by
            // design.
            if (isAncestor(a, b) || isAncestor(b, a))
                continue;
            if (overlaps(visibleRect(a), visibleRect(b)))
                found << QStringLiteral("overlapping controls: ") + describe(a) + QStringLiteral(" and ") + describe(b);
        }
    // A popup that lets the page be used must leave it to be seen.
    for (int layer = 1; layer <= layers.count(); ++layer) {
        // A modal popup may cover what lies beneath. With lowestActive() at 2, layer 1 is skipped
        // as out of reach, 2 as modal, and a plain popup at 3 is compared with the content of
        // layer 2.
        if (layers.modal(layer) || layer < layers.lowestActive())
            continue;
        const QRectF popup = visibleRect(layers.popupItem(layer));
        for (const auto& [item, itemLayer] : needed)
            if (itemLayer < layer && overlaps(popup, visibleRect(item)))
                found << QStringLiteral("popup %1 covers %2").arg(describe(layers.popupItem(layer)), describe(item));
    }
    // Runs after the pass because a view's bar may come later in the item list than the view.
    for (const QQuickItem* view : views)
        checkScrolling(view, bars, found);
    // Faults are compared as text, so items with the same description and the same fault give one
    // line.
    found.removeDuplicates();
    return found;
}

} // namespace windowlayout
