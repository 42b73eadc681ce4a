// Text entities on the renderer's glyph atlas: layout against Qt's own font
// metrics, glyph reuse, multi-byte characters, colour and alignment, and a
// layout cut short by a glyph that cannot be drawn.
#include "gui/render3d/tests/EngineLogRecorder.h"
#include "gui/render3d/tests/SceneTestContext.h"

#include "gui/render3d/OM3DTextAtlas.h"
#include "gui/render3d/OM3DTextEntity.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>

namespace render3dtest {
namespace {

// Gives each test one text entity on a renderer that already has its glyph atlas. setText() lays a
// string out as one particle per character, looks each glyph up in the shared atlas and draws it
// there when it is new. The tests read the result from the particles, the bounds and textRoot, and
// in places from drawn pixels.
class TextTest : public SceneTestContext {
protected:
    void SetUp() override
    {
        SceneTestContext::SetUp();
        // A fatal failure in the base SetUp() returns only from that function. Without this check
        // the code below would go on with a renderer that may not be there.
        if (HasFatalFailure())
            return;
        m_text = m_renderer->addRenderableOf(new OM3DTextEntity(m_renderer));
        // The first frame creates the renderer's text atlas.
        m_renderer->draw();
        ASSERT_TRUE(m_renderer->getTextAtlas());
    }

    // The font the engine draws glyphs with, as Qt builds it.
    static QFont engineFont(const OM3DTextEntity& text)
    {
        // The third argument is a weight on Qt 5's scale, where 50 is normal and 75 is bold.
        QFont font(QString::fromStdString(text.fontFamily), static_cast<int>(text.fontSize), text.bold ? 75 : 50,
                   text.italic);
        // The constructor takes its size in points. Setting the pixel size replaces that, so the
        // metrics do not depend on the screen's resolution.
        font.setPixelSize(static_cast<int>(text.fontSize));
        return font;
    }

    // glm stores matrices by column, so column 3 holds the translation.
    static float translationX(const OM3DTransformNode& node) { return node.localMatrix[3].x; }

