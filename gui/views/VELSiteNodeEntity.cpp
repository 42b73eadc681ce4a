#include "gui/views/VELSiteNodeEntity.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>

VELSiteNodeEntity::VELSiteNodeEntity(const std::shared_ptr<OM3DSpriteRenderer>& renderer,
                                     const OM3DContainerHandle& handle)
    : VELTrackerNodeEntity(renderer, handle)
{
    m_size = 2.5f;
    m_type = Site;
    setBackgroundColor(0x000000FF);
    setForegroundColor(kTransparent);
}

const std::array<uint32_t, 14>& VELSiteNodeEntity::palette()
{
    static const std::array<uint32_t, 14> colors{{0x00EDAB, 0xAB33FF, 0x00BE5F, 0xBA66FF, 0xDE0066, 0x00BAFF, 0xFF3366,
                                                  0xFFAB00, 0x0078FF, 0xFF5882, 0x66E0FF, 0x00CC87, 0x6621CC, 0xFFCC00}};
    return colors;
}

uint32_t VELSiteNodeEntity::paletteColorFor(const std::string& name)
{
    uint64_t sum = 0;
    for (const char c : name)
        sum += static_cast<unsigned char>(c);
    return palette()[sum % palette().size()];
}

void VELSiteNodeEntity::detachTransform()
{
    VELTrackerNodeEntity::detachTransform();
    if (auto renderer = m_icon ? m_icon->getRenderer() : nullptr)
        renderer->removeParticle(m_icon);
}

void VELSiteNodeEntity::setSelected(bool selected)
{
    if (!selected)
        setForegroundColor(kTransparent);
    m_selected = selected;
}

void VELSiteNodeEntity::setCount(unsigned long count)
{
    m_count = count == 0 ? 1 : count;
    setSize(std::min(2.5f + 0.01f * static_cast<float>(m_count), 5.0f));
}

void VELSiteNodeEntity::setSize(float size)
{
    VELTrackerNodeEntity::setSize(size);
    const float s = scaledSize();
    const auto cell = m_icon ? m_icon->getTextureNode() : nullptr;
    if (s > 0.0f && cell && cell->height > 0) {
        const float aspect = static_cast<float>(cell->width) / static_cast<float>(cell->height);
        rescale(m_icon->transform, aspect * 1.2f * m_labelScale / s, 1.2f * m_labelScale / s);
    }
}

void VELSiteNodeEntity::setName(const std::string& name)
{
    VELTrackerNodeEntity::setName(name);
    if (m_type == Site)
        setBackgroundColor((paletteColorFor(name) << 8) | 0xFF);
}

void VELSiteNodeEntity::setIcon(const std::shared_ptr<OM3DTextureAtlasNode>& node)
{
    if (!m_icon)
        m_icon = createCompanion();
    const auto renderer = getRenderer();
    if (renderer && m_icon->getInstanceIndex() >= 0) {
        const auto index = static_cast<size_t>(m_icon->getInstanceIndex());
        renderer->backgroundColors[index] = OM3DUtils::colorFromRgba(kTransparent);
        renderer->foregroundColors[index] = OM3DUtils::colorFromRgba(kWhite);
    }
    if (node)
        m_icon->setTextureNode(node);
    const float height = node ? textureHeight(*node) : 0.0f;
    if (!(height > 0.0f)) {
        OM3DLogError("VELSiteNodeEntity", "invalid atlas height %f", static_cast<double>(height));
        return;
    }
    // Icon at the left of the node's centre, label at its right.
    auto place = [](OM3DTransformNode& node, float dx) {
        rescale(node, 0.2f, 0.2f);
        node.localMatrix = glm::translate(node.localMatrix, glm::vec3(dx, 0.0f, 0.0f));
        node.dirty = true;
    };
    place(m_icon->transform, -1.4f);
    place(m_label->transform, 0.66f);
}

void VELSiteNodeEntity::moveToRenderer(const std::shared_ptr<OM3DSpriteRenderer>& renderer)
{
    transform.dirty = true;
    VELTrackerNodeEntity::moveToRenderer(renderer);
    if (m_icon)
        renderer->takeParticle(m_icon, OM3DSpriteRenderer::kAppend);
    transform.dirty = true;
}
