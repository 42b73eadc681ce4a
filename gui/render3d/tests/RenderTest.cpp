// Scenes drawn by the real renderer on llvmpipe and read back pixel by pixel:
// blending, the tree walk, shared programs and GL error reports.
#include "gui/render3d/tests/EngineLogRecorder.h"
#include "gui/render3d/tests/SceneTestContext.h"

#include "gui/render3d/tests/FakeClock.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DQuadEntity.h"
#include "gui/render3d/OM3DShader.h"
#include "gui/render3d/OM3DShaderProgram.h"
#include "gui/render3d/OM3DTextEntity.h"
#include "gui/render3d/OM3DUIText.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/OMGL.h"

#include <algorithm>

namespace render3dtest {
namespace {

using RenderTest = SceneTestContext;

// The clear colour (0.2, 0.4, 0.6, 1) used below, in bytes: 0.2 x 255 = 51, 0.4 x 255 = 102, 0.6 x
// 255 = 153.
const Rgba kClear{51, 102, 153, 255};

// The quad's colour is given with straight alpha and must reach the blend multiplied by it. Over
// the clear colour that makes red 127.5 + 25.5 = 153, green 0 + 51 = 51, blue 0 + 76.5, rounded to
// 77, and alpha 0.5 + 0.5 = 1. Unmultiplied, red would saturate at 255.
TEST_F(RenderTest, AQuadBlendsItsPremultipliedColourOverTheClearColour)
{
    m_renderer->setClearColor(glm::vec4(0.2f, 0.4f, 0.6f, 1.0f));
    auto quad = m_renderer->addRenderableOf(new OM3DQuadEntity(m_renderer));
    quad->setBackgroundColor(glm::vec4(1.0f, 0.0f, 0.0f, 0.5f));
    place(quad->transform, 32.0f, 32.0f, 20.0f);

    EXPECT_TRUE(m_renderer->draw());

    // src (0.5, 0, 0, 0.5) + dst x (1 - 0.5)
    EXPECT_PIXEL_NEAR(32, 32, (Rgba{153, 51, 77, 255}));
    // The square reaches 10 pixels either side of (32, 32), so this pixel shows the bare clear
    // colour.
    EXPECT_PIXEL_NEAR(80, 80, kClear);
    // The counter is a static member shared by all renderers, so an exact 1 also needs counts of
    // earlier tests not to leak into this frame.
    EXPECT_EQ(OM3DRenderer::drawCallCount, 1);
}

// Replaces the node's whole local matrix with a shift along x, in units of the parent's scale.
// Unlike place() it marks only the node itself dirty, which is enough for the childless nodes it
// is used on. The shift in z is 0, so the node keeps its parent's depth.
void offset(OM3DTransformNode& node, float dx)
{
    node.localMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(dx, 0.0f, 0.0f));
    node.dirty = true;
}

// A quad that counts what the tree walk calls on it.
class CountingQuad : public OM3DQuadEntity {
public:
    using OM3DQuadEntity::OM3DQuadEntity;
    // Counts the call and then forwards it, so the quad still renders and pixels and counters can
    // be checked together.
    void draw(OM3DCamera& camera) override
    {
        ++draws;
        OM3DQuadEntity::draw(camera);
    }
    // Counts without calling the base class.
    void drawAfterChildren(OM3DCamera&) override { ++afterChildren; }
    int draws = 0;
    int afterChildren = 0;
};

// Two parent and child pairs go through one frame, and the call counters tell "not visited" apart
// from "visited but drew nothing", which look the same in the pixels. The hidden pair must not be
// visited at all; the pair whose parent has no program must be walked to the end.
TEST_F(RenderTest, HiddenNodesSkipTheirSubtreeAndNodesWithoutAProgramOnlyThemselves)
{
    m_renderer->setClearColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    // Hidden: neither it nor its child shows.
    auto hidden = m_renderer->addRenderableOf(new CountingQuad(m_renderer));
    // Both quads of this pair are red on black, so either one slipping through would show at its
    // checked pixel.
    hidden->setBackgroundColor(glm::vec4(1, 0, 0, 1));
    place(hidden->transform, 20, 20, 16);
    auto hiddenChild = hidden->addChildOf(new CountingQuad(m_renderer));
    hiddenChild->setBackgroundColor(glm::vec4(1, 0, 0, 1));
    // A child's node lies under its parent's: offsets count in the parent's
    // scale (16 pixels here).
    offset(hiddenChild->transform, 2.5f);
    // Only the parent is hidden. The child's own flag is left alone, so its absence can only come
    // from the walk skipping the subtree. Its centre would be at x = 20 + 2.5 x 16 = 60, the
    // second pixel read below.
    hidden->setHidden(true);

    // No program (a vertex shader alone): it draws nothing, its child draws.
    auto bare = m_renderer->addRenderableOf(new CountingQuad(m_renderer));
    // Has to happen before the first draw, which is when the entity looks for its program.
    bare->fragmentShaderName.clear();
    bare->setBackgroundColor(glm::vec4(1, 1, 1, 1));
    place(bare->transform, 20, 90, 16);
    auto drawnChild = bare->addChildOf(new CountingQuad(m_renderer));
    drawnChild->setBackgroundColor(glm::vec4(0, 1, 0, 1));
    // 3.75 x 16 = 60 pixels right of the parent, so the child is centred at (80, 90).
    offset(drawnChild->transform, 3.75f);

    m_renderer->draw();
    // None of the four counters can go below zero, so a zero sum means each of them is zero.
    EXPECT_EQ(hidden->draws + hidden->afterChildren + hiddenChild->draws + hiddenChild->afterChildren, 0);
    EXPECT_PIXEL_NEAR(20, 20, (Rgba{0, 0, 0, 255}));
    EXPECT_PIXEL_NEAR(60, 20, (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(bare->getProgram(), nullptr);
    // The walk does call draw() on the node without a program; it is the node that then issues
    // nothing, which is why the draw call count below is 1 and not 2.
    EXPECT_EQ(bare->draws, 1);
    EXPECT_PIXEL_NEAR(20, 90, (Rgba{0, 0, 0, 255}));
    EXPECT_PIXEL_NEAR(80, 90, (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(drawnChild->afterChildren, 1);
    EXPECT_EQ(OM3DRenderer::drawCallCount, 1);
}

// Follows one program through its life: the first entity creates it, the second finds it in the
// renderer's cache and adds a user, and the GL object and the cache entry go only with the last
// user.
TEST_F(RenderTest, EntitiesOfOneShaderPairShareOneProgram)
{
    EngineLogRecorder log;
    auto first = m_renderer->addRenderableOf(new OM3DQuadEntity(m_renderer));
    auto second = m_renderer->addRenderableOf(new OM3DQuadEntity(m_renderer));
    m_renderer->draw();
    OM3DShaderProgram* program = first->getProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(second->getProgram(), program);
    EXPECT_EQ(program->getUsers(), 2);
    // Exactly one reuse is logged, by whichever entity comes second; the one that builds the
    // program must not log it.
    EXPECT_EQ(log.count("Reusing program, f:shaders/basic.frag, v:shaders/basic.vert", "OM3DShaderProgram"), 1u)
        << log.text();
    const uint64_t key = OM3DShaderProgram::cacheKeyOf("shaders/basic.vert", "shaders/basic.frag");
    EXPECT_EQ(m_renderer->programCache().at(key), program);
    // The GL name is copied while the program still has users, because the checks after the last
    // release must not go through the program pointer.
    const GLuint id = program->getProgramId();
    EXPECT_TRUE(glIsProgram(id));

    first->releaseResources();
    EXPECT_EQ(program->getUsers(), 1);
    EXPECT_TRUE(glIsProgram(id));
    second->releaseResources();
    // A deleted program that is still current goes once it is not.
    glUseProgram(0);
    EXPECT_FALSE(glIsProgram(id));
    EXPECT_EQ(m_renderer->programCache().count(key), 0u);
    // The shaders are held on behalf of the program, so they leave their own cache together with
    // it.
    EXPECT_TRUE(m_renderer->shaderCache().empty());
}

// A quad whose 2D texture is bound as a cube map: GL refuses the bind.
class MisboundQuad : public OM3DQuadEntity {
public:
    // Chooses a fragment shader that samples a texture. The name must be set before init.
    explicit MisboundQuad(std::weak_ptr<OM3DRenderer> renderer) : OM3DQuadEntity(std::move(renderer))
    {
        fragmentShaderName = "shadertest/textured.frag";
    }
    // The base init runs first, so that the texture and target set here are the ones in place when
    // the quad is drawn. A GL texture belongs to the target it was first bound to, and binding it
    // to another one raises GL_INVALID_OPERATION.
    bool init() override
    {
        const bool result = OM3DQuadEntity::init();
        m_textures[0] = OM3DUtils::createTexture();
        m_textureTarget = GL_TEXTURE_CUBE_MAP;
        return result;
    }
};

// 0x502 is GL_INVALID_OPERATION. The faulty quad is added first, so the blue one is drawn after
// the error and proves that the frame was not abandoned.
TEST_F(RenderTest, AGlErrorIsLoggedAndDrawingGoesOn)
{
    EngineLogRecorder log;
    m_renderer->setClearColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    auto misbound = m_renderer->addRenderableOf(new MisboundQuad(m_renderer));
    place(misbound->transform, 20, 20, 16);
    auto quad = m_renderer->addRenderableOf(new OM3DQuadEntity(m_renderer));
    quad->setBackgroundColor(glm::vec4(0, 0, 1, 1));
    place(quad->transform, 80, 80, 16);
    m_renderer->draw();
    const auto record = log.find("bindTexture glGetError:0x502");
    EXPECT_EQ(record.message, "bindTexture glGetError:0x502") << log.text();
    // A refused texture bind is only a warning, whereas the bufferData error checked further down
    // is logged as fatal: the level depends on the operation named.
    EXPECT_EQ(record.level, OM3DLogLevelWarning);
    EXPECT_EQ(record.tag, "OMGL");
    EXPECT_PIXEL_NEAR(80, 80, (Rgba{0, 0, 255, 255}));
    // Both quads count, since the one with the refused bind still issues its draw call.
    EXPECT_EQ(OM3DRenderer::drawCallCount, 2);
}

// A quad whose GL buffers a test can see.
class BufferedQuad : public OM3DQuadEntity {
public:
    using OM3DQuadEntity::OM3DQuadEntity;
    uint32_t positionBuffer() const { return m_positionBuffer; }
};

// Initializing or compiling a second time must not leave the GL object of the first time behind.
// It is checked once for a quad's position buffer and once for a shader that fails to compile.
TEST_F(RenderTest, InitAgainReplacesTheGlObjectsOfTheFirst)
{
    auto group = m_renderer->addRenderableOf(new OM3DQuadEntity(m_renderer));
    auto quad = group->addChildOf(new BufferedQuad(m_renderer));
    m_renderer->draw();
    const GLuint first = quad->positionBuffer();
    ASSERT_TRUE(glIsBuffer(first));
    // Attached again, the quad initializes (and uploads) again.
    group->insertChild(quad);
    m_renderer->draw();
    EXPECT_TRUE(glIsBuffer(quad->positionBuffer()));
    // GL may hand out a freed name again, so the old name being alive is not a leak by itself. It
    // is one only if the name is alive and differs from the buffer now in use.
    EXPECT_FALSE(glIsBuffer(first) && first != quad->positionBuffer());

    // A shader that does not compile, asked for again, keeps one GL shader.
    EngineLogRecorder log;
    OM3DShader* broken = OM3DUtils::loadShader(m_renderer, GL_FRAGMENT_SHADER, "shadertest/broken.frag");
    const GLuint firstShader = broken->getShaderId();
    EXPECT_FALSE(broken->isCompiled());
    EXPECT_EQ(log.count("Failed to compile shader shadertest/broken.frag", "OM3DUtils"), 1u) << log.text();
    // Compiling again fails again, but it swaps the GL shader: a new name is in place and the old
    // one is gone.
    EXPECT_FALSE(broken->compile());
    EXPECT_NE(broken->getShaderId(), firstShader);
    EXPECT_FALSE(glIsShader(firstShader));
    broken->release();
}

// 0x1234 is neither a buffer target nor a query GL accepts, so each use of it raises
// GL_INVALID_ENUM, 0x500. An error raised by a plain GL call stays pending until checkError logs
// it, while the getInteger and getString wrappers have to clear the error of a refused query
// themselves.
TEST_F(RenderTest, GlErrorsAreReportedByKindAndRefusedQueriesLeaveNone)
{
    EngineLogRecorder log;
    glBindBuffer(0x1234, 0);
    OMGL::checkError("bufferData");
    const auto record = log.find("bufferData glGetError:0x500");
    EXPECT_EQ(record.message, "bufferData glGetError:0x500") << log.text();
    EXPECT_EQ(record.level, OM3DLogLevelFatal);
    EXPECT_EQ(record.tag, "OMGL");

    EXPECT_EQ(OMGL::getInteger(0x1234), 0);
    // glGetError also clears what it returns, so the calls after each of these checks start with
    // no error pending.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_GT(OMGL::getInteger(GL_MAX_TEXTURE_SIZE), 0);
    EXPECT_FALSE(OMGL::getString(GL_VERSION).empty());
    EXPECT_EQ(OMGL::getString(0x1234), "");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const auto names = OMGL::createTextures(3);
    EXPECT_EQ(names.size(), 3u);
    // 0 is never a generated texture name, so a 0 here would mean a slot that was not filled.
    EXPECT_EQ(std::count(names.begin(), names.end(), 0u), 0);
    glDeleteTextures(3, names.data());
    OMGL::checkError("createTextures");
    // The one record is the bufferData error from the top; neither the refused queries nor the
    // last checkError may add another.
    EXPECT_EQ(log.count("glGetError"), 1u) << log.text();
}

// Each side is clamped on its own and then made even by rounding down: 10 rises to the minimum of
// 64, 101 becomes 100, and 7 above the limit falls back to the limit. 63 gives 64 and not 62,
// because the minimum applies as well.
TEST_F(RenderTest, ResizeClampsToEvenSizesWithinTheViewportLimits)
{
    GLint limits[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, limits);
    const struct {
        int width;
        int height;
        uint32_t expectedWidth;
        uint32_t expectedHeight;
    } cases[] = {
        {10, 5000, 64, 5000},
        {101, 101, 100, 100},
        {limits[0] + 7, 63, static_cast<uint32_t>(limits[0] - limits[0] % 2), 64},
    };
    OM3DCamera& camera = m_renderer->getCamera();
    for (const auto& row : cases) {
        m_renderer->resize(row.width, row.height);
        EXPECT_EQ(camera.getViewportSize(), (OM3DCamera::ViewportSize{{row.expectedWidth, row.expectedHeight}}))
            << row.width << "x" << row.height;
    }
    // The same clamped size again leaves the camera alone.
    m_renderer->resize(101, 101);
    // The projection is captured at 100 x 100. Asking for 100 x 101 clamps to the same pair, so
    // resize must leave the matrix exactly as it is.
    camera.setOrthographic();
    const glm::mat4 projection = camera.getProjectionMatrix();
    m_renderer->resize(100, 101);
    EXPECT_EQ(camera.getProjectionMatrix(), projection);
}

// With no time passing, a rate computed from the update and draw times would divide by zero; the
// text must show 0 instead.
TEST_F(RenderTest, TheFrameRateTextShowsZeroForFramesTooQuickToMeasure)
{
    // A clock that never moves: every update and draw takes 0 microseconds.
    FakeClock clock(5000000);
    EngineLogRecorder log;
    auto quad = m_renderer->addRenderableOf(new OM3DQuadEntity(m_renderer));
    place(quad->transform, 64, 64, 8);
    m_renderer->enableFPSOverlay(true);
    // The line is not written for every frame; 30 frames are enough for it to appear.
    for (int frame = 0; frame < 30; ++frame) {
        m_renderer->update(0, 0.0f);
        m_renderer->draw();
    }
    const auto line = log.find("potential fps:");
    ASSERT_EQ(line.tag, "OM3DRenderer") << log.text();
    // One renderable and one draw are the quad alone: the enabled overlay does not count itself.
    // The leading space makes sure that another field comes before this part.
    EXPECT_NE(line.message.find(" potential fps:0 update:0ms draw:0ms renderables:1 particles:0 draws:1"),
              std::string::npos)
        << line.message;
    // rfind at position 0 matches only at the start, so the message has to begin with the plain
    // fps field.
    EXPECT_EQ(line.message.rfind("fps:", 0), 0u) << line.message;
}

// The overlay needs a camera in pixel units for its own drawing. The test gives the scene a
// perspective camera with an unusual position and target, and expects each of them back after the
// frame, with depth testing on.
TEST_F(RenderTest, TheOverlayDrawsInPixelsAndGivesTheCameraBack)
{
    m_renderer->setClearColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    OM3DCamera& camera = m_renderer->getCamera();
    camera.setPerspective();
    camera.setPosition(glm::vec3(1, 2, 3));
    camera.setTarget(glm::vec3(4, 5, -6));
    const glm::mat4 perspective = camera.getProjectionMatrix();

    auto overlay = m_renderer->addRenderableOf(new OM3DUIText(m_renderer));
    // The text entity is there only after this first draw, so it is fetched and set up between the
    // two draws.
    m_renderer->draw();
    auto& text = overlay->getTextEntity();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->fontSize, 32.0f);
    text->alignment = 2;
    text->setTextColor(glm::vec4(1, 1, 1, 1));
    text->setText("MM");
    // Column 3 of a glm matrix is its translation. Writing it directly tells nobody, so the node
    // and its children must be marked dirty by hand, or the text entity could keep its old place.
    overlay->transform.localMatrix[3] = glm::vec4(10, 64, 0, 1);
    overlay->transform.dirty = true;
    overlay->transform.markChildrenDirty();
    m_renderer->draw();

    EXPECT_EQ(camera.getPosition(), glm::vec3(1, 2, 3));
    EXPECT_EQ(camera.getTarget(), glm::vec3(4, 5, -6));
    EXPECT_TRUE(camera.isPerspective());
    EXPECT_EQ(camera.getProjectionMatrix(), perspective);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    // The glyphs lie right of x = 10 around y = 64, in white.
    int brightest = 0;
    // Which pixels a glyph covers is not known in advance, so the row is scanned across the text's
    // width and only the brightest red value counts.
    for (int x = 10; x < 10 + static_cast<int>(text->bounds[2]); ++x)
        brightest = std::max(brightest, pixel(x, 64)[0]);
    EXPECT_GT(brightest, 200);
    EXPECT_EQ(pixel(5, 64)[0], 0);

    // An orthographic camera comes back perspective.
    camera.setOrthographic();
    // The overlay hands the camera back in perspective whatever it was before, so a caller that
    // wants an orthographic one has to set it again after drawing.
    m_renderer->draw();
    EXPECT_TRUE(camera.isPerspective());
}

} // namespace
} // namespace render3dtest
