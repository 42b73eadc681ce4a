/*
 * Turns a UTF-8 string into a row of glyph particles. For each character setText takes the glyph's
 * node from the renderer's text atlas, or draws and inserts it on a miss, then places the particle
 * at a pen position that advances by the bitmap width. The finished row is shifted as a whole
 * through textRoot according to the alignment. If the glyphs came from several atlases, the
 * particles are finally sorted by atlas to keep texture changes few. The style fields are read
 * during setText, so changing them directly does not alter glyphs already laid out.
 */
#include "gui/render3d/OM3DTextEntity.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DTextAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"
#include "gui/render3d/OM3DUtils.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <set>

namespace {
constexpr const char* kTextEntityTag = "OM3DTextEntity";
}

OM3DTextEntity::OM3DTextEntity(std::weak_ptr<OM3DRenderer> renderer) : OM3DSpriteRenderer(std::move(renderer))
{
    name = "OM3DTextEntity";
    fragmentShaderName = "shaders/text.frag";
    // A glyph quad spans x 0..1, so a glyph starts where its particle is.
    OM3DMesh::makeQuad(mesh, 1.0f, 0.5f, 0.0f, 0.0f);
}

OM3DTextEntity::~OM3DTextEntity() = default;

bool OM3DTextEntity::init()
{
    if (!OM3DSpriteRenderer::init())
        return false;
    // Every batch binds its glyphs' atlas texture instead.
    if (m_textures[0] != 0)
        glDeleteTextures(1, &m_textures[0]);
    m_textures[0] = 0;
    // Glyph nodes hang under textRoot, so this link is what makes them follow the entity's own
    // transform.
    transform.addChild(&textRoot);
    clearFlag(Changed);
    return true;
}

void OM3DTextEntity::setText(const std::string& newText)
{
    const auto renderer = getRenderer();
    if (!renderer)
        return;
    const auto atlas = renderer->getTextAtlas();
    if (!atlas) {
        OM3DLogError(kTextEntityTag, "setText before the renderer's text atlas exists");
        return;
    }
    text = newText;
    // Runs only once the renderer and atlas are known to exist, so an early return leaves the old
    // glyphs and text in place.
    removeAllParticles();

    std::set<OM3DTextureAtlas*> used;
    int penX = 0;
    int maxHeight = 0;
    for (size_t at = 0; at < text.size();) {
        // substr shortens a character cut off at the end of the string, and advancing by the real
        // glyph size keeps `at` within the text.
        const std::string glyph = text.substr(at, OM3DUtils::utf8CharLength(static_cast<unsigned char>(text[at])));
        at += glyph.size();
        const auto particle = createParticle();
        textRoot.addChild(&particle->transform);

        auto node = atlas->getGlyph(glyph, fontFamily, italic, bold, fontSize);
        if (!node) {
            const int maxSize = 2 * OM3DUtils::pointsToPixels(fontSize);
            OM3DBitmap bitmap;
            bitmap.pixels = std::make_shared<std::vector<uint8_t>>();
            const bool drawn = OM3DUtils::renderText(*bitmap.pixels, bitmap.width, bitmap.height, glyph, maxSize,
                                                     maxSize, fontFamily, fontSize, italic, bold);
            // A glyph that cannot be drawn, or comes out with no area, ends the layout. Its
            // particle stays without a texture node, and the glyphs before it are still aligned
            // and sorted below.
            if (!drawn || bitmap.width == 0 || bitmap.height == 0) {
                OM3DLogError(kTextEntityTag, "Unable to draw glyph: %s", glyph.c_str());
                break;
            }
            node = atlas->insertGlyph(glyph, fontFamily, italic, bold, fontSize, bitmap, bitmap.width, bitmap.height);
            if (!node) {
                OM3DLogError(kTextEntityTag, "Failed to insert glyph to atlas: %s", glyph.c_str());
                break;
            }
        }
        used.insert(node->atlas);
        particle->setTextureNode(node);
        foregroundColors[static_cast<size_t>(particle->getInstanceIndex())] = textColor;
        // The scale applies to the unit quad first and the translation after it, so the pen stays
        // in unscaled units: with penX 10 and a width of 8, x 0..1 becomes 10..18.
        particle->transform.localMatrix =
            glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(static_cast<float>(penX), 0.0f, 0.0f)),
                       glm::vec3(static_cast<float>(node->width), static_cast<float>(node->height), 1.0f));
        particle->transform.dirty = true;
        particle->transform.markChildrenDirty();
        maxHeight = std::max(maxHeight, node->height);
        penX += node->width;
    }

    const float width = static_cast<float>(penX);
    float offset = 0.0f;
    switch (alignment) {
    case 0:
        offset = -width;
        bounds[0] = -width;
        bounds[2] = 0.0f;
        break;
    case 1:
        offset = -width * 0.5f;
        // Halved as an integer, unlike the offset: a pen at 25 gives bounds from -12 to 12 and an
        // offset of -12.5.
        bounds[0] = static_cast<float>(-(penX / 2));
        bounds[2] = static_cast<float>(penX / 2);
        break;
    case 2:
        bounds[0] = 0.0f;
        bounds[2] = width;
        break;
    default: break;
    }
    // Any other alignment value leaves the previous offset and bounds untouched.
    if (alignment >= 0 && alignment <= 2) {
        textRoot.localMatrix[3] = glm::vec4(offset, 0.0f, 0.0f, 1.0f);
        textRoot.dirty = true;
        textRoot.markChildrenDirty();
        bounds[1] = static_cast<float>(maxHeight / 2);
        bounds[3] = static_cast<float>(-(maxHeight / 2));
    }

    // Grouping by atlas lets a batch run on until the texture really changes. Positions live in
    // each particle's matrix, so the text looks the same, but particle i need no longer show
    // character i.
    if (used.size() > 1) {
        // The manager's order of atlases; a particle without a glyph sorts last.
        std::vector<OM3DTextureAtlas*> order;
        for (const auto& candidate : atlas->getManager().getAtlases()) {
            if (used.count(candidate.get()))
                order.push_back(candidate.get());
        }
        auto positionOf = [&order](const OM3DParticle& particle) -> int64_t {
            const auto node = particle.getTextureNode();
            const auto found = node ? std::find(order.begin(), order.end(), node->atlas) : order.end();
            return static_cast<int64_t>(found - order.begin());
        };
        sortParticles([&](const OM3DParticle& first, const OM3DParticle& second) {
            // Positive when the first particle's atlas comes earlier: atlas 0 against atlas 2
            // gives 2 - 0 = 2, so the first goes in front.
            return positionOf(second) - positionOf(first);
        });
    }
}

void OM3DTextEntity::setTextColor(const glm::vec4& color)
{
    textColor = color;
    // Only foreground colours change; empty slots are passed over. The stored textColor serves the
    // next setText.
    for (size_t i = 0; i < particles.size(); ++i) {
        if (particles[i])
            foregroundColors[i] = color;
    }
}
