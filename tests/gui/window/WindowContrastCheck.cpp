#include "tests/gui/window/WindowContrastCheck.h"

#include "tests/gui/window/WindowItems.h"

#include <QFont>
#include <QFontInfo>
#include <QHash>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <vector>

namespace windowcontrast {

namespace {

using namespace windowitems;

constexpr double kNormalText = 4.5;
constexpr double kLargeText = 3.0;
constexpr double kControl = 3.0;
// How far around a text's letters its ground is taken.
constexpr qreal kAround = 2;
// A pixel this far from the ground is part of a letter, not the ground.
constexpr double kStroke = 1.5;

double linear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

// The pixels of a scene area in the picture.
QRect pixelsOf(const QRectF& area, const QImage& frame, qreal scale)
{
    const QRectF scaled(area.x() * scale, area.y() * scale, area.width() * scale, area.height() * scale);
    return scaled.toAlignedRect().intersected(frame.rect());
}

// The colour most pixels of an area (outside `except`) have: behind a
// text, the ground its letters stand on, which they cover far less of than
// the ground between and around them.
QColor commonest(const QImage& frame, const QRect& area, const QRect& except = QRect())
{
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (except.contains(x, y))
                continue;
            const QRgb pixel = frame.pixel(x, y) | 0xff000000u;
            const int count = ++counts[pixel];
            if (count > bestCount) {
                bestCount = count;
                best = pixel;
            }
        }
    return bestCount > 0 ? QColor::fromRgb(best) : QColor();
}

// Where a text's letters are: its content box, placed in the item by its
// paddings and alignment.
QRectF lettersRect(const QQuickItem* text)
{
    const qreal left = text->property("leftPadding").toReal();
    const qreal right = text->property("rightPadding").toReal();
    const qreal top = text->property("topPadding").toReal();
    const qreal bottom = text->property("bottomPadding").toReal();
    const qreal width = std::min(text->property("contentWidth").toReal(), text->width() - left - right);
    const qreal height = std::min(text->property("contentHeight").toReal(), text->height() - top - bottom);
    const int horizontal = text->property("effectiveHorizontalAlignment").toInt();
    const int vertical = text->property("verticalAlignment").toInt();
    qreal x = left;
    if (horizontal & Qt::AlignRight)
        x = text->width() - right - width;
    else if (horizontal & Qt::AlignHCenter)
        x = left + (text->width() - left - right - width) / 2;
    qreal y = top;
    if (vertical & Qt::AlignBottom)
        y = text->height() - bottom - height;
    else if (vertical & Qt::AlignVCenter)
        y = top + (text->height() - top - bottom - height) / 2;
    return text->mapRectToScene(QRectF(x, y, width, height));
}

// Large text in the guidelines' sense: 18 pt, or 14 pt bold (a point is
// 4/3 of a CSS pixel).
bool large(const QQuickItem* text)
{
    const QFont font = text->property("font").value<QFont>();
    const qreal points = (font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize()) * 0.75;
    return points >= 18 || (font.weight() >= QFont::Bold && points >= 14);
}

QString line(const QString& what, const QColor& top, const QColor& ground, double measured, double needed)
{
    return QStringLiteral("%1 (%2 on %3): %4:1, needs %5:1")
        .arg(what, top.name(), ground.name())
        .arg(measured, 0, 'f', 2)
        .arg(needed, 0, 'f', 1);
}

// The colour of a text's letters as drawn. Small letters are smoothed at
// their edges and their thin strokes seldom reach the colour the item asks
// for, so what a person reads is what the picture shows: of the pixels in the
// letters' box that differ from the ground, the one that stands out at the
// 95th percentile (the strongest strokes, where one stray pixel does not
// decide). Every fading ancestor, and what it fades over, is in the picture
// already.
QColor ink(const QImage& frame, const QRect& letters, const QColor& ground)
{
    std::vector<std::pair<double, QRgb>> strokes;
    for (int y = letters.top(); y <= letters.bottom(); ++y)
        for (int x = letters.left(); x <= letters.right(); ++x) {
            const QRgb pixel = frame.pixel(x, y) | 0xff000000u;
            const double r = ratio(QColor::fromRgb(pixel), ground);
            if (r >= kStroke)
                strokes.emplace_back(r, pixel);
        }
    if (strokes.empty())
        return QColor();
    const size_t at = (strokes.size() - 1) * 95 / 100;
    std::nth_element(strokes.begin(), strokes.begin() + static_cast<std::ptrdiff_t>(at), strokes.end());
    return QColor::fromRgb(strokes[at].second);
}

// Letters in a box of the scene against what is drawn around and between
// them (or, `groundWithin`, between them only: a label on a small disc has
// the disc's colour there and the graph's around); `seen` is what the
// ancestors' clipping leaves in view.
void checkLetters(const QString& what, const QRectF& letters, const QRectF& seen, bool largeText, bool groundWithin,
                  const QImage& frame, qreal scale, QStringList& found)
{
    if (letters.isEmpty())
        return;
    // A text a view has scrolled partly away is read where it shows whole
    // (a sliver of letters is no line a person reads).
    if (!seen.contains(letters.adjusted(kSlack, kSlack, -kSlack, -kSlack)))
        return;
    const qreal around = groundWithin ? 0 : kAround;
    const QRect area = pixelsOf(letters.adjusted(-around, -around, around, around).intersected(seen), frame, scale);
    const QRect inside = pixelsOf(letters, frame, scale);
    if (area.isEmpty() || inside.isEmpty())
        return;
    const QColor ground = commonest(frame, area);
    const QColor drawn = ink(frame, inside, ground);
    const double measured = drawn.isValid() ? ratio(drawn, ground) : 1;
    const double needed = largeText ? kLargeText : kNormalText;
    if (measured < needed)
        found << line(what, drawn, ground, measured, needed);
}

void checkText(const QQuickItem* item, const QImage& frame, qreal scale, QStringList& found)
{
    if (textOf(item).trimmed().isEmpty() || !item->isEnabled())
        return;
    checkLetters(QStringLiteral("text ") + describe(item), lettersRect(item), clipRect(item), large(item), false, frame,
                 scale, found);
}

// The labels a view draws itself (the tracker graph's names and counts), as
// it says where it draws them: read as normal text.
void checkDrawnLabels(const QQuickItem* view, const QImage& frame, qreal scale, QStringList& found)
{
    QVariantList labels;
    if (!QMetaObject::invokeMethod(const_cast<QQuickItem*>(view), "nodeLabels", Q_RETURN_ARG(QVariantList, labels)))
        return;
    const QRectF seen = visibleRect(view);
    for (const QVariant& entry : labels) {
        const QVariantMap label = entry.toMap();
        if (!label.value("shown").toBool())
            continue;
        const QRectF box = view->mapRectToScene(QRectF(label.value("x").toReal(), label.value("y").toReal(),
                                                       label.value("width").toReal(), label.value("height").toReal()));
        checkLetters(QStringLiteral("label \"%1\" of %2").arg(label.value("text").toString(), describe(view)), box,
                     seen, false, true, frame, scale, found);
    }
}

void checkHandle(const QQuickItem* bar, const QImage& frame, qreal scale, QStringList& found)
{
    const auto* handle = bar->property("contentItem").value<QQuickItem*>();
    if (!handle || !shown(handle))
        return;
    const QRect handleArea = pixelsOf(visibleRect(handle), frame, scale);
    if (handleArea.isEmpty())
        return;
    // The track: the bar beside the handle, else what lies just before it.
    QRect track = pixelsOf(visibleRect(bar), frame, scale);
    if (handleArea.contains(track)) {
        const bool vertical = bar->property("orientation").toInt() == Qt::Vertical;
        track = vertical ? track.translated(-track.width(), 0) : track.translated(0, -track.height());
        track = track.intersected(frame.rect());
    }
    const QColor ground = commonest(frame, track, handleArea);
    const QColor drawn = commonest(frame, handleArea);
    if (!ground.isValid() || !drawn.isValid())
        return;
    const double measured = ratio(drawn, ground);
    if (measured < kControl)
        found << line(QStringLiteral("scroll handle of ") + describe(bar), drawn, ground, measured, kControl);
}

// The ring of a control with the keyboard's focus: a visible item of the
// control (itself or within it) named as a focus ring.
const QQuickItem* focusRingOf(const QQuickItem* control)
{
    std::vector<const QQuickItem*> todo{control};
    for (size_t i = 0; i < todo.size(); ++i) {
        const QQuickItem* item = todo[i];
        if (item->objectName().endsWith(QLatin1String("ocusRing")) && shown(item))
            return item;
        for (const QQuickItem* child : item->childItems())
            todo.push_back(child);
    }
    return nullptr;
}

// The control the keyboard acts on shows a ring that stands out from what
// lies around it as a control a person must make out (3:1): the ring's
// colour (the commonest of its band) against the ground just outside it.
void checkFocus(QQuickWindow* window, const PopupLayers& layers, const QImage& frame, qreal scale, QStringList& found)
{
    const QQuickItem* focused = window->activeFocusItem();
    if (!focused || focused == window->contentItem() || !shown(focused) || !layers.inReach(focused))
        return;
    // Only what Tab reaches is a control the user moves the focus to.
    if (!focused->activeFocusOnTab())
        return;
    const QQuickItem* ring = focusRingOf(focused);
    if (!ring) {
        found << QStringLiteral("the focus on %1 shows no ring").arg(describe(focused));
        return;
    }
    const qreal width = std::max<qreal>(1, ring->property("border").value<QObject*>()
                                                ? ring->property("border").value<QObject*>()->property("width").toReal()
                                                : 2);
    const QRectF outer = visibleRect(ring);
    if (outer.isEmpty()) {
        found << QStringLiteral("the focus ring of %1 is out of sight").arg(describe(focused));
        return;
    }
    // The ring's straight sides: the middle of its top and bottom edges.
    const qreal corner = ring->property("radius").toReal();
    const QRectF top(outer.left() + corner, outer.top(), outer.width() - 2 * corner, width);
    const QRectF bottom(outer.left() + corner, outer.bottom() - width, outer.width() - 2 * corner, width);
    const QRectF above(top.left(), top.top() - 2, top.width(), 2);
    const QRectF below(bottom.left(), bottom.bottom(), bottom.width(), 2);
    const QRect seen = pixelsOf(clipRect(ring), frame, scale);
    for (const auto& [band, ground] : {std::make_pair(top, above), std::make_pair(bottom, below)}) {
        const QRect bandPixels = pixelsOf(band.adjusted(0, 0.5, 0, -0.5), frame, scale).intersected(seen);
        const QRect groundPixels = pixelsOf(ground, frame, scale).intersected(seen);
        if (bandPixels.isEmpty() || groundPixels.isEmpty())
            continue;
        const QColor drawn = commonest(frame, bandPixels);
        const QColor around = commonest(frame, groundPixels);
        const double measured = ratio(drawn, around);
        if (measured < kControl)
            found << line(QStringLiteral("focus ring of ") + describe(focused), drawn, around, measured, kControl);
    }
}

} // namespace

double ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList faults(QQuickWindow* window, const QImage& frame)
{
    QStringList found;
    if (frame.isNull() || window->width() <= 0)
        return {QStringLiteral("no picture of the window")};
    const qreal scale = qreal(frame.width()) / window->width();
    const std::vector<QQuickItem*> items = everyItem(window);
    const PopupLayers layers(items);
    for (const QQuickItem* item : items) {
        if (!shown(item) || visibleRect(item).isEmpty() || !layers.inReach(item))
            continue;
        if (isText(item))
            checkText(item, frame, scale, found);
        else if (item->metaObject()->indexOfMethod("nodeLabels()") >= 0)
            checkDrawnLabels(item, frame, scale, found);
        else if (item->inherits("QQuickScrollBar") || item->inherits("QQuickScrollIndicator"))
            checkHandle(item, frame, scale, found);
    }
    checkFocus(window, layers, frame, scale, found);
    found.removeDuplicates();
    return found;
}

} // namespace windowcontrast
