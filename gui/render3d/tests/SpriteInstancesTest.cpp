// The sprite renderer's per-instance arrays as particles come, go, move and
// are sorted. No GL is needed: nothing here draws.
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlas.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <map>
#include <vector>

namespace render3dtest {
namespace {

using Particles = std::vector<std::shared_ptr<OM3DParticle>>;

// Checks that a particle's data stays with it while slots shift. The tests fill a renderer with
// numbered particles, insert, remove, move or sort them, then compare each slot with the number it
// should hold. The matrices, uvs and both colour arrays run parallel to the particle list, and a
// particle knows its place by its instance index and by the handle in its transform.
class SpriteInstances : public ::testing::Test {
protected:
    std::shared_ptr<OM3DSpriteRenderer> makeSprites()
    {
        // The renderer has to be owned by a shared_ptr, because createParticle() throws
        // std::bad_weak_ptr otherwise, as the last test shows. The empty weak_ptr stands for
        // having no parent renderer.
        return std::make_shared<OM3DSpriteRenderer>(std::weak_ptr<OM3DRenderer>());
    }

    // n particles, each tagged through its data: matrix translation x,
    // colours and uvs all equal to its number.
    Particles fill(OM3DSpriteRenderer& sprites, int n)
    {
        Particles made;
        for (int i = 0; i < n; ++i) {
            auto particle = sprites.createParticle();
            // The slot is taken from the particle and not from i, so the tags land correctly
            // wherever createParticle() put it.
            const auto at = static_cast<size_t>(particle->getInstanceIndex());
            (*sprites.matrices)[at] = glm::translate(glm::mat4(1.0f), glm::vec3(static_cast<float>(i), 0, 0));
            sprites.foregroundColors[at] = glm::vec4(static_cast<float>(i));
            // The negative sign keeps the two colour arrays apart: swapped colours would show for
            // every number but 0.
            sprites.backgroundColors[at] = glm::vec4(static_cast<float>(-i));
            (*sprites.uvs)[at].uv.fill(static_cast<float>(i));
            // The tag was written straight into the matrix array and localMatrix knows nothing of
            // it. A dirty particle could have its world matrix worked out again, which would wipe
            // the tag.
            particle->transform.dirty = false;
            made.push_back(particle);
        }
        return made;
    }

    static std::vector<int64_t> indexesOf(const Particles& particles)
    {
        std::vector<int64_t> indexes;
        for (const auto& particle : particles)
            indexes.push_back(particle->getInstanceIndex());
        return indexes;
    }

    // Whether slot `at` holds particle number `tag`'s data and that particle.
    static void expectSlot(const OM3DSpriteRenderer& sprites, size_t at, const std::shared_ptr<OM3DParticle>& particle,
                           int tag)
    {
        // A failed ASSERT returns from this helper only. That is enough to keep the reads below
        // inside the arrays, while the calling test goes on.
        ASSERT_LT(at, sprites.particles.size());
        EXPECT_EQ(sprites.particles[at], particle) << at;
        EXPECT_EQ(particle->getInstanceIndex(), static_cast<int64_t>(at));
        EXPECT_EQ((*sprites.matrices)[at][3].x, static_cast<float>(tag)) << at;
        EXPECT_EQ(sprites.foregroundColors[at].x, static_cast<float>(tag)) << at;
        EXPECT_EQ(sprites.backgroundColors[at].x, static_cast<float>(-tag)) << at;
        // Every uv element of a slot holds the same tag, so checking one of them is enough.
        EXPECT_EQ((*sprites.uvs)[at].uv[5], static_cast<float>(tag)) << at;
        // The particle's handle addresses that very slot.
        EXPECT_EQ(&particle->transform.worldHandle.get(), &(*sprites.matrices)[at]);
    }

