/*
 * Finds layout and contrast faults in a box of widgets, given the box and a picture of it, and
 * returns them as lines of text. The visible labels, buttons and progress bars are collected first
 * and then passed over twice: once for geometry in the box's own coordinates, once for colours in
 * the picture's pixels. Colours come from what was drawn, not from palettes: the commonest colour
 * of an area is taken as its ground, and the ink is chosen among the pixels that stand out from
 * it.
 */
#include "tests/gui/window/BoxCheck.h"

#include "tests/gui/window/WindowContrastCheck.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace boxcheck {

namespace {

// Contrast ratios to one. The first three are minimums that a measurement must reach; kStroke only
// decides which pixels count as ink.
constexpr double kNormalText = 4.5;
constexpr double kLargeText = 3.0;
constexpr double kControl = 3.0;
constexpr double kStroke = 1.5;

// The result is in the box's logical coordinates. mapTo needs the box to be an ancestor of the
// widget, which holds for the children that faults() collects.
QRect placeOf(const QWidget& widget, const QWidget& box)
{
    return QRect(widget.mapTo(&box, QPoint(0, 0)), widget.size());
}

QString nameOf(const QWidget& widget)
{
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        text = button->text();
    const QString kind = QString::fromLatin1(widget.metaObject()->className());
    // A widget without text falls back on its class and object name, so that a fault can still be
    // traced to it.
    if (text.trimmed().isEmpty())
        return widget.objectName().isEmpty() ? kind : QStringLiteral("%1 %2").arg(kind, widget.objectName());
    return QStringLiteral("%1 \"%2\"").arg(kind, text.left(40));
}

// Counts every pixel of the area that lies in the picture. On a tie the colour that reached the
// count first wins, and an area wholly outside the picture gives an invalid colour, which callers
// must check.
QColor commonest(const QImage& picture, const QRect& area)
{
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // Alpha is forced to opaque, so pixels that differ only in alpha count as one colour.
            const QRgb pixel = picture.pixel(x, y) | 0xff000000u;
            const int count = ++counts[pixel];
            if (count > bestCount) {
                bestCount = count;
                best = pixel;
            }
        }
    return bestCount > 0 ? QColor::fromRgb(best) : QColor();
}

// The letters' colour as drawn: of the pixels that differ from the ground,
// the one that stands out at the 95th percentile.
QColor ink(const QImage& picture, const QRect& letters, const QColor& ground)
{
    std::vector<std::pair<double, QRgb>> strokes;
    const QRect inside = letters.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y) | 0xff000000u;
            const double r = windowcontrast::ratio(QColor::fromRgb(pixel), ground);
            // Pixels close to the ground, such as the faint edges of smoothed letters, are left
            // out so that they do not pull the percentile down.
            if (r >= kStroke)
                strokes.emplace_back(r, pixel);
        }
    if (strokes.empty())
        return QColor();
    // With 201 strokes the index is 200 * 95 / 100 = 190, which passes over the ten at the top, so
    // a few stray pixels do not decide the colour. A single stroke gives index 0.
    const size_t at = (strokes.size() - 1) * 95 / 100;
    std::nth_element(strokes.begin(), strokes.begin() + static_cast<std::ptrdiff_t>(at), strokes.end());
    return QColor::fromRgb(strokes[at].second);
}

bool large(const QFont& font)
{
    // Pixels become points at 96 to the inch: 24 pixels are 18 points and large at any weight.
    // Bold text of 19 pixels (14.25 points) is large, of 18 pixels (13.5 points) is not.
    const qreal points = QFontInfo(font).pixelSize() * 0.75;
    return points >= 18 || (font.weight() >= QFont::Bold && points >= 14);
}

QString line(const QString& what, const QColor& top, const QColor& ground, double measured, double needed)
{
    return QStringLiteral("%1 (%2 on %3): %4:1, needs %5:1")
        .arg(what, top.name(), ground.name())
        .arg(measured, 0, 'f', 2)
        .arg(needed, 0, 'f', 1);
}

void checkLetters(const QString& what, const QRect& area, bool largeText, const QImage& picture, QStringList& found)
{
    const QColor ground = commonest(picture, area);
    if (!ground.isValid())
        return;
    const QColor drawn = ink(picture, area, ground);
    // Without any ink the ratio counts as 1, so invisible letters are reported, with the ground
    // named as both colours.
    const double measured = drawn.isValid() ? windowcontrast::ratio(drawn, ground) : 1;
    const double needed = largeText ? kLargeText : kNormalText;
    if (measured < needed)
        found << line(what, drawn.isValid() ? drawn : ground, ground, measured, needed);
}

// The plain text of a label (rich text drawn as a person reads it).
QString plainText(const QLabel& label)
{
    if (label.textFormat() == Qt::PlainText)
        return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

} // namespace

