// A renderer's cache of glyph images: each (glyph, family, style, size) is
// drawn once into a one-byte bitmap and packed into luminance atlases, then
// reused by every text entity of the renderer. Render thread only.
#pragma once

#include "gui/render3d/OM3DBitmap.h"
#include "gui/render3d/OM3DTextureAtlasManager.h"
#include "gui/render3d/OM3DTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class OM3DTextAtlas {
public:
    OM3DTextAtlas(std::weak_ptr<OM3DRenderer> renderer, int width, int height);
    // Releases the atlases and their textures.
    virtual ~OM3DTextAtlas();
    OM3DTextAtlas(const OM3DTextAtlas&) = delete;
    OM3DTextAtlas& operator=(const OM3DTextAtlas&) = delete;

    // "<family>_<italic 0|1>_<bold 0|1>_<size>_<glyph>", e.g. Arial_0_0_16_A.
    static std::string glyphKey(const std::string& glyph, const std::string& family, bool italic, bool bold,
                                float size);
    // The cached glyph's node; empty when it was never inserted.
    std::shared_ptr<OM3DTextureAtlasNode> getGlyph(const std::string& glyph, const std::string& family, bool italic,
                                                   bool bold, float size);
    // Packs the glyph's bitmap; empty (logged) when no atlas can hold it.
    std::shared_ptr<OM3DTextureAtlasNode> insertGlyph(const std::string& glyph, const std::string& family,
                                                      bool italic, bool bold, float size, const OM3DBitmap& bitmap,
                                                      int width, int height);

    OM3DTextureAtlasManager& getManager() { return m_manager; }
    size_t glyphCount() const { return m_glyphIds.size(); }

private:
    OM3DTextureAtlasManager m_manager;
    std::map<std::string, uint64_t> m_glyphIds;
};
