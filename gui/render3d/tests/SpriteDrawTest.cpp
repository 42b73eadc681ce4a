// Sprites drawn in batches and read back where each one belongs.
#include "gui/render3d/tests/EngineLogRecorder.h"
#include "gui/render3d/tests/SceneTestContext.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"

#include <vector>

namespace render3dtest {
namespace {

using SpriteDrawTest = SceneTestContext;

// Particle i of a grid of 5 x 5 cells of 24 pixels, filled with a colour of
// its own.
Rgba gridColour(int i)
{
    // The column goes into red and the row into green, so a sprite drawn in the wrong cell reads
    // back with the wrong colour. Particle 7 stands in column 2, row 1 and gets {100, 60, 128,
    // 255}. The largest value is 180, which fits a byte.
    return {40 * (i % 5) + 20, 40 * (i / 5) + 20, 128, 255};
}

void placeInGrid(OM3DParticle& particle, int i, float size = 16.0f)
{
    // The scale is applied before the translation, so size does not shift the cell centre.
    // Particle 7 lands at (60, 36).
    particle.transform.localMatrix = glm::scale(
        glm::translate(glm::mat4(1.0f), glm::vec3(12.0f + 24.0f * static_cast<float>(i % 5),
                                                  12.0f + 24.0f * static_cast<float>(i / 5), -10.0f)),
        glm::vec3(size, size, 1.0f));
    // Writing localMatrix is a plain assignment, so the flag must be raised with it for the next
    // draw to work the world matrix out again.
    particle.transform.dirty = true;
}

// Puts count coloured particles into a sprite renderer added to the given renderer. Numbers past
// 24 wrap round to cells already used, so a test that only counts draw calls can ask for 48 or 49.
class GridSprites {
public:
    GridSprites(const std::shared_ptr<OM3DRenderer>& renderer, int count)
        : sprites(renderer->addRenderableOf(new OM3DSpriteRenderer(renderer)))
    {
        for (int i = 0; i < count; ++i) {
            // The particle must exist before its colour is written, because creating it is what
            // adds its slot to the arrays. The sprites start empty and nothing is removed, so
            // particle i holds slot i.
            auto particle = sprites->createParticle();
            placeInGrid(*particle, i % 25);
            const Rgba c = gridColour(i % 25);
            sprites->backgroundColors[static_cast<size_t>(i)] =
                glm::vec4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f);
            particles.push_back(particle);
        }
    }
    std::shared_ptr<OM3DSpriteRenderer> sprites;
    std::vector<std::shared_ptr<OM3DParticle>> particles;
};

TEST_F(SpriteDrawTest, TwentyFiveParticlesTakeTwoDrawCalls)
{
    m_renderer->setClearColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    GridSprites grid(m_renderer, 25);
    m_renderer->draw();
    // A batch holds 24 particles, so 25 need one full batch and one of a single particle.
    EXPECT_EQ(OM3DRenderer::drawCallCount, 2);
    // No particle has a texture node, so there is nothing to switch between.
    EXPECT_TRUE(grid.sprites->getTextureSwitches().empty());
    // Particle 24 is alone in the second batch, so its pixel also shows that the second batch
    // reads the colours and matrices from the right offset.
    for (int i = 0; i < 25; ++i)
        EXPECT_PIXEL_NEAR(12 + 24 * (i % 5), 12 + 24 * (i / 5), gridColour(i));
    // The corner shared by four cells stays clear: sprites of 16 pixels centred on 12 and 36 cover
    // 4 to 20 and 28 to 44.
    EXPECT_PIXEL_NEAR(24, 24, (Rgba{0, 0, 0, 255}));
}

TEST_F(SpriteDrawTest, FullBatchesAndAnEmptyRenderer)
{
    // The count is the number of particles divided by 24, rounded up: 49 gives 24 + 24 + 1, so 3
    // calls, and an empty renderer makes none.
    const struct {
        int particles;
        int drawCalls;
    } cases[] = {{0, 0}, {1, 1}, {24, 1}, {48, 2}, {49, 3}};
    for (const auto& row : cases) {
        // Each row starts over on the same renderer, so sprites of the row before must not add to
        // its count. Size and projection are set again before anything is drawn.
        m_renderer->releaseAll();
        m_renderer->resize(kSize, kSize);
        m_renderer->getCamera().setOrthographic();
        GridSprites grid(m_renderer, row.particles);
        m_renderer->draw();
        EXPECT_EQ(OM3DRenderer::drawCallCount, row.drawCalls) << row.particles;
    }
}

// Sprites that show atlas images through the glyph shader: white where the
// atlas holds 255, grey where it holds 128.
class AtlasSprites : public OM3DSpriteRenderer {
public:
    explicit AtlasSprites(std::weak_ptr<OM3DRenderer> renderer) : OM3DSpriteRenderer(std::move(renderer))
    {
        fragmentShaderName = "shaders/text.frag";
    }
    bool init() override
    {
        // The base class has to run first, as the texture deleted below is the one it leaves in
        // m_textures[0].
        if (!OM3DSpriteRenderer::init())
            return false;
        glDeleteTextures(1, &m_textures[0]);
        // Zero names no texture in GL, and deleting it is ignored, so a later delete of this entry
        // does no harm.
        m_textures[0] = 0;
        return true;
    }
};

std::shared_ptr<OM3DTextureAtlasNode> filledAtlasNode(OM3DTextureAtlas& atlas, uint8_t value)
{
    OM3DBitmap bitmap;
    bitmap.width = 8;
    bitmap.height = 8;
    bitmap.pixels = std::make_shared<std::vector<uint8_t>>(64, value);
    auto node = atlas.addBitmap(bitmap);
    // addBitmap only queues the 64 bytes. The atlas needs a texture before upload() can copy them
    // there.
    atlas.setTexture(GL_TEXTURE_2D, OM3DUtils::createTexture());
    atlas.upload();
    return node;
}

TEST_F(SpriteDrawTest, ABatchEndsWhereTheAtlasTextureChanges)
{
    m_renderer->setClearColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    OM3DTextureAtlas atlasA(64, 64, GL_LUMINANCE);
    OM3DTextureAtlas atlasB(64, 64, GL_LUMINANCE);
    const auto white = filledAtlasNode(atlasA, 255);
    const auto grey = filledAtlasNode(atlasB, 128);
    auto sprites = m_renderer->addRenderableOf(new AtlasSprites(m_renderer));
    // The last white node shares its atlas with the first two, yet grey stands between them.
    // Batches follow slot order, so they start at 0, 2 and 3 and take three calls.
    const std::vector<std::shared_ptr<OM3DTextureAtlasNode>> nodes{white, white, grey, white};
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto particle = sprites->createParticle();
        placeInGrid(*particle, static_cast<int>(i));
        particle->setTextureNode(nodes[i]);
        // With a white foreground the atlas value shows unchanged on the black background, so 128
        // reads back as 128.
        sprites->foregroundColors[i] = glm::vec4(1.0f);
    }
    m_renderer->draw();
    EXPECT_EQ(sprites->getTextureSwitches(), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(OM3DRenderer::drawCallCount, 3);
    const Rgba whitePixel{255, 255, 255, 255};
    const Rgba greyPixel{128, 128, 128, 255};
    EXPECT_PIXEL_NEAR(12, 12, whitePixel);
    EXPECT_PIXEL_NEAR(36, 12, whitePixel);
    EXPECT_PIXEL_NEAR(60, 12, greyPixel);
    EXPECT_PIXEL_NEAR(84, 12, whitePixel);
    GLuint textures[2] = {atlasA.getTexture(), atlasB.getTexture()};
    glDeleteTextures(2, textures);
}

TEST_F(SpriteDrawTest, AParticleWithoutAMatrixSlotIsSkippedNotThrownOver)
{
    EngineLogRecorder log;
    m_renderer->setClearColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    GridSprites grid(m_renderer, 3);
    m_renderer->draw();
    // The middle particle's node now points at a slot that does not exist.
    auto elsewhere = std::make_shared<OM3DContainerHandle::Container>(1);
    // The container has one entry and stays alive to the end of the test, so only the index 5 is
    // out of range.
    grid.particles[1]->transform.worldHandle = OM3DContainerHandle(5, elsewhere);
    // The flag makes the next draw try to write the matrix through this handle.
    grid.particles[1]->transform.dirty = true;
    // Both neighbours move to the second row, to (12, 36) and (60, 36), but keep the colours of
    // their slots. Particle 2 comes after the bad one, so its new place shows that the update
    // carried on.
    placeInGrid(*grid.particles[0], 5);
    placeInGrid(*grid.particles[2], 7);
    m_renderer->draw();
    EXPECT_EQ(log.count("particle 1 has no matrix slot (index 5)", "OM3DSpriteRenderer"), 1u) << log.text();
    EXPECT_PIXEL_NEAR(12, 36, gridColour(0));
    EXPECT_PIXEL_NEAR(60, 36, gridColour(2));
}

} // namespace
} // namespace render3dtest
