// A renderer drawing into the test's framebuffer with a pixel-unit camera:
// x and y in framebuffer pixels from the bottom left, things placed at z -10.
#pragma once

#include "gui/render3d/tests/GLTestContext.h"

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DRenderable.h"
#include "gui/render3d/OM3DRenderer.h"

#include <glm/gtc/matrix_transform.hpp>

#include <memory>

namespace render3dtest {

class SceneTestContext : public GLTestContext {
protected:
    void SetUp() override
    {
        GLTestContext::SetUp();
        if (HasFatalFailure())
            return;
        m_renderer = std::make_shared<OM3DRenderer>();
        m_renderer->resize(kSize, kSize);
        m_renderer->getCamera().setOrthographic();
    }

    void TearDown() override
    {
        if (m_context && m_context->isValid())
            m_context->makeCurrent(m_surface.get());
        m_renderer.reset();
        GLTestContext::TearDown();
    }

    // A square of `size` pixels centred at (x, y).
    static void place(OM3DTransformNode& node, float x, float y, float size)
    {
        node.localMatrix = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(x, y, -10.0f)),
                                      glm::vec3(size, size, 1.0f));
        node.dirty = true;
        node.markChildrenDirty();
    }

    std::shared_ptr<OM3DRenderer> m_renderer;
};

} // namespace render3dtest
