// One GL texture divided into rectangles by a shelf packer: each new node
// goes to the right of the newest one, or opens a new shelf below the
// current one. Nodes are never freed or repacked; their pixels wait in the
// pending set until upload copies them into the texture.
//
// Formats GL_ALPHA and GL_LUMINANCE take 1 byte per pixel, GL_LUMINANCE_ALPHA
// 2, GL_RGB 3, anything else 4. Render thread only.
#pragma once

#include "gui/render3d/OM3DBitmap.h"
#include "gui/render3d/OM3DTypes.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>

class OM3DTextureAtlas {
public:
    OM3DTextureAtlas(int width, int height, uint32_t format);
    ~OM3DTextureAtlas();
    OM3DTextureAtlas(const OM3DTextureAtlas&) = delete;
    OM3DTextureAtlas& operator=(const OM3DTextureAtlas&) = delete;

    // A placed node (no pixels yet); empty when the rectangle does not fit.
    std::shared_ptr<OM3DTextureAtlasNode> allocateNode(int width, int height);
    // A placed node sharing the bitmap's pixels, queued for upload.
    std::shared_ptr<OM3DTextureAtlasNode> addBitmap(const OM3DBitmap& bitmap, int width, int height);
    std::shared_ptr<OM3DTextureAtlasNode> addBitmap(const OM3DBitmap& bitmap);
    std::shared_ptr<OM3DTextureAtlasNode> getNode(uint64_t id) const;

    // A new texture name makes the next upload create the storage again.
    void setTexture(uint32_t target, uint32_t texture);
    uint32_t getTexture() const { return m_texture; }
    void setMinFilter(uint32_t filter) { m_minFilter = filter; }
    uint32_t getMinFilter() const { return m_minFilter; }
    // Creates the storage if needed and copies the pending nodes into it.
    void upload();

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    uint32_t getFormat() const { return m_format; }
    int getBytesPerPixel() const { return m_bytesPerPixel; }
    size_t pendingCount() const { return m_pending.size(); }
    const std::list<std::shared_ptr<OM3DTextureAtlasNode>>& getNodes() const { return m_nodes; }

    // Leaves out the lines about a full atlas (the manager's later atlases).
    bool quiet = false;

private:
    friend class OM3DTextureAtlasNode;

    std::list<std::shared_ptr<OM3DTextureAtlasNode>> m_nodes;
    std::set<OM3DTextureAtlasNode*> m_pending;
    std::map<uint64_t, std::shared_ptr<OM3DTextureAtlasNode>> m_nodesById;
    int m_width;
    int m_height;
    bool m_storageCreated = false;
    uint32_t m_format;
    uint32_t m_target = om3dgl::kInvalidEnum;
    int m_bytesPerPixel;
    uint32_t m_minFilter = om3dgl::kLinear;
    uint32_t m_texture = 0;
};
