/*
 * Keeps a sprite particle stretched between two nodes by computing its local matrix from their
 * world positions. The constructor starts an animation whose callback runs layout, which takes the
 * axes from orient and then scales and places the particle. The nodes are borrowed raw pointers,
 * so they must outlive the line or be replaced by null first.
 */
#include "gui/render3d/OM3DLineEntity.h"

#include "gui/render3d/OM3DAnimation.h"
#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DSpriteRenderer.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/fast_square_root.hpp>

#include <algorithm>
#include <limits>

// Without a sprite renderer m_renderer stays empty, and layout returns before doing anything.
OM3DLineEntity::OM3DLineEntity(const std::shared_ptr<OM3DSpriteRenderer>& sprites, const OM3DContainerHandle& handle)
    : OM3DParticle(sprites, handle), m_renderer(sprites ? sprites->rendererHandle() : std::weak_ptr<OM3DRenderer>())
{
    // The line lives as long as the animation runs: its destructor stops it
    // before the callback could see a dead line.
    m_animation = std::make_shared<OM3DAnimation>(std::numeric_limits<int64_t>::max(),
                                                  [this](OM3DAnimationCallbackArgs_t&) { layout(); });
    m_animation->start(m_renderer);
}

OM3DLineEntity::~OM3DLineEntity()
{
    m_animation->stop();
}

void OM3DLineEntity::setWidth(float width)
{
    if (!(width == m_width))
        m_width = width;
}

void OM3DLineEntity::orient(OM3DTransformNode& node, const glm::vec3& direction)
{
    const float length = glm::length(direction);
    if (length > 0.0f) {
        const glm::vec3 n = direction / length;
        glm::vec3 side = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), n);
        if (glm::length(side) < 1e-6f)
            side = glm::cross(glm::vec3(0.0f, 0.0f, 1.0f), n);
        // The cross product of two unit vectors is only as long as the sine of their angle, so it
        // is brought back to unit length. Direction (0, 0, 5) gives the axes (1, 0, 0), (0, 1, 0)
        // and (0, 0, 1).
        side = glm::normalize(side);
        const glm::vec3 up = glm::normalize(glm::cross(n, side));
        node.localMatrix[0] = glm::vec4(side, 0.0f);
        node.localMatrix[1] = glm::vec4(up, 0.0f);
        node.localMatrix[2] = glm::vec4(n, 0.0f);
        node.localMatrix[3].w = 1.0f;
    }
    node.dirty = true;
    node.markChildrenDirty();
}

void OM3DLineEntity::layout()
{
    const auto renderer = m_renderer.lock();
    if (!m_from || !m_to || !renderer)
        return;
    // If either update fails, the cached distance and length stay as they were, so the next frame
    // tries again.
    if (!m_from->tryUpdateWorldMatrix() || !m_to->tryUpdateWorldMatrix())
        return;
    const glm::vec3 from(m_from->worldMatrix()[3]);
    const glm::vec3 to(m_to->worldMatrix()[3]);
    const float length = glm::fastLength(to - from);
    const glm::vec3 mid = (from + to) * 0.5f;
    const float distance = glm::fastDistance(mid, renderer->getCamera().getPosition());
    if (distance == m_lastCameraDistance && length == m_lastLength)
        return;
    m_lastCameraDistance = distance;
    m_lastLength = length;
    const float thickness = std::min(std::max(distance / 100.0f, 0.2f), 5.0f);

    // Starting from identity matters when the ends coincide: orient then leaves the axes alone,
    // and the previous scale would be multiplied in again.
    transform.localMatrix = glm::mat4(1.0f);
    orient(transform, to - from);
    glm::mat4& m = transform.localMatrix;
    // The quarter turn brings the x axis onto the line, pointing from m_to towards m_from, so x
    // can carry the length and y the thickness.
    m = glm::rotate(m, glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    m[0] *= length;
    // At the default width of 0.05, a distance of 100 gives 1 x 0.05 x 5 = 0.25; a distance of 10
    // is held at 0.2 and gives 0.05.
    m[1] *= thickness * m_width * 5.0f;
    m[3] = glm::vec4(mid, 1.0f);
    transform.dirty = true;
    transform.markChildrenDirty();
}