    // All five arrays must have one entry for each slot. If one fell behind, the slots after that
    // point would pair a particle with another one's data.
    static void expectEqualLengths(const OM3DSpriteRenderer& sprites)
    {
        const size_t n = sprites.particles.size();
        EXPECT_EQ(sprites.matrices->size(), n);
        EXPECT_EQ(sprites.uvs->size(), n);
        EXPECT_EQ(sprites.foregroundColors.size(), n);
        EXPECT_EQ(sprites.backgroundColors.size(), n);
    }
};

TEST_F(SpriteInstances, ReservingShiftsLaterSlotsOrAppends)
{
    auto sprites = makeSprites();
    const Particles p = fill(*sprites, 3);
    OM3DContainerHandle handle;
    // Slot 0 is taken, so the three particles move up by one. Their data, indexes and handles have
    // to move together, which expectSlot checks below.
    EXPECT_EQ(sprites->reserveInstance(0, handle), 0u);
    EXPECT_EQ(handle.index, 0);
    EXPECT_EQ(indexesOf(p), (std::vector<int64_t>{1, 2, 3}));
    // A reserved slot has no particle yet, only an identity matrix and zero colours, until
    // setParticle() fills it.
    EXPECT_EQ(sprites->particles[0], nullptr);
    EXPECT_EQ((*sprites->matrices)[0], glm::mat4(1.0f));
    EXPECT_EQ(sprites->foregroundColors[0], glm::vec4(0.0f));
    for (int i = 0; i < 3; ++i)
        expectSlot(*sprites, static_cast<size_t>(i + 1), p[static_cast<size_t>(i)], i);

    // Four slots exist by now, so position 4 is the end and appends. kAppend then gives 5, and 99
    // lies past the end and gives 6, not a gap up to 99.
    EXPECT_EQ(sprites->reserveInstance(4, handle), 4u);
    EXPECT_EQ(sprites->reserveInstance(OM3DSpriteRenderer::kAppend, handle), 5u);
    EXPECT_EQ(sprites->reserveInstance(99, handle), 6u);
    EXPECT_EQ(handle.index, 6);
    expectEqualLengths(*sprites);
}

TEST_F(SpriteInstances, RemovingRenumbersWhatFollows)
{
    auto sprites = makeSprites();
    const Particles p = fill(*sprites, 3);
    auto other = makeSprites();
    const Particles foreign = fill(*other, 1);

    // The foreign particle has index 0, which is a valid slot here as well. The index alone must
    // not decide, or p[0] would be removed in its place.
    EXPECT_FALSE(sprites->removeParticle(foreign[0]));
    EXPECT_EQ(sprites->particles.size(), 3u);
    EXPECT_EQ(foreign[0]->getInstanceIndex(), 0);

    EXPECT_TRUE(sprites->removeParticle(p[1]));
    // Index -1 marks a particle without a slot. It still knows its renderer, and a second removal
    // is refused.
    EXPECT_EQ(p[1]->getInstanceIndex(), -1);
    EXPECT_EQ(p[1]->getRenderer(), sprites);
    expectSlot(*sprites, 0, p[0], 0);
    // Particle 2 moves down from slot 2 to slot 1, and its matrix, colours, uvs and handle come
    // with it.
    expectSlot(*sprites, 1, p[2], 2);
    expectEqualLengths(*sprites);
    EXPECT_FALSE(sprites->removeParticle(p[1]));
}

TEST_F(SpriteInstances, TakingMovesAParticleWithItsData)
{
    auto sprites = makeSprites();
    const Particles p = fill(*sprites, 4);
    // The position is where the particle ends up once its old slot is closed: the order 0, 1, 2, 3
    // becomes 1, 2, 0, 3.
    sprites->takeParticle(p[0], 2);
    expectSlot(*sprites, 0, p[1], 1);
    expectSlot(*sprites, 1, p[2], 2);
    expectSlot(*sprites, 2, p[0], 0);
    expectSlot(*sprites, 3, p[3], 3);

    auto other = makeSprites();
    fill(*other, 2);
    // Taken from another renderer, the particle leaves a gap that closes there, giving 1, 0, 3.
    // Here it is inserted before the old slot 1, and its renderer changes too.
    other->takeParticle(p[2], 1);
    EXPECT_EQ(p[2]->getRenderer(), other);
    EXPECT_EQ(sprites->particles.size(), 3u);
    expectSlot(*sprites, 1, p[0], 0);
    expectSlot(*other, 1, p[2], 2);
    expectEqualLengths(*sprites);
    expectEqualLengths(*other);
}

TEST_F(SpriteInstances, AParticleStoredAgainTakesItsPlaceFromItsOwnMatrix)
{
    auto sprites = makeSprites();
    const Particles p = fill(*sprites, 2);
    p[1]->transform.localMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6));
    p[1]->transform.dirty = true;
    p[1]->transform.updateWorldMatrix();
    ASSERT_TRUE(sprites->removeParticle(p[1]));
    OM3DContainerHandle handle;
    // The slot must be reserved first, because setParticle() needs its index. The argument is
    // worked out before the call, so the order holds.
    sprites->setParticle(p[1], sprites->reserveInstance(0, handle));
    ASSERT_TRUE(p[1]->transform.tryUpdateWorldMatrix());
    // The reserved slot began as the identity matrix, so the translation (4, 5, 6) can only have
    // come with the particle.
    EXPECT_EQ((*sprites->matrices)[0][3], glm::vec4(4, 5, 6, 1));
}

