// The renderer's replaceable state: releaseAll swaps in a fresh one.
#pragma once

#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DTypes.h"

#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

struct OM3DRendererPrivate {
    std::vector<std::shared_ptr<OM3DRenderable>> renderables;
    float pixelRatio = 1.0f;
    bool initialized = false;
    int errorState = 0;
    OM3DCamera camera;
    // Ordered by address; guarded by the renderer's animation lock.
    std::set<std::shared_ptr<OM3DAnimation>> animations;
    std::shared_ptr<OM3DUIText> fpsOverlay;
    int64_t lastFrameTime = 0;
    glm::vec4 clearColor{0.0f};
    std::shared_ptr<OM3DTextAtlas> textAtlas;
};
