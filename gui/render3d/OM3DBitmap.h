// Bitmaps and the options of the engine's image and text loaders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Rows of width x bytes-per-pixel bytes. Empty: no pixels or a zero size.
struct OM3DBitmap {
    std::shared_ptr<std::vector<uint8_t>> pixels;
    int width = 0;
    int height = 0;

    bool empty() const { return !pixels || pixels->empty() || width <= 0 || height <= 0; }
};

struct OM3DLoadBitmapOptions {
    OM3DLoadBitmapOptions() = default;
    OM3DLoadBitmapOptions(int w, int h, int c, bool bottomFirst)
        : width(w), height(h), components(c), bottomRowFirst(bottomFirst)
    {
    }
    // Target size; 0 x 0 keeps the image's own.
    int width = 0;
    int height = 0;
    // Bytes per pixel wanted: 4 (RGBA) or 1 (grey).
    int components = 4;
    // Rows from the bottom of the image up, as GL textures expect.
    bool bottomRowFirst = true;
};

struct OM3DTextBitmapOptions {
    int maxWidth = 128;
    int maxHeight = 128;
    std::string family = "Arial";
    float size = 8.0f;
    bool italic = false;
    bool bold = false;
    // A text wider than maxWidth is cut in its middle with an ellipsis at
    // its size, rather than scaled down to fit.
    bool elide = false;
};

struct OM3DLoadBitmapCallbackArgs {
    std::string uri;
    OM3DBitmap bitmap;
};
