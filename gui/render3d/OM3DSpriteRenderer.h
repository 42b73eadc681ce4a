// Many small textured quads ("particles") in few draw calls. Each particle's
// model matrix, uvs and two colours sit at its instance index in parallel
// arrays; the shader "shaders/spriterenderer.vert" picks them out of uniform
// arrays by a per-vertex instance number, so one draw call covers up to 24
// particles. A batch also ends wherever the atlas texture of the particles
// changes (when the renderer has no texture of its own, as text does).
//
// The arrays particles, matrices, uvs, foregroundColors and backgroundColors
// always have equal length; element i of each belongs to the particle at
// position i. Users write a particle's colours at its index directly. The
// renderer must be owned by a shared handle before particles are stored in
// it. Render thread only.
#pragma once

#include "gui/render3d/OM3DContainerHandle.h"
#include "gui/render3d/OM3DParticle.h"
#include "gui/render3d/OM3DQuadEntity.h"
#include "gui/render3d/OM3DQuadUVCoordinates.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class OM3DSpriteRenderer : public OM3DQuadEntity {
public:
    static constexpr size_t kAppend = std::numeric_limits<size_t>::max();
    static constexpr int batchSize = 24;
    // A three-way comparison; positive means the first goes before the second.
    using Comparator = std::function<int64_t(const OM3DParticle&, const OM3DParticle&)>;

    explicit OM3DSpriteRenderer(std::weak_ptr<OM3DRenderer> renderer);
    ~OM3DSpriteRenderer() override;

    // A new particle of type T (constructible from this renderer and its slot
    // handle) at `index`, shifting later ones up; kAppend, or any index at or
    // past the end, appends.
    template <class T = OM3DParticle>
    std::shared_ptr<T> createParticle(size_t index = kAppend)
    {
        const auto self = selfHandle();
        OM3DContainerHandle handle;
        const size_t slot = reserveInstance(index, handle);
        auto particle = std::make_shared<T>(self, handle);
        setParticle(particle, slot);
        return particle;
    }

    // Inserts an empty slot (identity matrix, zero uvs and colours) at index,
    // or appends one; later particles are renumbered. Returns the slot index
    // and points `handle` at it.
    size_t reserveInstance(size_t index, OM3DContainerHandle& handle);
    // Stores the particle in the slot and binds it to this renderer.
    void setParticle(const std::shared_ptr<OM3DParticle>& particle, size_t index);
    // Moves the particle from whatever renderer holds it (this one too) into
    // that slot here, with its matrix, uvs and colours.
    std::shared_ptr<OM3DParticle> takeParticle(const std::shared_ptr<OM3DParticle>& particle, size_t index);
    // False when the particle is not here. Its index becomes -1.
    bool removeParticle(const std::shared_ptr<OM3DParticle>& particle);
    void removeAllParticles();
    // Reorders by exchanging pairs; each particle's matrix, uvs and colours
    // move with it. Stable; particles the comparator does not order keep
    // their order.
    void sortParticles(const Comparator& comparator);

    bool init() override;
    void update(float) override {}
    void draw(OM3DCamera&) override {}
    void drawAfterChildren(OM3DCamera& camera) override;
    bool updateUniforms() override;
    void releaseResources() override;

    std::vector<std::shared_ptr<OM3DParticle>> particles;
    std::shared_ptr<std::vector<glm::mat4>> matrices;
    std::shared_ptr<std::vector<OM3DQuadUVCoordinates>> uvs;
    std::vector<glm::vec4> foregroundColors;
    std::vector<glm::vec4> backgroundColors;

    // Instance indexes where the atlas texture changes, found in the last draw.
    const std::vector<int>& getTextureSwitches() const { return m_textureSwitches; }

protected:
    std::shared_ptr<OM3DSpriteRenderer> selfHandle();

private:
    void uploadInstanceBatch(size_t start, size_t count);
    void swapSlots(size_t a, size_t b);
    uint32_t atlasTextureOf(size_t index) const;

    std::vector<int> m_textureSwitches;
    size_t m_switchCursor = 0;
    size_t m_batchStart = 0;
    int m_viewMatrixLocation = -1;
    int m_modelMatrixLocation = -1;
    int m_backgroundColorsLocation = -1;
    int m_foregroundColorsLocation = -1;
    uint32_t m_instanceIdBuffer = 0;
    int m_instanceIdLocation = -1;
    int m_uvLocation = -1;
    int m_quadIndexCount = 6;
};
