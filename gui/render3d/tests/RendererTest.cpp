// The renderer's frame loop where no GL context is needed: update results,
// failed inits and the error state they latch, picking, and the failure of
// a draw whose text atlas cannot get a texture (no context: no names).
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DRenderable.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DTextEntity.h"
#include "gui/render3d/OMGL.h"

#include <gtest/gtest.h>

#include <cmath>

namespace render3dtest {
namespace {

// A node that counts its calls and settles (clears Changed and Redraw) in init.
class Probe : public OM3DRenderable {
public:
    // Passing false for initResult makes a node whose init always fails.
    explicit Probe(std::weak_ptr<OM3DRenderer> renderer, bool initResult = true)
        : OM3DRenderable(std::move(renderer)), m_initResult(initResult)
    {
    }
    // The flags are cleared even when the result is failure, so a failing probe differs from a
    // good one only in what it returns.
    bool init() override
    {
        ++inits;
        // A flag left set here would make the renderer's update go on asking for frames.
        clearFlag(Changed | Redraw);
        return m_initResult;
    }
    void update(float) override { ++updates; }
    int inits = 0;
    int updates = 0;

private:
    bool m_initResult;
};

// The return value of update says whether a frame is wanted. The first call initializes and
// updates both probes in one go and, as they settle in init, already returns false; the second
// must not initialize them again.
TEST(Renderer, UpdateWantsFramesOnlyWhileSomethingChanges)
{
    auto renderer = std::make_shared<OM3DRenderer>();
    auto probe = renderer->addRenderableOf(new Probe(renderer));
    auto child = probe->addChildOf(new Probe(renderer));
    EXPECT_FALSE(renderer->update(0, 0.016f));
    EXPECT_EQ(probe->inits, 1);
    EXPECT_EQ(child->inits, 1);
    EXPECT_EQ(child->updates, 1);
    EXPECT_FALSE(renderer->update(0, 0.016f));
    EXPECT_EQ(probe->inits, 1);

    // A change on a leaf reaches the top of its tree.
    child->setFlag(OM3DRenderable::Changed);
    EXPECT_TRUE(probe->hasFlag(OM3DRenderable::Changed));
    EXPECT_TRUE(renderer->update(0, 0.016f));
}

// The failing node is added before the good one, so the good one's update count of 0 shows that
// the loop stopped at the failure instead of skipping over it.
TEST(Renderer, AFailedInitInUpdateStopsTheLoopUntilReleaseAll)
{
    EngineLogRecorder log;
    auto renderer = std::make_shared<OM3DRenderer>();
    auto failing = renderer->addRenderableOf(new Probe(renderer, false));
    auto later = renderer->addRenderableOf(new Probe(renderer));
    EXPECT_FALSE(renderer->update(0, 0.016f));
    EXPECT_EQ(renderer->getErrorState(), 2);
    EXPECT_EQ(log.find("Failed to init renderable on update").level, OM3DLogLevelError);
    EXPECT_EQ(later->updates, 0);
    EXPECT_TRUE(failing->hasFlag(OM3DRenderable::NeedsInit));
    // While the error is latched, update and draw both return false without trying again, which is
    // why the failing node's init count stays at 1.
    EXPECT_FALSE(renderer->update(0, 0.016f));
    EXPECT_FALSE(renderer->draw());
    EXPECT_EQ(failing->inits, 1);

    renderer->releaseAll();
    EXPECT_EQ(renderer->getErrorState(), 0);
    EXPECT_TRUE(renderer->getRenderables().empty());
    // The same renderer must be usable again after releaseAll; no new one is needed.
    auto fresh = renderer->addRenderableOf(new Probe(renderer));
    renderer->update(0, 0.016f);
    EXPECT_EQ(fresh->updates, 1);
}

// The scene initializes without GL, and only the upload of the text atlas needs a texture name.
// The failure therefore comes late in the first draw and latches state 3, not the 2 of a failed
// init.
TEST(Renderer, ADrawWhoseTextAtlasGetsNoTextureLatchesItsError)
{
    EngineLogRecorder log;
    auto renderer = std::make_shared<OM3DRenderer>();
    auto probe = renderer->addRenderableOf(new Probe(renderer));
    // The first draw initializes (and updates) the scene before drawing.
    EXPECT_FALSE(renderer->draw());
    EXPECT_TRUE(renderer->isInitialized());
    EXPECT_TRUE(renderer->getTextAtlas());
    EXPECT_EQ(probe->updates, 1);
    EXPECT_EQ(renderer->getErrorState(), 3);
    EXPECT_EQ(log.find("Failed to upload text atlas").level, OM3DLogLevelFatal);
    EXPECT_EQ(log.count("Failed to create texture for atlas"), 1u);
    EXPECT_FALSE(renderer->update(0, 0.016f));
    EXPECT_FALSE(renderer->draw());
    // Still 1 from the first draw: neither of the two refused calls reached the scene.
    EXPECT_EQ(probe->updates, 1);

    renderer->releaseAll();
    EXPECT_EQ(renderer->getErrorState(), 0);
    EXPECT_FALSE(renderer->isInitialized());
    EXPECT_FALSE(renderer->getTextAtlas());
}

// Laying out text needs the atlas, so an early setText is logged and dropped. The string is not
// kept for later: text stays empty and the caller has to set it again.
TEST(Renderer, TextBeforeTheTextAtlasExistsChangesNothing)
{
    EngineLogRecorder log;
    auto renderer = std::make_shared<OM3DRenderer>();
    auto text = renderer->addRenderableOf(new OM3DTextEntity(renderer));
    text->setText("abc");
    EXPECT_TRUE(text->particles.empty());
    EXPECT_EQ(text->text, "");
    EXPECT_EQ(log.count("setText before the renderer's text atlas exists"), 1u) << log.text();
}

// The camera looks from z = 10 at the origin, so the ray through the middle pixel (400, 300)
// passes through the disc's centre. The ray through x = 700 meets the disc's plane off to the
// side, beyond a radius of 0.5 but within 10.
TEST(Renderer, HitTestPicksADiscFacingTheCamera)
{
    auto renderer = std::make_shared<OM3DRenderer>();
    OM3DCamera& camera = renderer->getCamera();
    camera.setViewportSize(800, 600);
    camera.setPosition(glm::vec3(0.0f, 0.0f, 10.0f));
    camera.setTarget(glm::vec3(0.0f));
    camera.updateViewMatrix();
    EXPECT_TRUE(renderer->hitTest(400, 300, glm::vec3(0.0f), 0.5f));
    EXPECT_FALSE(renderer->hitTest(700, 300, glm::vec3(0.0f), 0.5f));
    EXPECT_TRUE(renderer->hitTest(700, 300, glm::vec3(0.0f), 10.0f));

    // A ray whose normalized z is +0.5 leaves the plane behind.
    camera.setPosition(glm::vec3(0.0f));
    // The direction (0, sqrt(3), 1) has length 2, which normalizes to (0, 0.866, 0.5). The huge
    // radius below rules out a miss by distance, so only the direction can make the test fail.
    camera.setTarget(glm::vec3(0.0f, std::sqrt(3.0f), 1.0f));
    camera.updateViewMatrix();
    EXPECT_FALSE(renderer->hitTest(400, 300, glm::vec3(0.0f, 0.0f, 5.0f), 1e9f));
}

TEST(Renderer, GlWrappersWithoutAContextGiveNothing)
{
    EXPECT_EQ(OMGL::createTexture(), 0u);
    EXPECT_EQ(OMGL::getInteger(0x0D33), 0); // GL_MAX_TEXTURE_SIZE
    EXPECT_EQ(OMGL::getString(0x1F02), ""); // GL_VERSION
}

// The stack is plain bookkeeping, so made-up ids do without a context. A pop returns the id it
// removes and makes the one below current: after 7 and 9 it gives 9 and leaves 7. A pop on an
// empty stack gives 0 and logs.
TEST(Renderer, FramebufferStackAndOwnership)
{
    EngineLogRecorder log;
    auto renderer = std::make_shared<OM3DRenderer>();
    EXPECT_EQ(renderer->popFramebuffer(), 0u);
    EXPECT_EQ(log.count("popFramebuffer without a pushed framebuffer"), 1u);
    renderer->pushFramebuffer(7);
    renderer->pushFramebuffer(9);
    EXPECT_EQ(renderer->getCurrentFramebuffer(), 9);
    EXPECT_EQ(renderer->popFramebuffer(), 9u);
    EXPECT_EQ(renderer->getCurrentFramebuffer(), 7);

    // No shared_ptr owns this renderer, so it cannot make the weak_ptr that its renderables are
    // constructed with; both calls must throw instead of going on.
    OM3DRenderer unowned;
    EXPECT_THROW(unowned.init(), std::bad_weak_ptr);
    EXPECT_THROW(unowned.enableFPSOverlay(true), std::bad_weak_ptr);
}

} // namespace
} // namespace render3dtest
