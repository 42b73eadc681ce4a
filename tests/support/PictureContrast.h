// How a status item's picture reads on a desktop's panel, from its pixels as
// the StatusNotifierItem protocol carries them (ARGB, 32 bits a pixel, in
// network byte order): the colour each drawn pixel has compared with the
// panel's colour by the accessibility guidelines' contrast ratio ((L1 +
// 0.05) / (L2 + 0.05) of the two colours' relative luminances; a graphic a
// person must make out wants 3:1), and the colour the picture is drawn in.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

namespace testsupport {

struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

// "#rrggbb" or "rrggbb".
inline Rgb rgb(const std::string& hex)
{
    const std::string digits = hex.front() == '#' ? hex.substr(1) : hex;
    const unsigned long value = std::stoul(digits, nullptr, 16);
    return {double((value >> 16) & 0xff), double((value >> 8) & 0xff), double(value & 0xff)};
}

inline double relativeLuminance(const Rgb& colour)
{
    const auto linear = [](double channel) {
        const double c = channel / 255;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

inline double contrastRatio(const Rgb& a, const Rgb& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct PicturePixel {
    Rgb colour;
    double alpha = 0; // 0 to 1
};

// Pixel `i` of the picture's bytes (the colour not premultiplied).
inline PicturePixel picturePixel(const std::string& argb, size_t i)
{
    const auto byte = [&](size_t at) { return double(static_cast<unsigned char>(argb[4 * i + at])); };
    return {{byte(1), byte(2), byte(3)}, byte(0) / 255};
}

// The share of the picture's drawn pixels (at least half opaque) whose
// colour stands out from `ground` by `ratio` or more; 0 for a picture that
// draws nothing. The colour is the one drawn, not its blend with the ground
// at the shapes' smoothed edges, as the guidelines measure a graphic.
inline double shareStandingOut(const std::string& argb, const Rgb& ground, double ratio = 3.0)
{
    size_t drawn = 0;
    size_t standing = 0;
    for (size_t i = 0; i < argb.size() / 4; ++i) {
        const PicturePixel pixel = picturePixel(argb, i);
        if (pixel.alpha < 0.5)
            continue;
        ++drawn;
        standing += contrastRatio(pixel.colour, ground) >= ratio;
    }
    return drawn ? double(standing) / drawn : 0;
}

struct PictureColour {
    Rgb mean;          // of the fully opaque pixels
    double hue = 0;    // degrees, 0 to 360
    double saturation = 0; // 0 to 1 (HSV)
};

inline PictureColour pictureColour(const std::string& argb)
{
    PictureColour colour;
    size_t count = 0;
    for (size_t i = 0; i < argb.size() / 4; ++i) {
        const PicturePixel pixel = picturePixel(argb, i);
        if (pixel.alpha < 1)
            continue;
        colour.mean.r += pixel.colour.r;
        colour.mean.g += pixel.colour.g;
        colour.mean.b += pixel.colour.b;
        ++count;
    }
    if (!count)
        return colour;
    colour.mean = {colour.mean.r / count, colour.mean.g / count, colour.mean.b / count};
    const double high = std::max({colour.mean.r, colour.mean.g, colour.mean.b});
    const double low = std::min({colour.mean.r, colour.mean.g, colour.mean.b});
    colour.saturation = high > 0 ? (high - low) / high : 0;
    if (high > low) {
        const double span = high - low;
        double hue = high == colour.mean.r   ? (colour.mean.g - colour.mean.b) / span
                     : high == colour.mean.g ? 2 + (colour.mean.b - colour.mean.r) / span
                                             : 4 + (colour.mean.r - colour.mean.g) / span;
        hue *= 60;
        colour.hue = hue < 0 ? hue + 360 : hue;
    }
    return colour;
}

// The distance of two hues round the colour circle, in degrees.
inline double hueDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

} // namespace testsupport
