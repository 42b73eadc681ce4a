/*
 * Wraps the callable by copy in an animation and starts it while the locked handle keeps the
 * renderer alive.
 */
#include "gui/render3d/OM3DRendererDispatcher.h"

#include "gui/render3d/OM3DAnimation.h"
#include "gui/render3d/OM3DRenderer.h"

void OM3DRendererDispatcher::dispatch(std::function<void()> fn) const
{
    const auto renderer = m_renderer.lock();
    if (!renderer)
        return;
    auto animation = std::make_shared<OM3DAnimation>(0, [fn](OM3DAnimationCallbackArgs_t&) { fn(); });
    animation->startOn(*renderer);
}
