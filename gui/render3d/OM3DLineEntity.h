// A line between two transform nodes, drawn as a sprite particle stretched
// from one end to the other. An endless animation on the sprite renderer's
// renderer lays it out every frame, but rebuilds the matrix only when the
// line's length or its distance from the camera changed; the thickness grows
// with that distance (between 0.2 and 5 times width x 5).
#pragma once

#include "gui/render3d/OM3DParticle.h"

#include <glm/vec3.hpp>

#include <memory>
#include <string>

class OM3DLineEntity : public OM3DParticle {
public:
    OM3DLineEntity(const std::shared_ptr<OM3DSpriteRenderer>& sprites, const OM3DContainerHandle& handle);
    // Stops the layout animation; the renderer drops it at its next update.
    ~OM3DLineEntity() override;

    void setFrom(OM3DTransformNode* node) { m_from = node; }
    void setTo(OM3DTransformNode* node) { m_to = node; }
    // Stored only when it differs (NaN always differs).
    void setWidth(float width);
    float getWidth() const { return m_width; }
    void setTag(const std::string& tag) { m_tag = tag; }
    const std::string& getTag() const { return m_tag; }

    // Points node's local Z axis along `direction` (translation kept). A
    // direction along the up axis (0, 1, 0), which gives no cross product,
    // takes (0, 0, 1) as its up axis; a zero direction leaves the axes as
    // they are.
    static void orient(OM3DTransformNode& node, const glm::vec3& direction);

private:
    void layout();

    OM3DTransformNode* m_from = nullptr;
    OM3DTransformNode* m_to = nullptr;
    float m_width = 0.05f;
    float m_lastCameraDistance = 0.0f;
    float m_lastLength = 0.0f;
    std::shared_ptr<OM3DAnimation> m_animation;
    std::weak_ptr<OM3DRenderer> m_renderer;
    std::string m_tag;
};
