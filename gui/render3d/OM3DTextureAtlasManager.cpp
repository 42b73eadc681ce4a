/*
 * Bitmaps go to the newest atlas alone, so room left in older ones is not tried again, while
 * lookups scan from the oldest. Added pixels reach GL only through upload, which must run
 * afterwards with the context current. The atlas list and the texture map are emptied together by
 * release, after which adding fails and lookups find nothing.
 */
#include "gui/render3d/OM3DTextureAtlasManager.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OMGL.h"

namespace {
constexpr const char* kManagerTag = "OM3DTextureAtlasManager";
}

OM3DTextureAtlasManager::OM3DTextureAtlasManager(std::weak_ptr<OM3DRenderer> renderer, int width, int height,
                                                 uint32_t format)
    : m_renderer(std::move(renderer))
{
    m_atlases.push_back(std::make_shared<OM3DTextureAtlas>(width, height, format));
}

OM3DTextureAtlasManager::~OM3DTextureAtlasManager() = default;

std::shared_ptr<OM3DTextureAtlasNode> OM3DTextureAtlasManager::addBitmap(const OM3DBitmap& bitmap, int width,
                                                                         int height)
{
    if (m_atlases.empty()) {
        OM3DLogError(kManagerTag, "Texture atlases already released");
        return nullptr;
    }
    // A reference into the vector: everything needed from it is read before push_back, which may
    // reallocate and leave it dangling.
    const auto& first = m_atlases.front();
    // Later atlases have the same size, so a bitmap too big for the first fits none; refusing it
    // here avoids opening an atlas in vain.
    if (width > first->getWidth() || height > first->getHeight()) {
        OM3DLogError(kManagerTag, "Texture does not fit in atlas");
        return nullptr;
    }
    if (auto node = m_atlases.back()->addBitmap(bitmap, width, height))
        return node;
    OM3DLogDebug(kManagerTag, "no more space in atlas, allocating new");
    auto atlas = std::make_shared<OM3DTextureAtlas>(first->getWidth(), first->getHeight(), first->getFormat());
    atlas->quiet = true;
    atlas->setMinFilter(first->getMinFilter());
    m_atlases.push_back(atlas);
    return atlas->addBitmap(bitmap, width, height);
}

std::shared_ptr<OM3DTextureAtlasNode> OM3DTextureAtlasManager::getNode(uint64_t id) const
{
    for (const auto& atlas : m_atlases) {
        if (auto node = atlas->getNode(id))
            return node;
    }
    return nullptr;
}

bool OM3DTextureAtlasManager::upload()
{
    for (const auto& atlas : m_atlases) {
        if (atlas->getTexture() == 0) {
            OM3DLogDebug(kManagerTag, "creating texture for atlas");
            const uint32_t texture = OMGL::createTexture();
            if (texture == 0) {
                OM3DLogError(kManagerTag, "Failed to create texture for atlas");
                // Atlases handled before the failure keep their textures, so a later call resumes
                // with the one that has none.
                return false;
            }
            m_textures[atlas.get()] = texture;
            atlas->setTexture(GL_TEXTURE_2D, texture);
        }
        if (atlas->pendingCount() > 0)
            atlas->upload();
    }
    return true;
}

void OM3DTextureAtlasManager::release()
{
    for (auto& [atlas, texture] : m_textures) {
        if (texture != 0)
            glDeleteTextures(1, &texture);
    }
    m_textures.clear();
    m_atlases.clear();
}
