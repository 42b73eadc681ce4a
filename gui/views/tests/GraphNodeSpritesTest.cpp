// The graph's node sprites in a sprite renderer (no GL: nothing draws):
// companions placed right after their node, the colours each kind and state
// takes, and sizes that keep labels and icons at a fixed world height.
#include "gui/views/VELSiteNodeEntity.h"

#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

namespace {

std::shared_ptr<OM3DTextureAtlasNode> cell(int width, int height, float uWidth, float vHeight)
{
    auto node = std::make_shared<OM3DTextureAtlasNode>();
    node->width = width;
    node->height = height;
    node->uv.uv = {0.0f, 0.0f, 0.0f, vHeight, uWidth, 0.0f, uWidth, vHeight};
    return node;
}

float xScale(const OM3DTransformNode& node)
{
    return glm::length(glm::vec3(node.localMatrix[0]));
}

float yScale(const OM3DTransformNode& node)
{
    return glm::length(glm::vec3(node.localMatrix[1]));
}

class GraphNodeSprites : public ::testing::Test {
protected:
    glm::vec4 background(const std::shared_ptr<OM3DParticle>& p) const
    {
        return m_sprites->backgroundColors[static_cast<size_t>(p->getInstanceIndex())];
    }
    glm::vec4 foreground(const std::shared_ptr<OM3DParticle>& p) const
    {
        return m_sprites->foregroundColors[static_cast<size_t>(p->getInstanceIndex())];
    }

