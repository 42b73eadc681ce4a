// One rectangle of a texture atlas: where it lies, its uvs and, until the
// next upload, its pixels. The atlas holds the strong references; the atlas
// pointer is valid only while the atlas exists.
#pragma once

#include "gui/render3d/OM3DBitmap.h"
#include "gui/render3d/OM3DQuadUVCoordinates.h"
#include "gui/render3d/OM3DTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class OM3DTextureAtlasNode {
public:
    std::pair<int, int> getSize() const { return {width, height}; }
    // A fresh zero-filled pixel buffer, queued for the next upload.
    void clearData();
    // Copies the bitmap's pixels into the node's buffer, centred (a larger
    // bitmap gives its first rows and columns). False, copying nothing, when
    // the bitmap has no pixels or the node has no buffer (never cleared, or
    // already uploaded). Does not queue the node: callers clearData first.
    bool setData(const OM3DBitmap& bitmap);

    uint64_t id = 0;
    OM3DTextureAtlas* atlas = nullptr;
    std::string tag;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    OM3DQuadUVCoordinates uv;
    std::shared_ptr<std::vector<uint8_t>> pixels;
};
