// The single camera of a renderer: the viewport size, a perspective (60
// degrees, near 0.1, far 1000) or orthographic projection, and a look-at
// view matrix from the eye towards the target with (0, 1, 0) up, cached
// behind a dirty flag. It converts between screen and world coordinates for
// picking and for placing things under the pointer. Render thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>

class OM3DCamera {
public:
    using ViewportSize = std::array<uint32_t, 2>;

    float getFieldOfView() const { return 60.0f; }
    float getFarPlane() const { return 1000.0f; }
    const ViewportSize& getViewportSize() const { return m_viewportSize; }
    std::array<int, 4> getViewport() const;
    bool isPerspective() const { return m_perspective; }

    // Stores the size, sets the GL viewport and rebuilds projection and view.
    // A zero width or height (no aspect ratio) is refused with a log line and
    // changes nothing.
    void setViewportSize(uint32_t width, uint32_t height);
    void setPerspective();
    // Pixel units with the origin at the lower left corner.
    void setOrthographic();

    const glm::mat4& getProjectionMatrix() const { return m_projection; }
    const glm::mat4& getViewMatrix();
    void updateViewMatrix();

    const glm::vec3& getPosition() const { return m_eye; }
    void setPosition(const glm::vec3& eye);
    void movePosition(const glm::vec3& delta);
    const glm::vec3& getTarget() const { return m_target; }
    void setTarget(const glm::vec3& target);

    // A world-space direction (not normalized) through the screen point,
    // pixels from the top left; it uses the view as last rebuilt.
    glm::vec3 screenToWorldRay(float x, float y) const;
    // Window x and y (from the bottom left) and depth 0..1.
    glm::vec3 worldToScreen(const glm::vec3& point);
    // Where the ray through the screen point meets the plane; false (out
    // untouched) when the ray does not go into the plane's front.
    bool screenToPlane(const glm::vec2& screen, const glm::vec3& planePoint, const glm::vec3& planeNormal,
                       glm::vec3& out) const;
    // The same with the plane `distance` in front of the eye.
    bool screenToViewPlane(const glm::vec2& screen, const glm::vec3& planeNormal, glm::vec3& out,
                           float distance) const;

private:
    void rebuildProjection();

    bool m_perspective = true;
    bool m_viewDirty = true;
    glm::mat4 m_projection{1.0f};
    glm::mat4 m_view{1.0f};
    glm::vec3 m_target{0.0f, 0.0f, -1000.0f};
    glm::vec3 m_eye{0.0f, 0.0f, 0.0f};
    ViewportSize m_viewportSize{{0, 0}};
};
