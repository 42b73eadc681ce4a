// Draws the status item's pictures at build time, as the controller loads
// them from its resources:
//
//   omvpn-statusitem-icons <output folder>
//
// writes <output folder>/[dark_mode/]tavelo_statusitem_<18|36>px_<state>.png
// for each state (off, on, connecting1..4), each size drawn from the shapes
// at that size on a transparent ground. Every output is written whole or the
// tool fails.
//
// A desktop's panel shows the pictures as they are drawn: no Linux panel
// tints a status item, and a panel may be light or dark whatever the
// desktop's appearance. So each state has a colour of its own, the window's
// colour of that state (off red, connecting amber, connected green), in a
// shade dark enough to stand out from a light panel and light enough to
// stand out from a dark one (3:1 and more against both, the contrast the
// accessibility guidelines ask of a graphic a person must make out). The
// state also shows in the shape, for those who do not tell the colours
// apart: a ring when off, a disc when connected, and while connecting a ring
// with a quarter filled that goes round, one quarter a frame. The set of the
// dark appearance leans to the lighter end of the shades, the set of the
// light appearance to the darker end.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QString>

#include <cstdio>

namespace {

// The drawing's own units: an 18-unit square, the item's size at scale 1.
constexpr qreal kUnits = 18;
constexpr qreal kCentre = kUnits / 2;
constexpr qreal kRadius = 8;
constexpr qreal kRingWidth = 2.5;
constexpr qreal kHubRadius = 1.75;

struct Shades {
    const char* folder;
    QColor off;
    QColor connecting;
    QColor connected;
};

// Relative luminance about 0.195 (light appearance) and 0.24 (dark): between
// them and the panels' greys (#f0f0f0 light, #2d2d2d dark) 3.2:1 to 3.8:1.
const Shades kSets[] = {
    {"", QColor(0xd4, 0x4c, 0x54), QColor(0xa9, 0x6d, 0x06), QColor(0x16, 0x8b, 0x5d)},
    {"dark_mode/", QColor(0xe7, 0x53, 0x5c), QColor(0xb9, 0x78, 0x08), QColor(0x19, 0x99, 0x67)},
};

void ring(QPainter& painter, const QColor& colour)
{
    painter.setPen(QPen(colour, kRingWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal middle = kRadius - kRingWidth / 2;
    painter.drawEllipse(QPointF(kCentre, kCentre), middle, middle);
}

void disc(QPainter& painter, const QColor& colour, qreal radius)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(kCentre, kCentre), radius, radius);
}

// The ring, a quarter of the disc filled (frame 1 from twelve to three
// o'clock, each frame a quarter further clockwise) and the hub.
void connecting(QPainter& painter, const QColor& colour, int frame)
{
    ring(painter, colour);
    QPainterPath quarter;
    quarter.moveTo(kCentre, kCentre);
    // Qt's angles run counter-clockwise from three o'clock.
    quarter.arcTo(QRectF(kCentre - kRadius, kCentre - kRadius, 2 * kRadius, 2 * kRadius), 90 - 90 * (frame - 1), -90);
    quarter.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(quarter);
    disc(painter, colour, kHubRadius);
}

bool write(const QImage& image, const QString& path)
{
    if (!QDir().mkpath(QFileInfo(path).path())) {
        std::fprintf(stderr, "omvpn-statusitem-icons: cannot make the folder of %s\n", qPrintable(path));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        std::fprintf(stderr, "omvpn-statusitem-icons: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool drawSet(const Shades& set, const QString& folder)
{
    const struct {
        const char* name;
        int frame; // 0: not a connecting frame
    } states[] = {{"off", 0},         {"on", 0},          {"connecting1", 1},
                  {"connecting2", 2}, {"connecting3", 3}, {"connecting4", 4}};
    for (const int size : {18, 36}) {
        for (const auto& state : states) {
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.scale(size / kUnits, size / kUnits);
                if (state.frame)
                    connecting(painter, set.connecting, state.frame);
                else if (QLatin1String(state.name) == QLatin1String("on"))
                    disc(painter, set.connected, kRadius);
                else
                    ring(painter, set.off);
            }
            const QString path = QStringLiteral("%1/%2tavelo_statusitem_%3px_%4.png")
                                     .arg(folder, QLatin1String(set.folder))
                                     .arg(size)
                                     .arg(QLatin1String(state.name));
            if (!write(image, path))
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: omvpn-statusitem-icons <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (const Shades& set : kSets)
        if (!drawSet(set, folder))
            return 1;
    return 0;
}
