// The engine's utilities and its platform layer on Qt: GL texture creation
// and loading, the bitmap loaders (URI requests answered by the application,
// decoded by Qt on std::async threads), the text renderer that draws glyphs
// into one-byte bitmaps, shader resources, colours, UTF-8 strings, a
// translated-text formatter and the clocks.
//
// Failures are a log line and an empty result; nothing here throws, except
// std::bad_function_call for a callback that is missing where it must run.
#pragma once

#include "gui/render3d/OM3DBitmap.h"
#include "gui/render3d/OM3DTypes.h"

#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

class QColor;
class QImage;

namespace OM3DUtils {

// Textures and shaders (render thread).
// A GL_TEXTURE_2D name with linear filters and repeat wrapping; 0 on failure.
uint32_t createTexture();
// Decodes the image at `path` into the texture the caller has bound.
bool loadTexture(const std::string& path, uint32_t target, uint32_t format, bool bottomRowFirst);
// The renderer's shader of that name, loaded and compiled unless it already
// was; returned (with one user for the caller) even when that failed.
OM3DShader* loadShader(const std::weak_ptr<OM3DRenderer>& renderer, uint32_t type, const std::string& name);
// The text of the Qt resource ":/" + name; empty (and logged) when missing.
std::string readResource(const std::string& name);

// Bitmaps.
// Requests `uri` (a relative name becomes the resource ":/name") through the
// application's callback and decodes the answer on a thread of its own; the
// callback runs once, on that thread, with the uri and the bitmap (empty on
// any failure). Destroying the last copy of the future waits for the task.
std::future<void> loadBitmapAsync(const std::string& uri, const OM3DLoadBitmapOptions& options,
                                  std::function<void(OM3DLoadBitmapCallbackArgs&)> callback);
// The same, waiting for the result; never on the thread that serves the
// application's callback.
OM3DBitmap loadBitmap(const std::string& uri, const OM3DLoadBitmapOptions& options);
std::future<OM3DBitmap> decodeBitmapAsync(std::shared_ptr<std::vector<uint8_t>> bytes,
                                          std::shared_ptr<OM3DLoadBitmapOptions> options);
// One byte per pixel; pixels only when rendering succeeded, the size always.
OM3DBitmap textToBitmap(const std::string& text, const OM3DTextBitmapOptions& options);
// White-on-black coverage of `text`, bottom row first, one byte per pixel,
// scaled down to fit the maximum size; with `elide`, a text wider than
// maxWidth is first cut in its middle with an ellipsis to fit it.
bool renderText(std::vector<uint8_t>& pixels, int& width, int& height, const std::string& text, int maxWidth,
                int maxHeight, const std::string& family, float pixelSize, bool italic, bool bold,
                bool elide = false);
// One byte per pixel of `image`: grey from RGB, scaled by alpha from RGBA.
void imageToPixels(const QImage& image, std::vector<uint8_t>& out, bool reverseRows);

// Colours (components 0..1).
glm::vec4 colorFromRgb(int rgb);
glm::vec4 colorFromArgb(uint32_t argb);
glm::vec4 colorFromRgba(uint32_t rgba);
void colorFromRgba(uint32_t rgba, glm::vec4& out);
glm::vec4 premultiplyAlpha(const glm::vec4& color);
QColor toQColor(const glm::vec4& color);

// UTF-8 strings.
// The byte length of the character starting with `lead`: its leading 1 bits,
// at least 1.
size_t utf8CharLength(unsigned char lead);
std::string utf8Substring(const std::string& text, size_t first, size_t count);
std::string toUpper(const std::string& text);
std::string toLower(const std::string& text);
// Pieces between delimiters; an empty rest is an empty last piece. An empty
// delimiter splits nothing: the whole text is the one piece (logged).
std::vector<std::string> split(const std::string& text, const std::string& delimiter);
std::string join(const std::vector<std::string>& strings, const std::string& separator);
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);
bool endsWith(const std::string& text, const std::string& suffix);
// Qt's translation of `key` in context "OM3D" with count n.
std::string translate(const std::string& key, int n);

// Fills "%1", "%2", ... of a pattern in turn.
class Formatter : public std::enable_shared_from_this<Formatter> {
public:
    static std::shared_ptr<Formatter> create(const std::string& pattern);
    static std::shared_ptr<Formatter> createTranslated(const std::string& key, int n);
    std::shared_ptr<Formatter> arg(const std::string& value);
    const std::string& str() const { return m_text; }

    explicit Formatter(const std::string& text) : m_text(text) {}

private:
    int m_counter = 0;
    std::string m_text;
};

// Clocks.
// Microseconds of the monotonic clock (steady_clock: CLOCK_MONOTONIC).
int64_t monotonicMicros();
// Milliseconds since the epoch from the system clock.
int64_t nowMs();
// Replaces the clocks' sources (null: the system's). A seam for tests that
// drive time; set before the engine runs.
using ClockSource = int64_t (*)();
void setClockSources(ClockSource monotonicMicrosSource, ClockSource nowMsSource);

// Pixels and points; this platform's pixel ratio is 1.
float getPixelRatio();
float pixelsToPoints(int pixels);
int pointsToPixels(float points);

} // namespace OM3DUtils
