// One line of text on the screen in pixel coordinates (its transform's
// translation, from the lower left corner), above the 3D scene: while its
// text entity draws, the camera looks at the origin from z = 10 with the
// orthographic pixel projection and depth testing is off; afterwards the
// camera's eye and target are restored and it is perspective again.
#pragma once

#include "gui/render3d/OM3DRenderable.h"

#include <glm/vec3.hpp>

#include <memory>

class OM3DUIText : public OM3DRenderable {
public:
    explicit OM3DUIText(std::weak_ptr<OM3DRenderer> renderer);
    ~OM3DUIText() override;

    // Creates the text entity (font size 32) as the only child.
    bool init() override;
    void draw(OM3DCamera& camera) override;
    void drawAfterChildren(OM3DCamera& camera) override;

    // Empty until init.
    std::shared_ptr<OM3DTextEntity>& getTextEntity() { return textEntity; }

    glm::vec3 savedPosition{0.0f};
    glm::vec3 savedTarget{0.0f};
    std::shared_ptr<OM3DTextEntity> textEntity;
};
