// A unit square facing +z, drawn with "shaders/basic.vert" and
// "shaders/basic.frag" (filled with its background colour, premultiplied)
// unless a subclass names other shaders; depth test and face culling are off
// while it draws.
#pragma once

#include "gui/render3d/OM3DEntity.h"

class OM3DQuadEntity : public OM3DEntity {
public:
    explicit OM3DQuadEntity(std::weak_ptr<OM3DRenderer> renderer);

    bool init() override;
    void draw(OM3DCamera& camera) override;
};
