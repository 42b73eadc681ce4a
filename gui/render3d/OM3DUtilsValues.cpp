// Colours, clocks and the pixel ratio.
#include "gui/render3d/OM3DUtils.h"

#include <QColor>

#include <atomic>
#include <chrono>

namespace OM3DUtils {

// The top byte is ignored and alpha is always 1: 0xFF8000 gives red 1, green about 0.5 and blue 0.
glm::vec4 colorFromRgb(int rgb)
{
    return glm::vec4(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                     static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
}

// Alpha sits in the top byte here but in the lowest byte for colorFromRgba. 0x80FF0000 is
// half-transparent red in this order; read as RGBA it would have alpha 0.
glm::vec4 colorFromArgb(uint32_t argb)
{
    return glm::vec4(static_cast<float>((argb >> 16) & 0xFF), static_cast<float>((argb >> 8) & 0xFF),
                     static_cast<float>(argb & 0xFF), static_cast<float>((argb >> 24) & 0xFF)) /
           255.0f;
}

glm::vec4 colorFromRgba(uint32_t rgba)
{
    glm::vec4 color;
    colorFromRgba(rgba, color);
    return color;
}

void colorFromRgba(uint32_t rgba, glm::vec4& out)
{
    out = glm::vec4(static_cast<float>((rgba >> 24) & 0xFF), static_cast<float>((rgba >> 16) & 0xFF),
                    static_cast<float>((rgba >> 8) & 0xFF), static_cast<float>(rgba & 0xFF)) /
          255.0f;
}

// Not to be applied twice, since alpha stays in the result: (1, 0.5, 0, 0.5) becomes (0.5, 0.25,
// 0, 0.5), and a second pass would darken it again.
glm::vec4 premultiplyAlpha(const glm::vec4& color)
{
    return glm::vec4(color.r * color.a, color.g * color.a, color.b * color.a, color.a);
}

// Components must lie in 0 to 1, or QColor becomes invalid. Fractions are cut off, so 0.5 gives
// 127.
QColor toQColor(const glm::vec4& color)
{
    return QColor(static_cast<int>(color.r * 255.0f), static_cast<int>(color.g * 255.0f),
                  static_cast<int>(color.b * 255.0f), static_cast<int>(color.a * 255.0f));
}

namespace {

// The steady clock never runs backwards, but its starting point is arbitrary, so only differences
// between readings mean anything.
int64_t systemMonotonicMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t systemNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Atomic so that clocks can be read on one thread while setClockSources runs on another.
std::atomic<ClockSource> monotonicSource{systemMonotonicMicros};
std::atomic<ClockSource> wallSource{systemNowMs};

} // namespace

int64_t monotonicMicros()
{
    return monotonicSource.load()();
}

int64_t nowMs()
{
    return wallSource.load()();
}

// Null brings back the system clock for that source. The two stores are separate, so a reader in
// between may see one new source and one old.
void setClockSources(ClockSource monotonicMicrosSource, ClockSource nowMsSource)
{
    monotonicSource = monotonicMicrosSource ? monotonicMicrosSource : systemMonotonicMicros;
    wallSource = nowMsSource ? nowMsSource : systemNowMs;
}

float getPixelRatio()
{
    return 1.0f;
}

float pixelsToPoints(int pixels)
{
    return static_cast<float>(pixels) / getPixelRatio();
}

// The fraction is dropped, not rounded: at a ratio of 1, 2.7 points give 2 pixels.
int pointsToPixels(float points)
{
    return static_cast<int>(points * getPixelRatio());
}

} // namespace OM3DUtils
