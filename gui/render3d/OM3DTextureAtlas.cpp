/*
 * Packs bitmaps into one texture, left to right on horizontal shelves stacked from y = 0.
 * addBitmap reserves a rectangle and remembers the pixels without touching GL; upload later
 * creates the texture storage if needed and copies the waiting bitmaps into it. The texture name
 * comes from outside through setTexture, which has to be called before upload. Nodes are shared
 * with callers and may outlive the atlas, in which case their atlas pointer becomes null.
 * Rectangles are not given back for reuse.
 */
#include "gui/render3d/OM3DTextureAtlas.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OMGL.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr const char* kAtlasTag = "OM3DTextureAtlas";

// Node ids are unique across every atlas of the process.
std::atomic<uint64_t> nextNodeId{1};

// The result sets the row size, the storage size and the unpack alignment, so it has to match what
// GL reads per pixel for the format with GL_UNSIGNED_BYTE.
int bytesPerPixelOf(uint32_t format)
{
    switch (format) {
    case GL_ALPHA:
    case GL_LUMINANCE: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB: return 3;
    case GL_RGBA: return 4;
    default: return 4;
    }
}

} // namespace

OM3DTextureAtlas::OM3DTextureAtlas(int width, int height, uint32_t format)
    : m_width(width), m_height(height), m_format(format), m_bytesPerPixel(bytesPerPixelOf(format))
{
}

OM3DTextureAtlas::~OM3DTextureAtlas()
{
    // Nodes that outlive the atlas must not point at it.
    for (const auto& node : m_nodes)
        node->atlas = nullptr;
}

// Tries the newest shelf, then opens a new one below it; older shelves are not revisited. In a 100
// x 100 atlas, 60 x 20 goes to (0, 0); 50 x 10 does not fit in the remaining 40 and goes to (0,
// 20); 30 x 15 then fits beside it at (50, 20), and the next shelf would start at 35.
std::shared_ptr<OM3DTextureAtlasNode> OM3DTextureAtlas::allocateNode(int width, int height)
{
    if (width > m_width) {
        OM3DLogError(kAtlasTag, "Requested texture node wider than atlas %u > %u", static_cast<unsigned>(width),
                     static_cast<unsigned>(m_width));
        return nullptr;
    }
    int shelfY = 0;
    int nextX = 0;
    int shelfHeight = 0;
    if (!m_nodes.empty()) {
        const auto& newest = m_nodes.front();
        shelfY = newest->y;
        nextX = newest->x + newest->width;
        // Nodes of one shelf share their y and stand together at the front of the list, so the
        // scan can stop at the first different y.
        for (const auto& node : m_nodes) {
            if (node->y != shelfY)
                break;
            shelfHeight = std::max(shelfHeight, node->height);
        }
    }
    int x = 0;
    int y = 0;
    if (m_width - nextX >= width && m_height - shelfY >= height) {
        x = nextX;
        y = shelfY;
    } else if (m_height - (shelfY + shelfHeight) >= height) {
        y = shelfY + shelfHeight;
    } else {
        // A manager of several atlases can expect a full one; `quiet` suppresses the message,
        // while the null result still reports it.
        if (!quiet)
            OM3DLogWarning(kAtlasTag, "No more room in atlas");
        return nullptr;
    }

    auto node = std::make_shared<OM3DTextureAtlasNode>();
    node->id = nextNodeId++;
    node->atlas = this;
    node->x = x;
    node->y = y;
    node->width = width;
    node->height = height;
    node->rowBytes = width * m_bytesPerPixel;
    const float W = static_cast<float>(m_width);
    const float H = static_cast<float>(m_height);
    const float uMin = static_cast<float>(x) / W;
    const float vMin = static_cast<float>(y) / H;
    const float uMax = static_cast<float>(x + width) / W;
    const float vMax = static_cast<float>(y + height) / H;
    // Inset by a quarter texel (of the width, for both axes) so linear
    // filtering does not sample the neighbours.
    const float k = 0.25f / W;
    // Corners run (uMin, vMin), (uMin, vMax), (uMax, vMin), (uMax, vMax). In a 256 wide atlas a
    // node at x 64 and 32 wide spans u 0.25 to 0.375, which the inset narrows to about 0.2510 and
    // 0.3740.
    node->uv.uv = {uMin + k, vMin + k, uMin + k, vMax - k, uMax - k, vMin + k, uMax - k, vMax - k};
    // Has to go to the front: the next allocation takes the first node as the newest.
    m_nodes.push_front(node);
    m_nodesById[node->id] = node;
    return node;
}

