// The tracker graph's composition shaders run by a real render layer on
// Mesa's llvmpipe: the dimming pass scales the layer by its opacity, and
// each blur pass spreads it along its own axis only.
#include "gui/render3d/tests/SceneTestContext.h"

#include "gui/render3d/OM3DQuadEntity.h"
#include "gui/render3d/OM3DRenderLayer.h"
#include "gui/render3d/OM3DRenderPass.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/views/resources/ViewResources.h"

#include <string>
#include <vector>

namespace render3dtest {
namespace {

class TrackerPassesTest : public SceneTestContext {
protected:
    // A white square of 40 pixels at (64, 64) in a layer composited by the
    // named passes: the dim pass at `opacity`, the blurs `blur` texels wide.
    void drawLayer(const std::vector<std::string>& shaders, float opacity, float blur)
    {
        initViewResources();
        m_renderer->setClearColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        auto layer = m_renderer->addRenderableOf(new OM3DRenderLayer(m_renderer));
        for (const std::string& shader : shaders) {
            layer->addPass(new OM3DRenderPass(
                "shaders/basic.vert", shader, [opacity, blur](OM3DRenderLayer& target, OM3DRenderPass& pass) {
                    const OM3DProgramLocations& at = pass.getProgram()->locations;
                    if (at.u_opacity >= 0)
                        glUniform1f(at.u_opacity, opacity);
                    if (at.u_resolution >= 0)
                        glUniform2f(at.u_resolution, blur / static_cast<float>(target.getSize()[0]),
                                    blur / static_cast<float>(target.getSize()[1]));
                }));
        }
        auto square = layer->addChildOf(new OM3DQuadEntity(m_renderer));
        square->setBackgroundColor(glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
        place(square->transform, 64.0f, 64.0f, 40.0f);
        m_renderer->draw();
        EXPECT_EQ(m_renderer->getErrorState(), 0);
    }
};

TEST_F(TrackerPassesTest, TheDimPassScalesTheLayerByItsOpacity)
{
    for (const float opacity : {1.0f, 0.5f, 0.0f}) {
        SCOPED_TRACE(opacity);
        const int level = static_cast<int>(255.0f * opacity + 0.5f);
        drawLayer({"shaders/pass-dim.frag"}, opacity, 0.0f);
        EXPECT_PIXEL_NEAR(64, 64, (Rgba{level, level, level, 255}));
        EXPECT_PIXEL_NEAR(10, 10, (Rgba{0, 0, 0, 255}));
        m_renderer->releaseAll();
        m_renderer->resize(kSize, kSize);
        m_renderer->getCamera().setOrthographic();
    }
}

TEST_F(TrackerPassesTest, EachBlurPassSpreadsAlongItsOwnAxis)
{
    // The square spans 44..83: one texel past its right edge and past its
    // top edge.
    struct Case {
        const char* shader;
        bool spreadsRight;
        bool spreadsUp;
    };
    for (const Case& c : {Case{"shaders/gblur-horizontal.frag", true, false},
                          Case{"shaders/gblur-vertical.frag", false, true}}) {
        SCOPED_TRACE(c.shader);
        // The dim pass first at full opacity, as the graph's layer has it.
        drawLayer({"shaders/pass-dim.frag", c.shader}, 1.0f, 2.0f);
        EXPECT_EQ(pixel(85, 64)[0] > 0, c.spreadsRight) << show(pixel(85, 64));
        EXPECT_EQ(pixel(64, 85)[0] > 0, c.spreadsUp) << show(pixel(64, 85));
        // Inside, far from the edges, the square keeps its brightness; the
        // edge itself softens.
        EXPECT_PIXEL_NEAR(64, 64, (Rgba{255, 255, 255, 255}));
        EXPECT_LT(pixel(c.spreadsRight ? 83 : 64, c.spreadsUp ? 83 : 64)[0], 250);
        m_renderer->releaseAll();
        m_renderer->resize(kSize, kSize);
        m_renderer->getCamera().setOrthographic();
    }
}

} // namespace
} // namespace render3dtest
