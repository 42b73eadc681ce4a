// How other threads (image loaders, the GUI thread) get work done on the
// render thread: dispatch runs fn once, inside the renderer's next update,
// as a zero-duration animation. A copyable value holding the renderer
// weakly; dispatch does nothing once the renderer is gone.
#pragma once

#include "gui/render3d/OM3DTypes.h"

#include <functional>
#include <memory>

class OM3DRendererDispatcher {
public:
    OM3DRendererDispatcher() = default;
    explicit OM3DRendererDispatcher(std::weak_ptr<OM3DRenderer> renderer) : m_renderer(std::move(renderer)) {}

    void dispatch(std::function<void()> fn) const;

private:
    std::weak_ptr<OM3DRenderer> m_renderer;
};