QStringList faults(QWidget& box, const QImage& picture)
{
    QStringList found;
    if (picture.isNull())
        return {QStringLiteral("no picture of the box")};
    // Picture pixels for each logical pixel: a box 400 wide in a picture 800 wide gives 2. The
    // lower bound of 1 avoids a division by zero.
    const qreal scale = picture.width() / qreal(std::max(1, box.width()));
    const QRect inBox(QPoint(0, 0), box.size());
    std::vector<QWidget*> parts;
    for (QWidget* widget : box.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0)
            continue;
        const auto* label = qobject_cast<QLabel*>(widget);
        // A label with neither text nor picture shows nothing of its own, so it may lie under
        // other parts without being a fault.
        const bool shownLabel =
            label && (!label->text().trimmed().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull());
        if (shownLabel || qobject_cast<QAbstractButton*>(widget) || qobject_cast<QProgressBar*>(widget))
            parts.push_back(widget);
    }
    // Layout.
    for (size_t i = 0; i < parts.size(); ++i) {
        const QWidget& part = *parts[i];
        const QRect place = placeOf(part, box);
        if (!inBox.contains(place))
            found << QStringLiteral("%1 at %2,%3 %4x%5 reaches outside the box (%6x%7)")
                         .arg(nameOf(part))
                         .arg(place.x())
                         .arg(place.y())
                         .arg(place.width())
                         .arg(place.height())
                         .arg(box.width())
                         .arg(box.height());
        // Starting at i + 1 compares each pair once. Parts nested in one another overlap by design
        // and are skipped; neighbours that merely touch do not intersect.
        for (size_t j = i + 1; j < parts.size(); ++j) {
            const QWidget& other = *parts[j];
            if (part.isAncestorOf(&other) || other.isAncestorOf(&part))
                continue;
            if (place.intersects(placeOf(other, box)))
                found << QStringLiteral("%1 and %2 lie over each other").arg(nameOf(part), nameOf(other));
        }
        if (const auto* label = qobject_cast<const QLabel*>(&part)) {
            if (label->text().trimmed().isEmpty())
                continue;
            // A wrapping label's height depends on the width it was given, so its size hint would
            // be the wrong measure. One pixel of shortfall is tolerated: at a height of 32, a need
            // of 33 passes and 34 is reported.
            const int needed = label->wordWrap() || label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                                               : label->sizeHint().height();
            if (needed > label->height() + 1)
                found << QStringLiteral("%1 needs %2 pixels of height, has %3")
                             .arg(nameOf(part))
                             .arg(needed)
                             .arg(label->height());
            // Only a label that cannot wrap is held to its width; a wrapping one shows lack of
            // room in its height.
            if (!label->wordWrap() && label->sizeHint().width() > label->width() + 1)
                found << QStringLiteral("%1 needs %2 pixels of width, has %3")
                             .arg(nameOf(part))
                             .arg(label->sizeHint().width())
                             .arg(label->width());
        } else if (const auto* button = qobject_cast<const QPushButton*>(&part)) {
            const int text = button->fontMetrics().horizontalAdvance(button->text());
            // Eight pixels are kept for the button's sides: at a width of 100 the title may take
            // 92.
            if (text > button->width() - 8)
                found << QStringLiteral("%1: its title needs %2 pixels, it is %3 wide")
                             .arg(nameOf(part))
                             .arg(text)
                             .arg(button->width());
        }
    }
    // Contrast.
    const auto pixels = [scale](const QRect& area) {
        // Rounds outward to whole pixels: at scale 1.5, x 3 and width 5 span 4.5 to 12 and become
        // x 4 and width 8.
        return QRectF(area.x() * scale, area.y() * scale, area.width() * scale, area.height() * scale).toAlignedRect();
    };
    for (QWidget* part : parts) {
        const QRect place = placeOf(*part, box);
        if (const auto* label = qobject_cast<const QLabel*>(part)) {
            // Tests the text as read, so rich text that holds markup but no letters is skipped
            // too.
            if (plainText(*label).trimmed().isEmpty())
                continue;
            // contentsRect is relative to the label, so it is moved by the label's place in the
            // box.
            const QRect letters = QRect(label->contentsRect().topLeft() + place.topLeft(), label->contentsRect().size());
            checkLetters(QStringLiteral("text ") + nameOf(*part), pixels(letters), large(label->font()), picture, found);
        } else if (const auto* button = qobject_cast<const QPushButton*>(part)) {
            if (button->text().trimmed().isEmpty())
                continue;
            // Inside its edge and ring.
            checkLetters(QStringLiteral("title of ") + nameOf(*part), pixels(place.adjusted(4, 4, -4, -4)),
                         large(button->font()), picture, found);
            if (button->hasFocus()) {
                // The ring: the middle of its top edge, against the box's
                // ground just above it.
                const QRect ring = pixels(QRect(place.left() + place.width() / 4, place.top(), place.width() / 2, 1));
                // Two rows, starting three above the button, which leaves the row next to the ring
                // out of the sample. If they fall outside the picture, the ground is invalid and
                // the ring is not judged.
                const QRect beside = pixels(QRect(place.left() + place.width() / 4, place.top() - 3, place.width() / 2, 2));
                const QColor drawn = commonest(picture, ring);
                const QColor ground = commonest(picture, beside);
                if (drawn.isValid() && ground.isValid()) {
                    const double measured = windowcontrast::ratio(drawn, ground);
                    if (measured < kControl)
                        found << line(QStringLiteral("focus ring of ") + nameOf(*part), drawn, ground, measured,
                                      kControl);
                }
            }
        }
    }
    // Widgets whose faults read the same are reported once.
    found.removeDuplicates();
    return found;
}

} // namespace boxcheck
