// A grouping node that draws nothing itself; its children draw as usual.
#pragma once

#include "gui/render3d/OM3DEntity.h"

class OM3DEmptyEntity : public OM3DEntity {
public:
    explicit OM3DEmptyEntity(std::weak_ptr<OM3DRenderer> renderer) : OM3DEntity(std::move(renderer)) {}

    bool init() override { return true; }
    void draw(OM3DCamera&) override {}
};
