// A tracker node's counter: the count drawn into its label's atlas cell and
// the swell of 200 ms that each new count starts, on the engine's clock
// driven by the test (text needs the Qt application of the GL fixture).
#include "gui/render3d/tests/FakeClock.h"
#include "gui/render3d/tests/GLTestContext.h"

#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/views/VELTrackerNodeEntity.h"

#include <algorithm>
#include <numeric>

namespace render3dtest {
namespace {

class TrackerCounterTest : public GLTestContext {
protected:
    uint64_t inked() const
    {
        const auto& pixels = *m_cell->pixels;
        return std::accumulate(pixels.begin(), pixels.end(), uint64_t{0});
    }
    void step(int64_t ms)
    {
        m_clock.advance(ms);
        m_renderer->update(0, static_cast<float>(ms) / 1000.0f);
    }

    FakeClock m_clock;
    std::shared_ptr<OM3DRenderer> m_renderer = std::make_shared<OM3DRenderer>();
    OM3DTextureAtlas m_atlas{256, 256, om3dgl::kLuminance};
    std::shared_ptr<OM3DTextureAtlasNode> m_cell = m_atlas.allocateNode(64, 64);
};

TEST_F(TrackerCounterTest, ACountIsDrawnIntoTheLabelAndSwellsTheNode)
{
    auto sprites = m_renderer->addRenderableOf(new OM3DSpriteRenderer(m_renderer));
    auto tracker = sprites->createParticle<VELTrackerNodeEntity>();
    tracker->setLabelTexture(m_cell);

    tracker->setCount(0);
    ASSERT_TRUE(m_cell->pixels);
    const uint64_t one = inked();
    EXPECT_GT(one, 0u) << "\"1\" is drawn for a count of 0";

    tracker->setCount(888);
    EXPECT_GT(inked(), one) << "three wide digits ink more than a 1";
    // target = 888 x 0.001 + 1; the size runs 1.5, 2, 1.5 x target.
    const float target = 1.888f;
    step(0);
    EXPECT_NEAR(tracker->getSize(), 1.5f * target, 0.01f);
    // Eased progress x^2: p = 0.5 at 100 x sqrt(2) ms.
    step(141);
    EXPECT_NEAR(tracker->getSize(), 2.0f * target, 0.01f);
    step(100);
    EXPECT_NEAR(tracker->getSize(), 1.5f * target, 0.01f);

    // The same count again neither redraws nor swells.
    m_cell->pixels.reset();
    tracker->setCount(888);
    EXPECT_FALSE(m_cell->pixels);
}

} // namespace
} // namespace render3dtest