    std::shared_ptr<OM3DSpriteRenderer> m_sprites =
        std::make_shared<OM3DSpriteRenderer>(std::weak_ptr<OM3DRenderer>());
};

TEST_F(GraphNodeSprites, CompanionsFollowTheirNodeInTheRenderer)
{
    auto first = m_sprites->createParticle<VELTrackerNodeEntity>();
    auto site = m_sprites->createParticle<VELSiteNodeEntity>();
    site->setIcon(cell(32, 32, 0.25f, 0.25f));
    // node, label; node, icon, label: each companion draws over its node.
    ASSERT_EQ(m_sprites->particles.size(), 5u);
    EXPECT_EQ(m_sprites->particles[1], first->getLabel());
    EXPECT_EQ(m_sprites->particles[2], site);
    EXPECT_EQ(m_sprites->particles[3], site->getIcon());
    EXPECT_EQ(m_sprites->particles[4], site->getLabel());
    EXPECT_EQ(site->getLabel()->transform.getParent(), &site->transform);

    site->detachTransform();
    first->detachTransform();
    ASSERT_EQ(m_sprites->particles.size(), 2u);
    EXPECT_EQ(m_sprites->particles[0], first);
    EXPECT_EQ(m_sprites->particles[1], site);
}

TEST_F(GraphNodeSprites, EachKindTakesItsColours)
{
    auto tracker = m_sprites->createParticle<VELTrackerNodeEntity>();
    EXPECT_EQ(background(tracker), OM3DUtils::colorFromRgba(0x999999FF));
    EXPECT_EQ(foreground(tracker), glm::vec4(0.0f));
    EXPECT_EQ(foreground(tracker->getLabel()), glm::vec4(1.0f));

    // Byte sums mod 14 pick the palette: "a" = 97 -> 13, "ab" = 195 -> 13,
    // "b" = 98 -> 0, "\xc3\xa9" = 195 + 169 = 364 -> 0.
    struct Case {
        const char* name;
        uint32_t rgb;
    };
    for (const Case& c : {Case{"a", 0xFFCC00}, Case{"ab", 0xFFCC00}, Case{"b", 0x00EDAB}, Case{"\xc3\xa9", 0x00EDAB},
                          Case{"c", 0xAB33FF}}) {
        SCOPED_TRACE(c.name);
        auto site = m_sprites->createParticle<VELSiteNodeEntity>();
        EXPECT_EQ(background(site), OM3DUtils::colorFromRgba(0x000000FF));
        site->setType(VELTrackerNodeEntity::Site, nullptr);
        site->setName(c.name);
        EXPECT_EQ(background(site), OM3DUtils::colorFromRgba((c.rgb << 8) | 0xFF));
    }

    // A malicious site stays red whatever its name.
    auto unsafe = m_sprites->createParticle<VELSiteNodeEntity>();
    unsafe->setType(VELTrackerNodeEntity::UnsafeSite, nullptr);
    unsafe->setName("b");
    EXPECT_EQ(background(unsafe), OM3DUtils::colorFromRgba(0xFB3636FF));

    // Unselecting gives a tracker its grey back and clears a site's tint.
    m_sprites->backgroundColors[static_cast<size_t>(tracker->getInstanceIndex())] = glm::vec4(1, 0, 0, 1);
    tracker->setSelected(true);
    EXPECT_TRUE(tracker->isSelected());
    tracker->setSelected(false);
    EXPECT_EQ(background(tracker), OM3DUtils::colorFromRgba(0x999999FF));
    m_sprites->foregroundColors[static_cast<size_t>(unsafe->getInstanceIndex())] = glm::vec4(1);
    unsafe->setSelected(false);
    EXPECT_EQ(foreground(unsafe), glm::vec4(0.0f));
}

TEST_F(GraphNodeSprites, SizesKeepLabelsAndIconsAtAFixedWorldHeight)
{
    auto tracker = m_sprites->createParticle<VELTrackerNodeEntity>();
    // Atlases hold their cells; sprites only point at them.
    const auto label = cell(64, 64, 0.5f, 0.25f); // aspect 2
    tracker->setLabelTexture(label);
    for (const float size : {1.0f, 1.5f, 3.0f}) {
        SCOPED_TRACE(size);
        tracker->setSize(size);
        EXPECT_FLOAT_EQ(xScale(tracker->transform), 2.0f * size);
        // Label world height 2, width 2 x aspect, whatever the node's size.
        EXPECT_FLOAT_EQ(yScale(tracker->getLabel()->transform) * yScale(tracker->transform), 2.0f);
        EXPECT_FLOAT_EQ(xScale(tracker->getLabel()->transform) * xScale(tracker->transform), 4.0f);
    }

    // A site's count sets its size: 0 counts 1, capped at 5.
    auto site = m_sprites->createParticle<VELSiteNodeEntity>();
    const auto icon = cell(48, 24, 0.5f, 0.25f);
    site->setIcon(icon);
    struct Case {
        unsigned long count;
        uint64_t stored;
        float size;
    };
    for (const Case& c : {Case{0, 1, 2.51f}, Case{50, 50, 3.0f}, Case{1000, 1000, 5.0f}}) {
        site->setCount(c.count);
        EXPECT_EQ(site->getCount(), c.stored);
        EXPECT_FLOAT_EQ(site->getSize(), c.size);
        // The icon's world height is 1.2, its width that times 48 / 24.
        EXPECT_NEAR(yScale(site->getIcon()->transform) * yScale(site->transform), 1.2f, 1e-5f);
        EXPECT_NEAR(xScale(site->getIcon()->transform) * xScale(site->transform), 2.4f, 1e-5f);
    }
    // The icon sits left of the centre, the label right.
    EXPECT_LT(site->getIcon()->transform.localMatrix[3].x, 0.0f);
    EXPECT_GT(site->getLabel()->transform.localMatrix[3].x, 0.0f);
}

TEST_F(GraphNodeSprites, AnImageWithoutHeightChangesNothing)
{
    auto tracker = m_sprites->createParticle<VELTrackerNodeEntity>();
    const auto good = cell(64, 64, 0.25f, 0.25f);
    tracker->setLabelTexture(good);
    tracker->setLabelTexture(cell(64, 0, 0.25f, 0.0f));
    EXPECT_EQ(tracker->getLabel()->getTextureNode(), good);
    EXPECT_FLOAT_EQ(yScale(tracker->getLabel()->transform), 1.0f);
}

} // namespace
