// A site or malicious site of the tracker graph: a tracker node whose
// background comes from the site palette by its name (malicious sites are
// red), whose count sets its size without any text, and which may carry an
// icon sprite at the left of its label. Render thread only.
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

    // Creates the icon sprite on first use and shows the node's image in it.
    void setIcon(const std::shared_ptr<OM3DTextureAtlasNode>& node);
    const std::shared_ptr<OM3DParticle>& getIcon() const { return m_icon; }

    // The 14 site colours (0xRRGGBB) and the one a name takes: the sum of
    // its bytes, unsigned, modulo 14.
    static const std::array<uint32_t, 14>& palette();
    static uint32_t paletteColorFor(const std::string& name);

private:
    std::shared_ptr<OM3DParticle> m_icon;
};
