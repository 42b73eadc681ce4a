// A site or malicious site of the tracker graph: a tracker node whose
// background comes from the site palette by its name (malicious sites are
// red) and whose count sets its size. Its label names the site in full,
// under the node, on the graph's ground (what the node's colour is behind
// no text); an icon sprite (a brand's image, the malicious site's bug) may
// sit in the node's middle. Render thread only.
#pragma once

#include "gui/views/VELTrackerNodeEntity.h"

#include <array>

class VELSiteNodeEntity : public VELTrackerNodeEntity {
public:
    VELSiteNodeEntity(const std::shared_ptr<OM3DSpriteRenderer>& renderer, const OM3DContainerHandle& handle);

    void detachTransform() override;
    void setSelected(bool selected) override;
    void setCount(unsigned long count) override;
    void setSize(float size) override;
    void setName(const std::string& name) override;
    void moveToRenderer(const std::shared_ptr<OM3DSpriteRenderer>& renderer) override;

    // Creates the icon sprite on first use and shows the node's image in it,
    // in the node's middle, as high as kIconShare of the node.
    void setIcon(const std::shared_ptr<OM3DTextureAtlasNode>& node);
    // Shows the site's name (an image of its text) as the label under the
    // node, kNameScale x 2 world units high whatever the node's size.
    void setNameLabel(const std::shared_ptr<OM3DTextureAtlasNode>& node);
    const std::shared_ptr<OM3DParticle>& getIcon() const { return m_icon; }

    // The 14 site colours (0xRRGGBB) and the one a name takes: the sum of
    // its bytes, unsigned, modulo 14.
    static const std::array<uint32_t, 14>& palette();
    static uint32_t paletteColorFor(const std::string& name);

    static constexpr float kIconShare = 0.55f;
    static constexpr float kNameScale = 1.3f;
    // World units between the node's edge and its name.
    static constexpr float kNameGap = 0.3f;

private:
    // The name's place under the node for the node's current size.
    void placeName();

    std::shared_ptr<OM3DParticle> m_icon;
};
