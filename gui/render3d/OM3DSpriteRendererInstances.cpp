// The sprite renderer's per-instance bookkeeping: slots, their particles and
// the order of both.
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DTextureAtlasNode.h"

#include <algorithm>
#include <numeric>

namespace {
constexpr const char* kInstancesTag = "OM3DSpriteRenderer";
}

// Grows all five arrays by one element at the same place, which keeps their lengths equal. The new
// slot holds a null particle until setParticle fills it, so loops over the particles have to test
// for null.
size_t OM3DSpriteRenderer::reserveInstance(size_t index, OM3DContainerHandle& handle)
{
    const glm::mat4 identity(1.0f);
    if (index < particles.size()) {
        const auto at = static_cast<std::ptrdiff_t>(index);
        particles.insert(particles.begin() + at, nullptr);
        matrices->insert(matrices->begin() + at, identity);
        uvs->insert(uvs->begin() + at, OM3DQuadUVCoordinates());
        foregroundColors.insert(foregroundColors.begin() + at, glm::vec4(0.0f));
        backgroundColors.insert(backgroundColors.begin() + at, glm::vec4(0.0f));
        // Later particles moved up one place and their stored index must follow. Inserting at 1
        // among A, B, C leaves A at 0 and renumbers B to 2 and C to 3.
        for (size_t i = index + 1; i < particles.size(); ++i) {
            if (particles[i])
                particles[i]->transform.worldHandle.index = static_cast<int64_t>(i);
        }
    } else {
        particles.push_back(nullptr);
        matrices->push_back(identity);
        uvs->emplace_back();
        foregroundColors.emplace_back(0.0f);
        backgroundColors.emplace_back(0.0f);
        index = particles.size() - 1;
    }
    // Built from the index and the shared matrix vector, not from a matrix address: a later insert
    // may move the matrices in memory.
    handle = OM3DContainerHandle(static_cast<int64_t>(index), matrices);
    return index;
}

void OM3DSpriteRenderer::setParticle(const std::shared_ptr<OM3DParticle>& particle, size_t index)
{
    const auto self = selfHandle();
    if (!particle || index >= particles.size()) {
        OM3DLogError(kInstancesTag, "setParticle without a particle or a slot (%d of %d)", static_cast<int>(index),
                     static_cast<int>(particles.size()));
        return;
    }
    particles[index] = particle;
    particle->m_renderer = self;
    // A particle that had no slot brings no world matrix: it is recomputed.
    if (!particle->transform.worldHandle.valid())
        particle->transform.dirty = true;
    particle->transform.setMatrixHandle(OM3DContainerHandle(static_cast<int64_t>(index), matrices));
    // A texture node's uvs replace whatever the slot held, including those takeParticle just
    // copied; without a node the slot's uvs stay.
    if (const auto node = particle->getTextureNode())
        (*uvs)[index] = node->uv;
}

// Copies the particle's values out, removes it, then reserves a slot, in that order because
// removal erases the values. In the same renderer, `index` therefore counts positions with the
// particle already gone: taking A to 2 in A, B, C first leaves B, C, then appends A at 2.
std::shared_ptr<OM3DParticle> OM3DSpriteRenderer::takeParticle(const std::shared_ptr<OM3DParticle>& particle,
                                                               size_t index)
{
    if (!particle)
        return particle;
    const auto previous = particle->getRenderer();
    const int64_t from = particle->getInstanceIndex();
    // The particle's stored renderer and index count only if that slot really holds it; otherwise
    // nothing is copied and the new slot starts with the identity matrix and zero colours.
    const bool held = previous && from >= 0 && static_cast<size_t>(from) < previous->particles.size() &&
                      previous->particles[static_cast<size_t>(from)] == particle;
    glm::mat4 matrix(1.0f);
    OM3DQuadUVCoordinates uv;
    glm::vec4 foreground(0.0f);
    glm::vec4 background(0.0f);
    if (held) {
        const auto at = static_cast<size_t>(from);
        matrix = (*previous->matrices)[at];
        uv = (*previous->uvs)[at];
        foreground = previous->foregroundColors[at];
        background = previous->backgroundColors[at];
        previous->removeParticle(particle);
    }
    OM3DContainerHandle handle;
    const size_t slot = reserveInstance(index, handle);
    if (held) {
        (*matrices)[slot] = matrix;
        (*uvs)[slot] = uv;
        foregroundColors[slot] = foreground;
        backgroundColors[slot] = background;
        // The matrix came along: the slot is the particle's from here on.
        particle->transform.worldHandle = handle;
    }
    setParticle(particle, slot);
    return particle;
}

