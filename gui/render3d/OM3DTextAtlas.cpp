/*
 * Finds and stores glyph images under a text key joined from the glyph and its style. The map
 * holds node ids, not nodes, so a hit is resolved through the atlas manager. Callers try getGlyph
 * first and insert a bitmap only when it returns empty.
 */
#include "gui/render3d/OM3DTextAtlas.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"

#include <sstream>

OM3DTextAtlas::OM3DTextAtlas(std::weak_ptr<OM3DRenderer> renderer, int width, int height)
    : m_manager(std::move(renderer), width, height, om3dgl::kLuminance)
{
}

OM3DTextAtlas::~OM3DTextAtlas()
{
    m_manager.release();
}

std::string OM3DTextAtlas::glyphKey(const std::string& glyph, const std::string& family, bool italic, bool bold,
                                    float size)
{
    std::ostringstream key;
    // The size prints with the stream's default six significant digits: 16.0f gives 16 and 12.5f
    // gives 12.5.
    key << family << '_' << (italic ? 1 : 0) << '_' << (bold ? 1 : 0) << '_' << size << '_' << glyph;
    return key.str();
}

std::shared_ptr<OM3DTextureAtlasNode> OM3DTextAtlas::getGlyph(const std::string& glyph, const std::string& family,
                                                              bool italic, bool bold, float size)
{
    const auto found = m_glyphIds.find(glyphKey(glyph, family, italic, bold, size));
    // Node ids start at 1, so an id of 0 counts as no glyph.
    if (found == m_glyphIds.end() || found->second == 0)
        return nullptr;
    return m_manager.getNode(found->second);
}

std::shared_ptr<OM3DTextureAtlasNode> OM3DTextAtlas::insertGlyph(const std::string& glyph, const std::string& family,
                                                                 bool italic, bool bold, float size,
                                                                 const OM3DBitmap& bitmap, int width, int height)
{
    auto node = m_manager.addBitmap(bitmap, width, height);
    if (!node) {
        OM3DLogError("OM3DTextAtlas", "Failed to insert glyph %s", glyph.c_str());
        return nullptr;
    }
    // Recorded only after packing succeeded, so a failed glyph can be tried again. Inserting an
    // existing key points it at the newer node.
    m_glyphIds[glyphKey(glyph, family, italic, bold, size)] = node->id;
    node->tag = glyph;
    return node;
}
