// Lines laid out by their endless animation in the renderer's update.
#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DLineEntity.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DSpriteRenderer.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace render3dtest {
namespace {

bool finite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

class LineEntityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_renderer->getCamera().setPosition(glm::vec3(0.0f, 0.0f, 100.0f));
        m_line = m_sprites->createParticle<OM3DLineEntity>();
        m_line->setFrom(&m_from);
        m_line->setTo(&m_to);
    }

    // Moves both ends, marks them dirty so the new matrices are taken up, and runs one renderer
    // update, which lays the line out. `local()` is current only after that update, so camera
    // changes have to come before this call.
    void placeEnds(const glm::vec3& from, const glm::vec3& to)
    {
        for (auto [node, at] : {std::make_pair(&m_from, from), std::make_pair(&m_to, to)}) {
            node->localMatrix = glm::translate(glm::mat4(1.0f), at);
            node->dirty = true;
        }
        m_renderer->update(0, 0.016f);
    }

    // Column 0 is the line's direction scaled by its length, column 1 its thickness and column 3
    // its middle.
    const glm::mat4& local() const { return m_line->transform.localMatrix; }

    std::shared_ptr<OM3DRenderer> m_renderer = std::make_shared<OM3DRenderer>();
    std::shared_ptr<OM3DSpriteRenderer> m_sprites = std::make_shared<OM3DSpriteRenderer>(m_renderer);
    OM3DTransformNode m_from{true};
    OM3DTransformNode m_to{true};
    std::shared_ptr<OM3DLineEntity> m_line;
};

TEST_F(LineEntityTest, ALineSpansItsEndsAtItsMiddle)
{
    placeEnds({-3, 0, 0}, {3, 0, 0});
    ASSERT_TRUE(finite(local()));
    // The quad's X runs along the line, its length long.
    EXPECT_NEAR(std::fabs(local()[0].x), 6.0f, 0.05f);
    EXPECT_NEAR(local()[0].y, 0.0f, 1e-4f);
    EXPECT_EQ(glm::vec3(local()[3]), glm::vec3(0.0f));
    // 100 from the camera: thickness 1 x width 0.05 x 5.
    EXPECT_NEAR(glm::length(glm::vec3(local()[1])), 0.25f, 0.01f);
    EXPECT_TRUE(m_renderer->isAnimating());
}

TEST_F(LineEntityTest, AVerticalLineHasAFiniteMatrix)
{
    for (const glm::vec3& to : {glm::vec3(0, 2, 0), glm::vec3(0, -2, 0)}) {
        // A line of its own each: one whose length and distance from the
        // camera stay the same is not laid out again.
        m_line = m_sprites->createParticle<OM3DLineEntity>();
        m_line->setFrom(&m_from);
        m_line->setTo(&m_to);
        placeEnds({0, 0, 0}, to);
        ASSERT_TRUE(finite(local())) << to.y;
        // Both directions along Y are tried, and length 2 is expected each time; the middle then
        // lies at y = 1 or y = -1.
        EXPECT_NEAR(std::fabs(local()[0].y), 2.0f, 0.05f) << to.y;
        EXPECT_NEAR(local()[0].x, 0.0f, 1e-4f);
        EXPECT_NEAR(local()[0].z, 0.0f, 1e-4f);
        EXPECT_GT(glm::length(glm::vec3(local()[1])), 0.0f);
        EXPECT_NEAR(local()[3].y, to.y / 2, 1e-5f);
    }
}

TEST_F(LineEntityTest, CoincidingEndsGiveAZeroWideQuad)
{
    placeEnds({1, 1, 1}, {1, 1, 1});
    // Normalising the zero vector between equal ends would give NaN, so finiteness is checked
    // before the width.
    ASSERT_TRUE(finite(local()));
    EXPECT_NEAR(glm::length(glm::vec3(local()[0])), 0.0f, 1e-6f);
}

TEST_F(LineEntityTest, ThicknessFollowsTheCameraDistanceWithinItsBounds)
{
    const struct {
        float cameraZ;
        float thickness;
    } cases[] = {{100.0f, 1.0f}, {5.0f, 0.2f}, {250.0f, 2.5f}, {5000.0f, 5.0f}};
    m_line->setWidth(0.1f);
    for (const auto& row : cases) {
        m_renderer->getCamera().setPosition(glm::vec3(0.0f, 0.0f, row.cameraZ));
        placeEnds({-1, 0, 0}, {1, 0, 0});
        EXPECT_NEAR(glm::length(glm::vec3(local()[1])), row.thickness * 0.1f * 5.0f, 0.02f) << row.cameraZ;
    }
}

TEST_F(LineEntityTest, ADestroyedLineLeavesTheRenderer)
{
    placeEnds({0, 0, 0}, {1, 0, 0});
    m_sprites->removeParticle(m_line);
    // The fixture holds a reference of its own; without this reset the line would outlive its
    // removal from the sprite renderer.
    m_line.reset();
    m_renderer->update(0, 0.016f);
    // The counterpart of the first test, where a living line keeps the renderer animating.
    EXPECT_FALSE(m_renderer->isAnimating());
}

} // namespace
} // namespace render3dtest