std::shared_ptr<OM3DTextureAtlasNode> OM3DTextureAtlas::addBitmap(const OM3DBitmap& bitmap, int width, int height)
{
    auto node = allocateNode(width, height);
    if (!node) {
        if (!quiet)
            OM3DLogError(kAtlasTag, "Failed to allocate texture node");
        return nullptr;
    }
    // The pixel buffer is shared, not copied, and its size is checked only in upload. Rows must be
    // tightly packed in the atlas format, `width` pixels each.
    node->pixels = bitmap.pixels;
    m_pending.insert(node.get());
    return node;
}

std::shared_ptr<OM3DTextureAtlasNode> OM3DTextureAtlas::addBitmap(const OM3DBitmap& bitmap)
{
    return addBitmap(bitmap, bitmap.width, bitmap.height);
}

std::shared_ptr<OM3DTextureAtlasNode> OM3DTextureAtlas::getNode(uint64_t id) const
{
    const auto found = m_nodesById.find(id);
    return found == m_nodesById.end() ? nullptr : found->second;
}

void OM3DTextureAtlas::setTexture(uint32_t target, uint32_t texture)
{
    m_target = target;
    // A different texture name has no storage yet, so the next upload must create it; setting the
    // same name again keeps the contents.
    if (texture != m_texture) {
        m_texture = texture;
        m_storageCreated = false;
    }
}

// Needs the GL context current. Changes the unpack alignment while copying and puts the old value
// back at the end, leaving no texture bound to the target.
void OM3DTextureAtlas::upload()
{
    glBindTexture(m_target, m_texture);
    OMGL::checkError("bindTexture");
    const int savedAlignment = OMGL::getInteger(GL_UNPACK_ALIGNMENT);
    // Rows are packed: 1, 2 and 4 bytes per pixel keep them aligned to the
    // pixel; 3 is no alignment GL takes, so those rows are read byte-aligned.
    glPixelStorei(GL_UNPACK_ALIGNMENT, m_bytesPerPixel == 3 ? 1 : m_bytesPerPixel);
    OMGL::checkError("upload");
    // Setting bit 1 turns GL_LINEAR_MIPMAP_NEAREST (0x2701) into GL_LINEAR_MIPMAP_LINEAR (0x2703),
    // so one comparison accepts both; plain GL_LINEAR (0x2601) does not match.
    const bool mipmaps = (m_minFilter | 2) == GL_LINEAR_MIPMAP_LINEAR;
    bool generate = false;
    if (!m_storageCreated) {
        glTexParameteri(m_target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(m_target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(m_minFilter));
        glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        OMGL::checkError("upload");
        // Passing no data would leave the texels undefined; zeros give the gaps between nodes a
        // known value.
        const std::vector<uint8_t> zeros(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) *
                                             static_cast<size_t>(m_bytesPerPixel),
                                         0);
        glTexImage2D(m_target, 0, static_cast<GLint>(m_format), m_width, m_height, 0, m_format, GL_UNSIGNED_BYTE,
                     zeros.data());
        OMGL::checkError("upload");
        m_storageCreated = true;
        generate = mipmaps;
    } else {
        // With storage in place the smaller levels go stale only when level 0 changes, so an
        // upload with nothing waiting skips the rebuild.
        generate = mipmaps && !m_pending.empty();
    }
    for (OM3DTextureAtlasNode* node : m_pending) {
        if (!node->pixels) {
            OM3DLogError(kAtlasTag, "texture node with tag %s missing data", node->tag.c_str());
            continue;
        }
        // GL reads the whole rectangle from the pointer.
        const size_t needed = static_cast<size_t>(node->rowBytes) * static_cast<size_t>(node->height);
        if (node->pixels->size() < needed) {
            OM3DLogError(kAtlasTag, "texture node with tag %s has %d of %d bytes", node->tag.c_str(),
                         static_cast<int>(node->pixels->size()), static_cast<int>(needed));
            // The node keeps its rectangle, but nothing is copied into it.
            node->pixels.reset();
            continue;
        }
        glTexSubImage2D(m_target, 0, node->x, node->y, node->width, node->height, m_format, GL_UNSIGNED_BYTE,
                        node->pixels->data());
        OMGL::checkError("upload");
        // GL has copied the data by the time the call returns, so the node can drop its share of
        // the buffer.
        node->pixels.reset();
    }
    // Skipped nodes leave the set too, so they are not tried again on the next upload.
    m_pending.clear();
    if (generate) {
        glGenerateMipmap(m_target);
        OMGL::checkError("generateMipmap");
    }
    // Falls back to 4, GL's initial alignment, if the query gave no usable value.
    glPixelStorei(GL_UNPACK_ALIGNMENT, savedAlignment > 0 ? savedAlignment : 4);
    glBindTexture(m_target, 0);
    OMGL::checkError("bindTexture");
}
