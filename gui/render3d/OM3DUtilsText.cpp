// Text into one-byte coverage bitmaps, and images into one byte per pixel.
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DUtils.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace OM3DUtils {

namespace {
constexpr const char* kUtilsTextTag = "OM3DUtils";
}

// Writes width x height bytes with no padding between rows, replacing what the vector held. An
// image without area leaves it empty.
void imageToPixels(const QImage& image, std::vector<uint8_t>& out, bool reverseRows)
{
    out.clear();
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0)
        return;
    out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Bytes per pixel from the format: a row's length also counts the padding
    // that aligns it to 4 bytes.
    const int bpp = image.depth() / 8;
    for (int i = 0; i < height; ++i) {
        // With three rows and reverseRows set, the rows are read in the order 2, 1, 0.
        const uchar* row = image.constScanLine(reverseRows ? height - 1 - i : i);
        for (int x = 0; x < width; ++x) {
            const uchar* b = row + x * bpp;
            // Narrow formats have no three channels to average, so their first byte is the value.
            if (bpp <= 2) {
                out.push_back(b[0]);
                continue;
            }
            // Bytes 30, 60 and 90 average to 60. In a four-byte pixel the fourth byte scales this:
            // 51 is a fifth of 255 and gives 12, while 255 leaves 60.
            const int v = (b[0] + b[1] + b[2]) / 3;
            out.push_back(static_cast<uint8_t>(bpp == 3 ? v : static_cast<int>(b[3] / 255.0 * v)));
        }
    }
}

// Draws white on black, so the brightness of a pixel is the coverage of the text there. The pixels
// are written only on success, bottom row first as GL expects them.
bool renderText(std::vector<uint8_t>& pixels, int& width, int& height, const std::string& text, int maxWidth,
                int maxHeight, const std::string& family, float pixelSize, bool italic, bool bold, bool elide)
{
    QFont font(QString::fromStdString(family), static_cast<int>(pixelSize), bold ? 75 : 50, italic);
    // The constructor takes its size in points. This call overrides it, so the text height does
    // not depend on the screen's resolution.
    font.setPixelSize(static_cast<int>(pixelSize));
    const QFontMetrics metrics(font);
    QString qtext = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    // One pixel of the image is kept beside the text (below).
    if (elide && metrics.horizontalAdvance(qtext) + 1 > maxWidth)
        qtext = metrics.elidedText(qtext, Qt::ElideMiddle, maxWidth - 1);
    // Measured again here because eliding may have shortened the text.
    const int w = metrics.horizontalAdvance(qtext);
    const int h = metrics.height();
    if (h == 0) {
        OM3DLogError(kUtilsTextTag, "bad font %s", text.c_str());
        width = height = 0;
        return false;
    }
    // The extra pixel in each direction also keeps the image at 1 pixel wide or more when the text
    // is empty.
    QImage image(w + 1, h + 1, QImage::Format_RGB888);
    if (image.isNull()) {
        OM3DLogError(kUtilsTextTag, "unable to create image %s", text.c_str());
        return false;
    }
    image.fill(Qt::black);
    {
        // The block ends the painter before the image is replaced or read; an image must not be
        // reassigned while a painter is active on it.
        QPainter painter(&image);
        painter.setRenderHints(QPainter::TextAntialiasing | QPainter::Antialiasing);
        painter.setBrush(Qt::black);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // A QRect built from two points includes both corners, so subtracting 1 gives exactly w x
        // h pixels.
        painter.drawText(QRect(QPoint(0, 0), QPoint(w - 1, h - 1)), Qt::AlignCenter, qtext);
    }
    // Both steps keep the aspect ratio and only shrink, so the second cannot break the first
    // limit. With limits of 100 x 20, a 200 x 50 image becomes 100 x 25 and then 80 x 20.
    if (image.width() > maxWidth)
        image = image.scaledToWidth(maxWidth, Qt::SmoothTransformation);
    if (image.height() > maxHeight)
        image = image.scaledToHeight(maxHeight, Qt::SmoothTransformation);
    width = image.width();
    height = image.height();
    // A limit of 0 makes the scaling return a null image, which is caught here.
    if (width == 0 || height == 0) {
        OM3DLogError(kUtilsTextTag, "No size for image %s", text.c_str());
        return false;
    }
    imageToPixels(image, pixels, true);
    return true;
}

// The pixel buffer is attached only when rendering succeeded, so callers should test it before
// reading.
OM3DBitmap textToBitmap(const std::string& text, const OM3DTextBitmapOptions& options)
{
    OM3DBitmap bitmap;
    auto pixels = std::make_shared<std::vector<uint8_t>>();
    if (renderText(*pixels, bitmap.width, bitmap.height, text, options.maxWidth, options.maxHeight, options.family,
                   options.size, options.italic, options.bold, options.elide))
        bitmap.pixels = pixels;
    return bitmap;
}

} // namespace OM3DUtils
