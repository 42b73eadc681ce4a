/*
 * Keeps a projection and a view matrix in step with the viewport size, eye and target, and
 * converts points between screen and world with them. Changes to the size or projection mode
 * rebuild both matrices at once, while moving the eye or target only marks the view dirty until
 * getViewMatrix is called. The conversions from screen to world are const and use the view as it
 * stands, so after a move the view has to be refreshed first.
 */
#include "gui/render3d/OM3DCamera.h"

#include "gui/render3d/OM3DGL.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OMGL.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <cmath>
#include <limits>

namespace {

constexpr float kNear = 0.1f;
constexpr float kFar = 1000.0f;
const glm::vec3 kUp(0.0f, 1.0f, 0.0f);

} // namespace

std::array<int, 4> OM3DCamera::getViewport() const
{
    return {0, 0, static_cast<int>(m_viewportSize[0]), static_cast<int>(m_viewportSize[1])};
}

void OM3DCamera::setViewportSize(uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0) {
        OM3DLogError("OM3DCamera", "Refusing viewport size %ux%u", width, height);
        return;
    }
    m_viewportSize = {width, height};
    // Needs the renderer's GL context to be current on this thread.
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    OMGL::checkError("setViewportSize");
    // One projection for both ways in: an orthographic camera keeps its
    // origin at the lower left however its size was set.
    rebuildProjection();
    updateViewMatrix();
}

void OM3DCamera::rebuildProjection()
{
    const float w = static_cast<float>(m_viewportSize[0]);
    const float h = static_cast<float>(m_viewportSize[1]);
    if (m_perspective) {
        // Before any viewport there is no aspect ratio: the identity stays.
        if (h > 0.0f && w > 0.0f)
            m_projection = glm::perspective(glm::radians(60.0f), w / h, kNear, kFar);
    } else {
        m_projection = glm::ortho(0.0f, w, 0.0f, h, kNear, kFar);
    }
}

void OM3DCamera::setPerspective()
{
    m_perspective = true;
    rebuildProjection();
    updateViewMatrix();
}

void OM3DCamera::setOrthographic()
{
    m_perspective = false;
    rebuildProjection();
    updateViewMatrix();
}

const glm::mat4& OM3DCamera::getViewMatrix()
{
    if (m_viewDirty)
        updateViewMatrix();
    return m_view;
}

void OM3DCamera::updateViewMatrix()
{
    // The eye and target must differ, and the line between them must not be parallel to kUp;
    // otherwise lookAt normalizes a zero vector and the matrix fills with NaN.
    m_view = glm::lookAt(m_eye, m_target, kUp);
    m_viewDirty = false;
}

void OM3DCamera::setPosition(const glm::vec3& eye)
{
    m_eye = eye;
    m_viewDirty = true;
}

void OM3DCamera::movePosition(const glm::vec3& delta)
{
    m_eye += delta;
    m_viewDirty = true;
}

void OM3DCamera::setTarget(const glm::vec3& target)
{
    m_target = target;
    m_viewDirty = true;
}

glm::vec3 OM3DCamera::screenToWorldRay(float x, float y) const
{
    const glm::mat4 inverse = glm::inverse(m_projection * m_view);
    const float w = static_cast<float>(m_viewportSize[0]);
    const float h = static_cast<float>(m_viewportSize[1]);
    // Maps pixels to -1..1 and flips y, which counts down from the top. In an 800 x 600 viewport
    // the point (600, 150) becomes (0.5, 0.5).
    const float ndcX = 2.0f * x / w - 1.0f;
    const float ndcY = 2.0f * (h - y) / h - 1.0f;
    auto unproject = [&](float depth) {
        const glm::vec4 q = inverse * glm::vec4(ndcX, ndcY, 2.0f * depth - 1.0f, 1.0f);
        return glm::vec3(q) / q.w;
    };
    // In perspective the first point lies about 0.11 in front of the eye, while the second depth
    // is past infinity and lands just behind it. The difference therefore points into the scene,
    // and swapping the operands would reverse it.
    return unproject(kNear) - unproject(kFar);
}

glm::vec3 OM3DCamera::worldToScreen(const glm::vec3& point)
{
    // Goes through getViewMatrix, so a pending move of the eye or target is applied here.
    const glm::vec4 clip = m_projection * getViewMatrix() * glm::vec4(point, 1.0f);
    const glm::vec3 ndc = glm::vec3(clip) / clip.w;
    // Maps -1..1 to pixels: x = 0.5 in a viewport 800 wide gives 0.75 * 800 = 600.
    return glm::vec3((ndc.x * 0.5f + 0.5f) * static_cast<float>(m_viewportSize[0]),
                     (ndc.y * 0.5f + 0.5f) * static_cast<float>(m_viewportSize[1]), ndc.z * 0.5f + 0.5f);
}

bool OM3DCamera::screenToPlane(const glm::vec2& screen, const glm::vec3& planePoint, const glm::vec3& planeNormal,
                               glm::vec3& out) const
{
    const glm::vec3 dir = screenToWorldRay(screen.x, screen.y);
    const float denom = glm::dot(dir, planeNormal);
    // A ray along the plane (denominator 0) never meets it.
    if (!(denom < std::numeric_limits<float>::epsilon()) || denom == 0.0f)
        return false;
    // The direction's length cancels out, so it need not be normalized. From an eye at the origin
    // with direction (0, 0, -0.1), a plane through (0, 0, -10) with normal (0, 0, 1) gives t = -10
    // / -0.1 = 100 and the point (0, 0, -10).
    const float t = glm::dot(planePoint - m_eye, planeNormal) / denom;
    out = m_eye + dir * t;
    return true;
}

bool OM3DCamera::screenToViewPlane(const glm::vec2& screen, const glm::vec3& planeNormal, glm::vec3& out,
                                   float distance) const
{
    // The distance is measured along the view axis, not along the ray, so on a plane facing the
    // camera a point off the centre lies farther from the eye than that.
    const glm::vec3 planePoint = m_eye + glm::normalize(m_target - m_eye) * distance;
    return screenToPlane(screen, planePoint, planeNormal, out);
}