TEST_F(SpriteInstances, SortingExchangesWholeSlots)
{
    auto sprites = makeSprites();
    const Particles p = fill(*sprites, 6);
    // The comparator is given particles and no numbers, so they are looked up by address. Every
    // particle is entered before the sort starts.
    std::map<const OM3DParticle*, int64_t> number;
    for (size_t i = 0; i < p.size(); ++i)
        number[p[i].get()] = static_cast<int64_t>(i);
    // Descending by number (positive: the first goes first); the data must
    // travel with each particle.
    sprites->sortParticles(
        [&](const OM3DParticle& a, const OM3DParticle& b) { return number[&a] - number[&b]; });
    // The order is fully reversed: slot 0 must hold particle 5 and slot 5 particle 0.
    for (size_t at = 0; at < 6; ++at)
        expectSlot(*sprites, at, p[5 - at], static_cast<int>(5 - at));
}

TEST_F(SpriteInstances, ATextureNodeReachesOnlyTheParticlesOwnSlot)
{
    auto sprites = makeSprites();
    OM3DTextureAtlas atlas(64, 64, 0x1909);
    const auto node = atlas.allocateNode(8, 8);
    const Particles p = fill(*sprites, 2);

    p[1]->setTextureNode(node);
    EXPECT_EQ((*sprites->uvs)[1].uv, node->uv.uv);
    EXPECT_EQ(p[1]->getTextureNode(), node);

    EngineLogRecorder log;
    // No node: nothing changes.
    p[0]->setTextureNode(nullptr);
    // The slot still has its tag 0, so a null node did not overwrite the uvs.
    EXPECT_EQ((*sprites->uvs)[0].uv[0], 0.0f);
    // Cleared away, the particle keeps an index whose slot others now hold.
    sprites->removeAllParticles();
    // The newcomers now fill slots 0 and 1, while p[1] still carries index 1. The uvs of newcomer
    // 1 must keep their tag 1.0 when p[1] is given a node.
    const Particles newcomers = fill(*sprites, 2);
    p[1]->setTextureNode(node);
    EXPECT_EQ((*sprites->uvs)[1].uv[0], 1.0f);
    // Removed: index -1.
    sprites->removeParticle(newcomers[0]);
    newcomers[0]->setTextureNode(node);
    // One message for each call that reached no slot: the null node, the cleared particle and the
    // removed one. The first, successful call came before the recorder existed.
    EXPECT_EQ(log.count("setTextureNode"), 3u) << log.text();
    // Stored again, it brings the node's uvs into its new slot.
    OM3DContainerHandle handle;
    // The node given while the particle had no slot was remembered, so storing it again fills in
    // the uvs without another setTextureNode().
    sprites->setParticle(newcomers[0], sprites->reserveInstance(0, handle));
    EXPECT_EQ((*sprites->uvs)[0].uv, node->uv.uv);
}

TEST_F(SpriteInstances, StoringNeedsASharedRenderer)
{
    OM3DSpriteRenderer unowned{std::weak_ptr<OM3DRenderer>()};
    EXPECT_THROW(unowned.createParticle(), std::bad_weak_ptr);
    // The exception must leave nothing behind, such as a slot with no particle in it.
    EXPECT_TRUE(unowned.particles.empty());
}

} // namespace
} // namespace render3dtest
