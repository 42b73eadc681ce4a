// A node of the tracker graph: one sprite of an instanced sprite renderer
// showing a tinted shape (disc or block), with a label sprite right after it
// in the same renderer whose transform hangs under the node's, so it moves
// and scales with it. A tracker's label shows its count (dark on the grey
// disc), drawn into the label's atlas cell; each new count swells the node
// for 200 ms.
//
// Sizes: the node's transform is scaled to 2 x size + size offset; the
// label is rescaled against it so that its world height stays 2 x label
// scale. Render thread only (the view's lock held).
#pragma once

#include "gui/render3d/OM3DParticle.h"

#include <cstdint>
#include <memory>
#include <string>

class OM3DAnimation;
class OM3DTextureAtlasNode;

class VELTrackerNodeEntity : public OM3DParticle {
public:
    enum NodeType { Tracker = 0, Site = 1, UnsafeSite = 2 };

    VELTrackerNodeEntity(const std::shared_ptr<OM3DSpriteRenderer>& renderer, const OM3DContainerHandle& handle);
    ~VELTrackerNodeEntity() override;

    // Takes the node out of its parent and its companions out of the
    // renderer.
    void detachTransform() override;
    virtual void setSelected(bool selected);
    virtual void setCount(unsigned long count);
    virtual void setSize(float size);
    virtual void setName(const std::string& name);
    virtual void moveToRenderer(const std::shared_ptr<OM3DSpriteRenderer>& renderer);

    // Colours as 0xRRGGBBAA, into this sprite's instance of the renderer.
    void setBackgroundColor(uint32_t rgba);
    void setForegroundColor(uint32_t rgba);
    void setType(NodeType type, const std::shared_ptr<OM3DTextureAtlasNode>& shape);
    void setLabelTexture(const std::shared_ptr<OM3DTextureAtlasNode>& node);
    // The label's world height over 2; takes effect with the next texture or size.
    void setLabelScale(float scale) { m_labelScale = scale; }
    float getLabelScale() const { return m_labelScale; }
    // Shows the label in its colour, or hides it (while the view draws it
    // too small to read).
    void setLabelShown(bool shown);
    bool isLabelShown() const { return m_labelShown; }
    // The share of the label's image (width, height) its text takes, in the
    // image's middle: a count drawn into its cell takes less than the cell.
    float labelContentWidth() const { return m_labelContentWidth; }
    float labelContentHeight() const { return m_labelContentHeight; }

    NodeType getType() const { return m_type; }
    const std::string& getName() const { return m_name; }
    uint64_t getCount() const { return m_count; }
    float getSize() const { return m_size; }
    float getSizeOffset() const { return m_sizeOffset; }
    bool isSelected() const { return m_selected; }
    const std::shared_ptr<OM3DParticle>& getLabel() const { return m_label; }

    static constexpr uint32_t kTrackerColor = 0xCCCCCCFF;
    // A tracker's count on its grey disc: the window's dark text, which
    // reads on the grey where white does not.
    static constexpr uint32_t kCountColor = 0x0A1422FF;
    static constexpr uint32_t kUnsafeColor = 0xFB3636FF;
    static constexpr uint32_t kWhite = 0xFFFFFFFF;
    static constexpr uint32_t kTransparent = 0x00000000;

protected:
    // Companion sprites go right after the node, so they draw over it.
    std::shared_ptr<OM3DParticle> createCompanion();
    // Scales each axis of the node to the given factor (an axis at 0 stays
    // 0), keeping translation and rotation.
    static void rescale(OM3DTransformNode& node, float x, float y);
    static float textureHeight(const OM3DTextureAtlasNode& node);
    static float textureAspect(const OM3DTextureAtlasNode& node);
    float scaledSize() const { return 2.0f * m_size + m_sizeOffset; }

    // A tracker's count fills most of its disc, which is 3 world units
    // across at rest: smaller digits are a smear nobody reads.
    float m_labelScale = 1.2f;
    std::shared_ptr<OM3DParticle> m_label;
    uint32_t m_labelColor = kCountColor;
    bool m_labelShown = true;
    float m_labelContentWidth = 1.0f;
    float m_labelContentHeight = 1.0f;
    bool m_selected = false;
    float m_sizeOffset = 0.0f;
    float m_size = 1.0f;
    uint64_t m_count = 0;
    NodeType m_type = Tracker;
    std::shared_ptr<OM3DAnimation> m_countAnimation;
    std::string m_name;
};
