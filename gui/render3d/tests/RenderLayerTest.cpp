// Render layers drawn by the real renderer on llvmpipe: children drawn off
// screen and composited through a chain of passes that ping-pong between the
// layer's two framebuffers, a disabled layer drawing straight, and sizes.
#include "gui/render3d/tests/SceneTestContext.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DQuadEntity.h"
#include "gui/render3d/OM3DRenderLayer.h"
#include "gui/render3d/OM3DRenderPass.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OMGL.h"

#include <vector>

namespace render3dtest {
namespace {

class RenderLayerTest : public SceneTestContext {
protected:
    // A layer over the whole viewport with a red square at (32, 32) inside
    // and `passes` halving passes, each recording the framebuffer it writes.
    std::shared_ptr<OM3DRenderLayer> makeLayer(int passes)
    {
        m_renderer->setClearColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        auto layer = m_renderer->addRenderableOf(new OM3DRenderLayer(m_renderer));
        for (int i = 0; i < passes; ++i) {
            layer->addPass(new OM3DRenderPass(
                "shaders/basic.vert", "shadertest/halve.frag", [this](OM3DRenderLayer&, OM3DRenderPass& pass) {
                    m_writes.push_back(static_cast<uint32_t>(OMGL::getInteger(GL_FRAMEBUFFER_BINDING)));
                    glUniform1f(pass.getProgram()->locations.u_opacity, 0.5f);
                }));
        }
        auto square = layer->addChildOf(new OM3DQuadEntity(m_renderer));
        square->setBackgroundColor(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
        place(square->transform, 32.0f, 32.0f, 20.0f);
        return layer;
    }

    std::vector<uint32_t> m_writes;
};

TEST_F(RenderLayerTest, PassesPingPongBetweenTheTwoFramebuffersAndTheLastWritesTheTarget)
{
    struct Case {
        int passes;
        int red; // the square after 0.5 per pass
    };
    // No pass: the children stay off screen and nothing reaches the target.
    for (const Case& c : {Case{0, 0}, Case{1, 128}, Case{2, 64}, Case{3, 32}}) {
        SCOPED_TRACE("passes " + std::to_string(c.passes));
        m_writes.clear();
        auto layer = makeLayer(c.passes);
        m_renderer->draw();

        EXPECT_PIXEL_NEAR(32, 32, (Rgba{c.red, 0, 0, 255}));
        EXPECT_PIXEL_NEAR(100, 100, (Rgba{0, 0, 0, 255}));
        // Writes B, A, ..., then the target; so the reads go A, B, A.
        std::vector<uint32_t> expected;
        for (int i = 0; i + 1 < c.passes; ++i)
            expected.push_back(i % 2 == 0 ? layer->framebufferB() : layer->framebufferA());
        if (c.passes > 0)
            expected.push_back(framebufferId());
        EXPECT_EQ(m_writes, expected);
        EXPECT_EQ(layer->framebufferB() != 0, c.passes >= 2);
        // The viewport is the target's again.
        EXPECT_EQ(m_renderer->getCamera().getViewportSize(), (OM3DCamera::ViewportSize{{kSize, kSize}}));
        EXPECT_EQ(OMGL::getInteger(GL_FRAMEBUFFER_BINDING), static_cast<int>(framebufferId()));
        layer.reset();
        m_renderer = std::make_shared<OM3DRenderer>();
        m_renderer->resize(kSize, kSize);
        m_renderer->getCamera().setOrthographic();
    }
}

TEST_F(RenderLayerTest, ADisabledLayerDrawsItsChildrenStraightAndRunsNoPass)
{
    auto layer = makeLayer(2);
    layer->setEnabled(false);
    m_renderer->draw();
    EXPECT_PIXEL_NEAR(32, 32, (Rgba{255, 0, 0, 255}));
    EXPECT_TRUE(m_writes.empty());

    layer->setEnabled(true);
    m_renderer->draw();
    EXPECT_PIXEL_NEAR(32, 32, (Rgba{64, 0, 0, 255}));
}

TEST_F(RenderLayerTest, ResizeMakesEachSideEvenAndReallocatesTheAttachments)
{
    auto layer = makeLayer(2);
    m_renderer->draw();
    layer->resize(801, 600);
    EXPECT_EQ(layer->getSize(), (OM3DRenderLayer::Size{{800, 600}}));
    for (const uint32_t texture : {layer->getTexture(0), layer->textureB()}) {
        GLint width = 0;
        GLint height = 0;
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(width, 800);
        EXPECT_EQ(height, 600);
    }
}

} // namespace
} // namespace render3dtest
