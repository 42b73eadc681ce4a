// Makes the views' images at build time from Debian's picture packages:
//
//   omvpn-view-assets <earth image> <flags folder> <output folder> <code>...
//
// writes into the output folder
//   globe/earth_{positive,negative}_{x,y,z}.png  the globe's cube map: 512 x 512
//       greyscale faces, land bright and sea dark, from an equirectangular
//       colour picture of the earth;
//   globe/flag_pin.png  the 256 x 256 map pin: white, with a round window
//       where the flag shows through, its tip at the bottom centre;
//   images/flags/flag_<code>.png for each code, and flag_nil.png (the
//       flag of no country), cut to the flag itself and scaled down;
//   trackers/circlenode.png, blocknode.png and bug.png  the tracker graph's
//       node shapes (a disc, a rounded square) and the malicious-site badge,
//       128 x 128, white on transparent: the graph tints them.
//
// Every output is written whole or the tool fails, so a broken run never
// leaves half a set behind for the build to take as current.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

constexpr int kFaceSize = 512;
// Samples per texel along each axis: the coasts come out as grey steps
// rather than jagged edges.
constexpr int kFaceSamples = 3;
constexpr int kPinSize = 256;
constexpr int kFlagWidth = 64;
constexpr int kFlagHeight = 44;
constexpr int kNodeSize = 128;

bool fail(const QString& what)
{
    std::fprintf(stderr, "omvpn-view-assets: %s\n", what.toLocal8Bit().constData());
    return false;
}

bool save(const QImage& image, const QString& path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail("cannot make the folder of " + path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        return fail("cannot write " + path);
    return true;
}

// Water in the picture is blue over everything else; land (green, brown,
// the white of ice) is not.
double landAt(const QImage& earth, double longitude, double latitude)
{
    const double u = (longitude + M_PI) / (2.0 * M_PI);
    const double v = (M_PI / 2.0 - latitude) / M_PI;
    const int x = std::clamp(static_cast<int>(u * earth.width()), 0, earth.width() - 1);
    const int y = std::clamp(static_cast<int>(v * earth.height()), 0, earth.height() - 1);
    const QRgb c = earth.pixel(x, y);
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    return (b > r + 20 && b + 10 > g) ? 0.0 : 1.0;
}

// The direction GL samples for texel (s, t) of a cube map face, t = 0 being
// the first row uploaded (the image's top row).
void faceDirection(int face, double s, double t, double& x, double& y, double& z)
{
    const double sc = 2.0 * s - 1.0;
    const double tc = 2.0 * t - 1.0;
    switch (face) {
    case 0: x = 1; y = -tc; z = -sc; break; // +X
    case 1: x = -1; y = -tc; z = sc; break; // -X
    case 2: x = sc; y = 1; z = tc; break;   // +Y
    case 3: x = sc; y = -1; z = -tc; break; // -Y
    case 4: x = sc; y = -tc; z = 1; break;  // +Z
    default: x = -sc; y = -tc; z = -1; break; // -Z
    }
}

// The globe's model places latitude and longitude at
// (cos lat sin lon, sin lat, cos lat cos lon): (0, 0) on +Z, 90 E on +X and
// the north pole on +Y.
QImage cubeFace(const QImage& earth, int face)
{
    QImage out(kFaceSize, kFaceSize, QImage::Format_Grayscale8);
    for (int row = 0; row < kFaceSize; ++row) {
        uchar* line = out.scanLine(row);
        for (int column = 0; column < kFaceSize; ++column) {
            double land = 0.0;
            for (int i = 0; i < kFaceSamples; ++i) {
                for (int j = 0; j < kFaceSamples; ++j) {
                    const double s = (column + (i + 0.5) / kFaceSamples) / kFaceSize;
                    const double t = (row + (j + 0.5) / kFaceSamples) / kFaceSize;
                    double x = 0, y = 0, z = 0;
                    faceDirection(face, s, t, x, y, z);
                    const double length = std::sqrt(x * x + y * y + z * z);
                    land += landAt(earth, std::atan2(x, z), std::asin(y / length));
                }
            }
            line[column] = static_cast<uchar>(std::lround(255.0 * land / (kFaceSamples * kFaceSamples)));
        }
    }
    return out;
}

bool writeCubeMap(const QString& earthPath, const QString& folder)
{
    QImage earth(earthPath);
    if (earth.isNull())
        return fail("cannot read the earth picture " + earthPath);
    earth = earth.convertToFormat(QImage::Format_RGB32);
    static const char* const names[6] = {"positive_x", "negative_x", "positive_y",
                                         "negative_y", "positive_z", "negative_z"};
    for (int face = 0; face < 6; ++face) {
        if (!save(cubeFace(earth, face), folder + "/globe/earth_" + names[face] + ".png"))
            return false;
    }
    return true;
}

// The pin's window is the circle inside the square where the flag is drawn:
// u from 0.25 to 0.75 and v from 0.4 to 0.9 of the quad, v counted from the
// bottom.
bool writePin(const QString& folder)
{
    QImage pin(kPinSize, kPinSize, QImage::Format_ARGB32_Premultiplied);
    pin.fill(Qt::transparent);
    const QPointF centre(0.5 * kPinSize, (1.0 - 0.65) * kPinSize);
    const double window = 0.25 * kPinSize * 0.9;
    const double head = 0.25 * kPinSize * 1.2;
    const QPointF tip(0.5 * kPinSize, kPinSize - 1.0);

    // The head and the two lines from the tip that touch it.
    const double distance = tip.y() - centre.y();
    const double angle = std::asin(head / distance);
    const double reach = std::sqrt(distance * distance - head * head);
    QPainterPath body;
    body.addEllipse(centre, head, head);
    QPolygonF cone;
    cone << tip << QPointF(tip.x() - reach * std::sin(angle), tip.y() - reach * std::cos(angle))
         << QPointF(tip.x() + reach * std::sin(angle), tip.y() - reach * std::cos(angle));
    body = body.united([&] {
        QPainterPath path;
        path.addPolygon(cone);
        path.closeSubpath();
        return path;
    }());
    QPainterPath hole;
    hole.addEllipse(centre, window, window);

    QPainter painter(&pin);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(200, 200, 200), 3.0));
    painter.setBrush(Qt::white);
    painter.drawPath(body.subtracted(hole));
    painter.end();
    return save(pin.convertToFormat(QImage::Format_ARGB32), folder + "/globe/flag_pin.png");
}