bool OM3DSpriteRenderer::removeParticle(const std::shared_ptr<OM3DParticle>& particle)
{
    const auto found = std::find(particles.begin(), particles.end(), particle);
    // Searching for null could find a reserved but still empty slot, so a null particle is refused
    // whatever the search returned.
    if (!particle || found == particles.end())
        return false;
    const auto at = found - particles.begin();
    particles.erase(found);
    matrices->erase(matrices->begin() + at);
    uvs->erase(uvs->begin() + at);
    foregroundColors.erase(foregroundColors.begin() + at);
    backgroundColors.erase(backgroundColors.begin() + at);
    particle->transform.worldHandle.index = -1;
    for (size_t i = static_cast<size_t>(at); i < particles.size(); ++i) {
        if (particles[i])
            particles[i]->transform.worldHandle.index = static_cast<int64_t>(i);
    }
    return true;
}

void OM3DSpriteRenderer::removeAllParticles()
{
    particles.clear();
    matrices->clear();
    uvs->clear();
    foregroundColors.clear();
    backgroundColors.clear();
}

void OM3DSpriteRenderer::swapSlots(size_t a, size_t b)
{
    std::swap(particles[a], particles[b]);
    std::swap((*matrices)[a], (*matrices)[b]);
    std::swap((*uvs)[a], (*uvs)[b]);
    std::swap(foregroundColors[a], foregroundColors[b]);
    std::swap(backgroundColors[a], backgroundColors[b]);
    if (particles[a])
        particles[a]->transform.worldHandle.index = static_cast<int64_t>(a);
    if (particles[b])
        particles[b]->transform.worldHandle.index = static_cast<int64_t>(b);
}

// Sorts a list of positions first and moves the slots afterwards, so the comparator sees particles
// whose indexes and matrices are still in place.
void OM3DSpriteRenderer::sortParticles(const Comparator& comparator)
{
    const size_t n = particles.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Empty slots go last; they have nothing to compare.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto& first = particles[a];
        const auto& second = particles[b];
        // True only for a filled slot against an empty one; two empty slots compare as equal,
        // which stable_sort needs for a consistent order.
        if (!first || !second)
            return first && !second;
        return comparator(*first, *second) > 0;
    });
    // order[i] is the original position of what belongs at i. Exchange pairs
    // until every position holds it.
    std::vector<size_t> originAt(n);
    std::vector<size_t> positionOf(n);
    std::iota(originAt.begin(), originAt.end(), 0);
    std::iota(positionOf.begin(), positionOf.end(), 0);
    for (size_t i = 0; i < n; ++i) {
        // For order 2, 0, 1 of A, B, C: i = 0 swaps 0 and 2, giving C, B, A; i = 1 finds A at 2
        // and swaps 1 and 2, giving C, A, B; i = 2 is already right. Positions below i are final,
        // so j is never less than i.
        const size_t j = positionOf[order[i]];
        if (j == i)
            continue;
        swapSlots(i, j);
        // Both maps follow the swap, or a later step would look for a slot where it no longer is.
        std::swap(originAt[i], originAt[j]);
        positionOf[originAt[i]] = i;
        positionOf[originAt[j]] = j;
    }
}
