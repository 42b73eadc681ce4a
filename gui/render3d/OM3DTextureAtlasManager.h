// A list of equal texture atlases: when the newest is full a new one opens
// (quiet, with the first one's size, format and minification filter). The
// manager creates the GL texture of each and deletes them on release.
// Render thread only.
#pragma once

#include "gui/render3d/OM3DBitmap.h"
#include "gui/render3d/OM3DTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class OM3DTextureAtlasManager {
public:
    OM3DTextureAtlasManager(std::weak_ptr<OM3DRenderer> renderer, int width, int height, uint32_t format);
    ~OM3DTextureAtlasManager();
    OM3DTextureAtlasManager(const OM3DTextureAtlasManager&) = delete;
    OM3DTextureAtlasManager& operator=(const OM3DTextureAtlasManager&) = delete;

    // A node with the bitmap's pixels in the newest atlas, or in a new one.
    std::shared_ptr<OM3DTextureAtlasNode> addBitmap(const OM3DBitmap& bitmap, int width, int height);
    // The node with that id in the first atlas that has it.
    std::shared_ptr<OM3DTextureAtlasNode> getNode(uint64_t id) const;
    // Creates missing textures and uploads the pending nodes of every atlas;
    // false when a texture cannot be created.
    bool upload();
    // Deletes the textures and drops the atlases.
    void release();

    const std::vector<std::shared_ptr<OM3DTextureAtlas>>& getAtlases() const { return m_atlases; }

private:
    std::vector<std::shared_ptr<OM3DTextureAtlas>> m_atlases;
    std::map<OM3DTextureAtlas*, uint32_t> m_textures;
    std::weak_ptr<OM3DRenderer> m_renderer;
};
