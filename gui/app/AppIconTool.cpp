// Makes the application's icon at build time from the logo's mark (its
// badge: the first 40 x 40 units of the logo's picture), in the sizes Linux
// desktops ask for, laid out as the hicolor icon theme lays icons out:
//
//   omvpn-app-icons <logo svg> <output folder> <name> <size>...
//
// writes <output folder>/<size>x<size>/apps/<name>.png for each size, drawn
// from the picture's shapes at that size (not scaled from another size), on
// a transparent ground. Every output is written whole or the tool fails.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// The badge of the logo, in the logo's own units.
const QRectF kMark(0, 0, 40, 40);

bool writeIcon(QSvgRenderer& logo, int size, const QString& path)
{
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        logo.setViewBox(kMark);
        logo.render(&painter, QRectF(0, 0, size, size));
    }
    if (!QDir().mkpath(QFileInfo(path).path())) {
        std::fprintf(stderr, "omvpn-app-icons: cannot make the folder of %s\n", qPrintable(path));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !icon.save(&file, "PNG") || !file.commit()) {
        std::fprintf(stderr, "omvpn-app-icons: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: omvpn-app-icons <logo svg> <output folder> <name> <size>...\n");
        return 2;
    }
    QSvgRenderer logo(args[1]);
    if (!logo.isValid()) {
        std::fprintf(stderr, "omvpn-app-icons: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    for (int i = 4; i < args.size(); ++i) {
        bool number = false;
        const int size = args[i].toInt(&number);
        if (!number || size < 8 || size > 1024) {
            std::fprintf(stderr, "omvpn-app-icons: not a size: %s\n", qPrintable(args[i]));
            return 2;
        }
        const QString path = QStringLiteral("%1/%2x%2/apps/%3.png").arg(args[2]).arg(size).arg(args[3]);
        if (!writeIcon(logo, size, path))
            return 1;
    }
    return 0;
}
