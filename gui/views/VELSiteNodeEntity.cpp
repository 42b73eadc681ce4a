/*
 * Colours, sizes and labels a site's sprite on top of the shared tracker-node behaviour. The name
 * picks the background and the count picks the size, and each size change runs through setSize,
 * which lets the base rescale the node and its label and then puts the name back under the edge.
 * The type has to be set before the name, because only a plain site takes a palette colour.
 */
#include "gui/views/VELSiteNodeEntity.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"

#include <algorithm>

VELSiteNodeEntity::VELSiteNodeEntity(const std::shared_ptr<OM3DSpriteRenderer>& renderer,
                                     const OM3DContainerHandle& handle)
    : VELTrackerNodeEntity(renderer, handle)
{
    m_size = 2.5f;
    m_type = Site;
    setBackgroundColor(0x000000FF);
    setForegroundColor(kTransparent);
    // The name lies on the graph's dark ground, beside the node.
    m_labelColor = kWhite;
    // The base constructor has already written the label in its own dark colour, so this call
    // writes it again in white.
    setLabelShown(true);
}

const std::array<uint32_t, 14>& VELSiteNodeEntity::palette()
{
    static const std::array<uint32_t, 14> colors{{0x00EDAB, 0xAB33FF, 0x00BE5F, 0xBA66FF, 0xDE0066, 0x00BAFF, 0xFF3366,
                                                  0xFFAB00, 0x0078FF, 0xFF5882, 0x66E0FF, 0x00CC87, 0x6621CC, 0xFFCC00}};
    return colors;
}

uint32_t VELSiteNodeEntity::paletteColorFor(const std::string& name)
{
    // The bytes of "ab" add up to 97 + 98 = 195, and 195 % 14 = 13 gives 0xFFCC00; an empty name
    // gives entry 0.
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
    // The base version is not called, since it would paint the node tracker grey over its site
    // colour.
    if (!selected)
        setForegroundColor(kTransparent);
    m_selected = selected;
}

void VELSiteNodeEntity::setCount(unsigned long count)
{
    // No number is drawn and no swell is started here, unlike in the base. A count of 100 gives
    // size 3.5, and from 250 on the size stays at 5.
    m_count = count == 0 ? 1 : count;
    setSize(std::min(2.5f + 0.01f * static_cast<float>(m_count), 5.0f));
}

void VELSiteNodeEntity::setSize(float size)
{
    VELTrackerNodeEntity::setSize(size);
    placeName();
}

void VELSiteNodeEntity::placeName()
{
    // The node's quad spans half a node unit each way of its centre, and a
    // node unit is `s` world units: the name's middle goes its half height
    // and a gap below the node's edge, whatever the node's size.
    const float s = scaledSize();
    if (!(s > 0.0f) || !m_label)
        return;
    glm::mat4& local = m_label->transform.localMatrix;
    local[3].x = 0.0f;
    // At size 2.5, s is 5 and y is -(0.5 + 1.6 / 5) = -0.82, which is 4.1 world units down: 2.5 to
    // the edge, 0.3 of gap and 1.3 of half height.
    local[3].y = -(0.5f + (m_labelScale + kNameGap) / s);
    m_label->transform.dirty = true;
}

void VELSiteNodeEntity::setNameLabel(const std::shared_ptr<OM3DTextureAtlasNode>& node)
{
    // This may set the label scale for an unsafe site, so kNameScale is assigned after it, and
    // setSize then applies that scale and the place.
    setLabelTexture(node);
    // Every site's name is drawn alike, a malicious site's too.
    m_labelScale = kNameScale;
    setSize(m_size);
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
    // A null node also ends here, with height 0, so the node is only dereferenced below when it
    // exists.
    if (!(height > 0.0f)) {
        OM3DLogError("VELSiteNodeEntity", "invalid atlas height %f", static_cast<double>(height));
        return;
    }
    // In the node's middle; it grows and shrinks with the node.
    const float aspect = static_cast<float>(node->width) / static_cast<float>(std::max(node->height, 1));
    rescale(m_icon->transform, aspect * kIconShare, kIconShare);
    m_icon->transform.localMatrix[3].x = 0.0f;
    m_icon->transform.localMatrix[3].y = 0.0f;
    m_icon->transform.dirty = true;
}

void VELSiteNodeEntity::moveToRenderer(const std::shared_ptr<OM3DSpriteRenderer>& renderer)
{
    transform.dirty = true;
    VELTrackerNodeEntity::moveToRenderer(renderer);
    if (m_icon)
        renderer->takeParticle(m_icon, OM3DSpriteRenderer::kAppend);
    transform.dirty = true;
}
