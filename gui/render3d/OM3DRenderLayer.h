// A renderable that draws its children off screen, into a framebuffer of its
// own (A, whose colour is the renderable's first texture), and composites
// the result into the framebuffer below through its chain of passes. Passes
// ping-pong between A and a second framebuffer B (made only for two or more
// passes): with three the reads go A, B, A and the writes B, A, then the
// target. A disabled layer draws its children straight into the target.
//
// Passes are added before the layer's first init; releaseResources drops
// them with the framebuffers. Render thread only.
#pragma once

#include "gui/render3d/OM3DRenderable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class OM3DRenderPass;

class OM3DRenderLayer : public OM3DRenderable {
public:
    using Size = std::array<uint32_t, 2>;

    // Sized as the renderer camera's viewport; the renderer must exist.
    explicit OM3DRenderLayer(std::weak_ptr<OM3DRenderer> renderer);
    ~OM3DRenderLayer() override;

    // Takes ownership of a new pass and appends it.
    std::shared_ptr<OM3DRenderPass> addPass(OM3DRenderPass* pass);
    const Size& getSize() const { return m_size; }
    // Each side is made even (an odd one loses 1); existing attachments are
    // re-specified at the new size.
    void resize(uint32_t width, uint32_t height);
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    bool init() override;
    void draw(OM3DCamera& camera) override;
    void drawAfterChildren(OM3DCamera& camera) override;
    void releaseResources() override;

    // The GL names behind the composition (0 where none was made).
    uint32_t framebufferA() const { return m_framebufferA; }
    uint32_t framebufferB() const { return m_framebufferB; }
    uint32_t textureB() const { return m_textureB; }

private:
    bool drawsOffScreen() const;
    void deleteFramebuffers();

    std::vector<std::shared_ptr<OM3DRenderPass>> m_passes;
    uint32_t m_framebufferA = 0;
    uint32_t m_framebufferB = 0;
    uint32_t m_depthA = 0;
    uint32_t m_depthB = 0;
    uint32_t m_textureB = 0;
    Size m_size{{0, 0}};
    Size m_savedViewport{{0, 0}};
    bool m_enabled = true;
};
