// The graph's node sprites in a sprite renderer (no GL: nothing draws):
// companions placed right after their node, the colours each kind and state
// takes, and sizes that keep labels at a fixed world height (a site's name
// under its node, its image in the node's middle).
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
    EXPECT_EQ(background(tracker), OM3DUtils::colorFromRgba(0xCCCCCCFF));
    EXPECT_EQ(foreground(tracker), glm::vec4(0.0f));
    // A count is dark on its grey disc; a site's name light on the graph's
    // dark ground, under its node.
    EXPECT_EQ(foreground(tracker->getLabel()), OM3DUtils::colorFromRgba(VELTrackerNodeEntity::kCountColor));
    auto named = m_sprites->createParticle<VELSiteNodeEntity>();
    EXPECT_EQ(foreground(named->getLabel()), glm::vec4(1.0f));
    // A label hidden (too small to read) is transparent, and shown again in
    // its colour.
    tracker->setLabelShown(false);
    EXPECT_EQ(foreground(tracker->getLabel()), glm::vec4(0.0f));
    tracker->setLabelShown(true);
    EXPECT_EQ(foreground(tracker->getLabel()), OM3DUtils::colorFromRgba(VELTrackerNodeEntity::kCountColor));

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
    EXPECT_EQ(background(tracker), OM3DUtils::colorFromRgba(0xCCCCCCFF));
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
    const float countHeight = 2.0f * tracker->getLabelScale();
    for (const float size : {1.0f, 1.5f, 3.0f}) {
        SCOPED_TRACE(size);
        tracker->setSize(size);
        EXPECT_FLOAT_EQ(xScale(tracker->transform), 2.0f * size);
        // Label world height 2 x label scale, width that x aspect, whatever
        // the node's size.
        EXPECT_FLOAT_EQ(yScale(tracker->getLabel()->transform) * yScale(tracker->transform), countHeight);
        EXPECT_FLOAT_EQ(xScale(tracker->getLabel()->transform) * xScale(tracker->transform), 2.0f * countHeight);
    }

    // A site's count sets its size: 0 counts 1, capped at 5. Its image sits
    // in its middle and grows with it; its name keeps its world height and
    // lies under the node, clear of it, whatever its size.
    auto site = m_sprites->createParticle<VELSiteNodeEntity>();
    const auto icon = cell(48, 24, 0.5f, 0.25f);
    site->setIcon(icon);
    const auto name = cell(160, 32, 0.5f, 0.1f); // aspect 5
    site->setNameLabel(name);
    const float nameHeight = 2.0f * VELSiteNodeEntity::kNameScale;
    struct Case {
        unsigned long count;
        uint64_t stored;
        float size;
    };
    for (const Case& c : {Case{0, 1, 2.51f}, Case{50, 50, 3.0f}, Case{1000, 1000, 5.0f}}) {
        SCOPED_TRACE(c.count);
        site->setCount(c.count);
        EXPECT_EQ(site->getCount(), c.stored);
        EXPECT_FLOAT_EQ(site->getSize(), c.size);
        const float s = yScale(site->transform);
        EXPECT_NEAR(yScale(site->getIcon()->transform), VELSiteNodeEntity::kIconShare, 1e-5f);
        EXPECT_NEAR(xScale(site->getIcon()->transform), 2.0f * VELSiteNodeEntity::kIconShare, 1e-5f);
        EXPECT_FLOAT_EQ(site->getIcon()->transform.localMatrix[3].x, 0.0f);
        EXPECT_FLOAT_EQ(site->getIcon()->transform.localMatrix[3].y, 0.0f);
        EXPECT_NEAR(yScale(site->getLabel()->transform) * s, nameHeight, 1e-5f);
        EXPECT_NEAR(xScale(site->getLabel()->transform) * s, 5.0f * nameHeight, 1e-4f);
        // The name's top edge is the gap below the node's edge (in world
        // units: the node's half, 0.5 s, below its centre).
        const float nameTop = site->getLabel()->transform.localMatrix[3].y * s + nameHeight / 2.0f;
        EXPECT_NEAR(nameTop, -0.5f * s - VELSiteNodeEntity::kNameGap, 1e-4f);
        EXPECT_FLOAT_EQ(site->getLabel()->transform.localMatrix[3].x, 0.0f);
    }
}

TEST_F(GraphNodeSprites, AnImageWithoutHeightChangesNothing)
{
    auto tracker = m_sprites->createParticle<VELTrackerNodeEntity>();
    const auto good = cell(64, 64, 0.25f, 0.25f);
    tracker->setLabelTexture(good);
    tracker->setLabelTexture(cell(64, 0, 0.25f, 0.0f));
    EXPECT_EQ(tracker->getLabel()->getTextureNode(), good);
    EXPECT_FLOAT_EQ(yScale(tracker->getLabel()->transform), tracker->getLabelScale());
}

} // namespace
