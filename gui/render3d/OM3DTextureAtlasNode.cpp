/*
 * Prepares a node's pixels for the atlas's next upload: clearData installs a zeroed buffer and
 * puts the node in the pending set, and setData then draws a bitmap over it, leaving zeros around
 * a smaller one.
 */
#include "gui/render3d/OM3DTextureAtlasNode.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DTextureAtlas.h"

#include <algorithm>
#include <cstring>

void OM3DTextureAtlasNode::clearData()
{
    if (!atlas) {
        OM3DLogError("OM3DTextureAtlasNode", "clearData on a node without its atlas");
        return;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) *
                         static_cast<size_t>(atlas->getBytesPerPixel());
    // A new vector, not the old one zeroed, so anyone still sharing the old buffer keeps its
    // contents.
    pixels = std::make_shared<std::vector<uint8_t>>(bytes, 0);
    atlas->m_pending.insert(this);
}

bool OM3DTextureAtlasNode::setData(const OM3DBitmap& bitmap)
{
    if (!bitmap.pixels)
        return false;
    if (!pixels) {
        OM3DLogError("OM3DTextureAtlasNode", "setData on node %s without its pixel buffer", tag.c_str());
        return false;
    }
    const size_t bpp = width > 0 ? static_cast<size_t>(rowBytes / width) : 0;
    const int cols = std::min(width, std::max(bitmap.width, 0));
    const int rows = std::min(height, std::max(bitmap.height, 0));
    // Width 10 with cols 3 gives 5 - 1 = 4, so columns 4 to 6 are written. As cols is at most
    // width, left + cols stays within the row.
    const int left = width / 2 - cols / 2;
    const int top = height / 2 - rows / 2;
    const std::vector<uint8_t>& source = *bitmap.pixels;
    std::vector<uint8_t>& target = *pixels;
    const size_t rowLength = static_cast<size_t>(cols) * bpp;
    for (int row = 0; row < rows; ++row) {
        // The stride is the bitmap's full width, not cols; its pixels must have the node's bytes
        // per pixel.
        const size_t from = static_cast<size_t>(row) * static_cast<size_t>(bitmap.width) * bpp;
        const size_t to = (static_cast<size_t>(top + row) * static_cast<size_t>(width) + static_cast<size_t>(left)) * bpp;
        // Neither end is read or written past: a short source ends the copy.
        if (from >= source.size() || to >= target.size())
            break;
        const size_t length = std::min({rowLength, source.size() - from, target.size() - to});
        std::memcpy(target.data() + to, source.data() + from, length);
    }
    return true;
}