// The source pictures draw the flag on a transparent margin: only the flag
// is kept.
bool writeFlag(const QString& source, const QString& target)
{
    const QImage image = QImage(source).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return fail("cannot read the flag " + source);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < left || bottom < top)
        return fail("no flag in " + source);
    const QImage flag = image.copy(QRect(QPoint(left, top), QPoint(right, bottom)))
                            .scaled(kFlagWidth, kFlagHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return save(flag, target);
}

// White on transparent, anti-aliased, drawn by `draw` in a 128 x 128 square.
bool writeShape(const QString& target, const std::function<void(QPainter&)>& draw)
{
    QImage image(kNodeSize, kNodeSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    draw(painter);
    painter.end();
    return save(image.convertToFormat(QImage::Format_ARGB32), target);
}

bool writeNodeImages(const QString& folder)
{
    const QRectF inner(2.0, 2.0, kNodeSize - 4.0, kNodeSize - 4.0);
    return writeShape(folder + "/trackers/circlenode.png", [&](QPainter& p) { p.drawEllipse(inner); }) &&
           writeShape(folder + "/trackers/blocknode.png",
                      [&](QPainter& p) { p.drawRoundedRect(inner, 0.2 * kNodeSize, 0.2 * kNodeSize); }) &&
           writeShape(folder + "/trackers/bug.png", [](QPainter& p) {
               // A beetle from above: head, body and three legs a side.
               const double c = 0.5 * kNodeSize;
               p.drawEllipse(QPointF(c, 0.28 * kNodeSize), 0.12 * kNodeSize, 0.10 * kNodeSize);
               p.drawEllipse(QPointF(c, 0.58 * kNodeSize), 0.22 * kNodeSize, 0.28 * kNodeSize);
               p.setPen(QPen(Qt::white, 0.05 * kNodeSize, Qt::SolidLine, Qt::RoundCap));
               for (const double y : {0.45, 0.6, 0.75}) {
                   p.drawLine(QPointF(0.12 * kNodeSize, (y - 0.06) * kNodeSize), QPointF(c, y * kNodeSize));
                   p.drawLine(QPointF(0.88 * kNodeSize, (y - 0.06) * kNodeSize), QPointF(c, y * kNodeSize));
               }
           });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: omvpn-view-assets <earth image> <flags folder> <output folder> <code>...\n");
        return 2;
    }
    const QString flags = args[2];
    const QString out = args[3];
    if (!writeCubeMap(args[1], out) || !writePin(out) || !writeNodeImages(out))
        return 1;
    if (!writeFlag(flags + "/_generic.png", out + "/images/flags/flag_nil.png"))
        return 1;
    for (int i = 4; i < args.size(); ++i) {
        if (!writeFlag(flags + "/" + args[i] + ".png", out + "/images/flags/flag_" + args[i] + ".png"))
            return 1;
    }
    return 0;
}