    std::shared_ptr<OM3DTextEntity> m_text;
};

TEST_F(TextTest, GlyphBoundsAreTheFontsOwnMetrics)
{
    const QFontMetrics metrics(engineFont(*m_text));
    // "Arial" is the metric-compatible face fonts-liberation2 installs.
    EXPECT_EQ(QFontInfo(engineFont(*m_text)).family(), "Liberation Sans");
    // A glyph's box is one pixel larger than Qt's metrics in both directions: an advance of 11
    // gives a box 12 wide.
    const int widthA = metrics.horizontalAdvance(QStringLiteral("A")) + 1;
    const int widthW = metrics.horizontalAdvance(QStringLiteral("W")) + 1;
    const int height = metrics.height() + 1;

    m_text->alignment = 2;
    m_text->setText("AW");
    ASSERT_EQ(m_text->particles.size(), 2u);
    // The order is left, top, right, bottom, with the text centred on y = 0. The half is an
    // integer division, so a height of 19 gives 9 and -9.
    EXPECT_EQ(m_text->bounds, (std::array<float, 4>{0.0f, static_cast<float>(height / 2),
                                                    static_cast<float>(widthA + widthW),
                                                    static_cast<float>(-(height / 2))}));
    const auto& first = m_text->particles[0]->transform.localMatrix;
    const auto& second = m_text->particles[1]->transform.localMatrix;
    EXPECT_EQ(translationX(m_text->particles[0]->transform), 0.0f);
    // The second glyph starts where the box of the first ends. Particle positions are relative to
    // textRoot, so alignment does not enter here.
    EXPECT_EQ(translationX(m_text->particles[1]->transform), static_cast<float>(widthA));
    // The diagonal of the matrix holds the size of the glyph's box, width in column 0 and height
    // in column 1.
    EXPECT_EQ(first[0].x, static_cast<float>(widthA));
    EXPECT_EQ(second[1].y, static_cast<float>(height));
    EXPECT_EQ(translationX(m_text->textRoot), 0.0f);

    const int total = widthA + widthW;
    // Alignment 0 ends the text at the origin and 1 centres it, while 2 above starts it there.
    // When centred, the root takes an exact half but the bounds an integer one: a total of 25
    // gives a root of -12.5 and bounds of -12 and 12.
    const struct {
        int alignment;
        float root;
        float left;
        float right;
    } cases[] = {
        {0, -static_cast<float>(total), -static_cast<float>(total), 0.0f},
        {1, -static_cast<float>(total) * 0.5f, static_cast<float>(-(total / 2)), static_cast<float>(total / 2)},
    };
    for (const auto& row : cases) {
        m_text->alignment = row.alignment;
        // alignment is a plain field, so the text is set again to have it laid out anew.
        m_text->setText("AW");
        EXPECT_EQ(translationX(m_text->textRoot), row.root) << row.alignment;
        EXPECT_EQ(m_text->bounds[0], row.left) << row.alignment;
        EXPECT_EQ(m_text->bounds[2], row.right) << row.alignment;
    }

    // With no text the bounds and the root return to zero, and nothing of the centred layout
    // before it remains.
    m_text->setText("");
    EXPECT_TRUE(m_text->particles.empty());
    EXPECT_EQ(m_text->bounds, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(translationX(m_text->textRoot), 0.0f);
}

TEST_F(TextTest, GlyphsAreDrawnOncePerFontAndReused)
{
    const auto atlas = m_renderer->getTextAtlas();
    m_text->setText("Ab");
    ASSERT_EQ(atlas->glyphCount(), 2u);
    // The node count is a second witness: a glyph packed again under the same key would leave
    // glyphCount() at 2 but add a node.
    const auto nodes = atlas->getManager().getAtlases()[0]->getNodes().size();
    const auto firstGlyph = m_text->particles[0]->getTextureNode();
    const auto firstParticle = m_text->particles[0];

    m_text->setText("Ab");
    EXPECT_EQ(atlas->glyphCount(), 2u);
    EXPECT_EQ(atlas->getManager().getAtlases()[0]->getNodes().size(), nodes);
    EXPECT_EQ(m_text->particles[0]->getTextureNode(), firstGlyph);
    // Setting the text again makes new particles even though the glyphs are reused. firstParticle
    // keeps the old one alive, so the new one cannot have the same address.
    EXPECT_NE(m_text->particles[0], firstParticle);

    // Another entity of the renderer reuses them too.
    auto other = m_renderer->addRenderableOf(new OM3DTextEntity(m_renderer));
    other->setText("bA");
    EXPECT_EQ(atlas->glyphCount(), 2u);

    m_text->bold = true;
    m_text->setText("Ab");
    // Style and size are part of a glyph's key. Bold "A" and "b" bring the count from 2 to 4, and
    // bold "A" at size 20 makes it 5.
    EXPECT_EQ(atlas->glyphCount(), 4u);
    m_text->fontSize = 20.0f;
    m_text->setText("A");
    EXPECT_EQ(atlas->glyphCount(), 5u);
    EXPECT_TRUE(atlas->getGlyph("A", "Arial", false, true, 20.0f));
    // The size goes into the key without decimals, and the two style flags as 0 or 1.
    EXPECT_EQ(OM3DTextAtlas::glyphKey("A", "Arial", false, false, 16.0f), "Arial_0_0_16_A");
}

TEST_F(TextTest, AMultiByteCharacterIsOneGlyph)
{
    // These two bytes are one character in UTF-8. Splitting the text by bytes would make two
    // glyphs, neither of them valid.
    m_text->setText("\xC3\xA9");
    ASSERT_EQ(m_text->particles.size(), 1u);
    EXPECT_EQ(m_text->particles[0]->getTextureNode()->tag, "\xC3\xA9");
    // The literal is split in two because b is a hex digit, and the compiler would otherwise read
    // it as part of the escape before it.
    m_text->setText("a\xC3\xA9" "b");
    EXPECT_EQ(m_text->particles.size(), 3u);
}

TEST_F(TextTest, TextColourReachesTheGlyphsNowAndLater)
{
    m_renderer->setClearColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    m_text->alignment = 2;
    m_text->setText("MMM");
    m_text->setTextColor(glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    for (const auto& colour : m_text->foregroundColors)
        EXPECT_EQ(colour, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    m_text->transform.localMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 64.0f, -10.0f));
    m_text->transform.dirty = true;
    // The glyphs' world matrices build on that of the entity, so moving it means marking them
    // dirty as well.
    m_text->transform.markChildrenDirty();
    m_renderer->draw();
    int greenest = 0;
    int reddest = 0;
    // Where the strokes fall depends on the font, so the whole width is searched along the middle
    // row. The text starts at x = 4 and bounds[2] is its width.
    for (int x = 4; x < 4 + static_cast<int>(m_text->bounds[2]); ++x) {
        greenest = std::max(greenest, pixel(x, 64)[1]);
        reddest = std::max(reddest, pixel(x, 64)[0]);
    }
    // Smoothed edges may dim the green, so 200 is enough. Red must be exactly 0, as neither the
    // background nor the text has any.
    EXPECT_GT(greenest, 200);
    EXPECT_EQ(reddest, 0);

    m_text->setText("W");
    // The colour is kept by the entity and given to particles that are made later.
    EXPECT_EQ(m_text->foregroundColors[0], glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
}

TEST_F(TextTest, AGlyphThatCannotBeDrawnEndsTheLayoutAndSortsLast)
{
    EngineLogRecorder log;
    const auto atlas = m_renderer->getTextAtlas();
    const float size = 0.5f; // no room at all for a glyph drawn at this size
    // Two glyphs of that size in the cache already, in two atlases: "A"
    // fills the first, so "b" opens the second.
    OM3DBitmap big;
    big.width = 1024;
    big.height = 1000;
    big.pixels = std::make_shared<std::vector<uint8_t>>(1024 * 1000, 0);
    OM3DBitmap small;
    small.width = 8;
    small.height = 30;
    small.pixels = std::make_shared<std::vector<uint8_t>>(8 * 30, 0);
    // Storing the glyphs under the size used below lets setText() find "A" and "b" without drawing
    // them. Only "?" has to be drawn, and that fails.
    const auto nodeA = atlas->insertGlyph("A", "Arial", false, false, size, big, 1024, 1000);
    const auto nodeB = atlas->insertGlyph("b", "Arial", false, false, size, small, 8, 30);
    ASSERT_TRUE(nodeA && nodeB);
    ASSERT_NE(nodeA->atlas, nodeB->atlas);

    m_text->fontSize = size;
    m_text->alignment = 2;
    // The layout stops at "?", so "x" gets no particle and the message appears once.
    m_text->setText("bA?x");
    EXPECT_EQ(log.count("Unable to draw glyph: ?", "OM3DTextEntity"), 1u) << log.text();
    // The particle of "?" stays without an image and nothing follows it; the
    // glyphs are grouped by atlas in the manager's order.
    ASSERT_EQ(m_text->particles.size(), 3u);
    // "b" comes first in the text but "A" in the slots, as its atlas is the first one. Sorting by
    // atlas keeps glyphs that share a texture in one batch.
    EXPECT_EQ(m_text->particles[0]->getTextureNode(), nodeA);
    EXPECT_EQ(m_text->particles[1]->getTextureNode(), nodeB);
    EXPECT_FALSE(m_text->particles[2]->getTextureNode());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(m_text->particles[i]->getInstanceIndex(), static_cast<int64_t>(i));
    // Sorting changes the slots and not the places: "b" is 8 wide and stays at 0, so "A" starts at
    // 8. The right edge is 8 + 1024 = 1032, and "?" adds nothing.
    EXPECT_EQ(translationX(m_text->particles[0]->transform), 8.0f);
    EXPECT_EQ(translationX(m_text->particles[1]->transform), 0.0f);
    EXPECT_EQ(m_text->bounds[2], 1032.0f);
    m_renderer->draw();
    // A particle without an image must not put the renderer into its error state.
    EXPECT_EQ(m_renderer->getErrorState(), 0);
}

} // namespace
} // namespace render3dtest
