// How the tracker graph answers the user: pointer input and gestures,
// selecting a node with its connected nodes and unselecting it, the camera
// (animated moves, fitting a rectangle, limits) and the scene's animations.
#include "gui/views/VELTrackersGraphView.h"

#include "gui/render3d/OM3DAnimation.h"
#include "gui/render3d/OM3DCamera.h"
#include "gui/render3d/OM3DGestureHandler.h"
#include "gui/render3d/OM3DLineEntity.h"
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DRenderLayer.h"
#include "gui/views/VELSiteInfoEntity.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DSpriteRenderer.h"
#include "gui/render3d/OM3DUtils.h"
#include "gui/render3d/PDGraph.h"
#include "gui/views/VELSiteNodeEntity.h"
#include "gui/views/VELTrackersGraphViewPrivate.h"

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include <algorithm>
#include <cmath>

using namespace VELTrackersGraph;

using namespace VELTrackersGraphShared;

namespace {

// Fast at first, slow at the end: 0.5 gives 0.75.
float easeOutQuad(float t)
{
    return t * (2.0f - t);
}
// Gets closer to the goal sooner than the quadratic: 0.5 gives 0.875.
float easeOutCubic(float t)
{
    const float u = t - 1.0f;
    return u * u * u + 1.0f;
}
// Overshoots and comes back: 0.5 already gives about 1.09, while 1 gives exactly 1. A value driven
// by it passes its goal for a while.
float easeOutBack(float t)
{
    const float u = t - 1.0f;
    return u * u * (2.70158f * u + 1.70158f) + 1.0f;
}
float easeInQuad(float t)
{
    return t * t;
}
// The two halves meet at 0.5, where both give 0.5; 0.25 gives 0.125 and 0.75 gives 0.875.
float easeInOutQuad(float t)
{
    return t < 0.5f ? 2.0f * t * t : -1.0f + (4.0f - 2.0f * t) * t;
}

// This is the translation of the node's own matrix. The callers use it as a world position, which
// relies on nodes having no moved parent.
glm::vec3 positionOf(const VELTrackerNodeEntity& node)
{
    return glm::vec3(node.transform.localMatrix[3]);
}

// Colours live in the renderer's instance array, so a line that is null or in no renderer is
// passed over, and its width stays as it was too.
void setLine(const std::shared_ptr<OM3DLineEntity>& line, uint32_t rgba, float width)
{
    const auto renderer = line ? line->getRenderer() : nullptr;
    if (!renderer || line->getInstanceIndex() < 0)
        return;
    renderer->backgroundColors[static_cast<size_t>(line->getInstanceIndex())] = OM3DUtils::colorFromRgba(rgba);
    line->setWidth(width);
}

void setLineColour(const std::shared_ptr<OM3DLineEntity>& line, const glm::vec4& colour, float width)
{
    const auto renderer = line ? line->getRenderer() : nullptr;
    if (!renderer || line->getInstanceIndex() < 0)
        return;
    renderer->backgroundColors[static_cast<size_t>(line->getInstanceIndex())] = colour;
    line->setWidth(width);
}

// A node outside any renderer has no stored colour and yields transparent black.
glm::vec4 backgroundOf(const VELTrackerNodeEntity& node)
{
    const auto renderer = node.getRenderer();
    if (!renderer || node.getInstanceIndex() < 0)
        return glm::vec4(0.0f);
    return renderer->backgroundColors[static_cast<size_t>(node.getInstanceIndex())];
}

void setBackground(VELTrackerNodeEntity& node, const glm::vec4& colour)
{
    const auto renderer = node.getRenderer();
    if (renderer && node.getInstanceIndex() >= 0)
        renderer->backgroundColors[static_cast<size_t>(node.getInstanceIndex())] = colour;
}

} // namespace

// A fade that ends at exactly 0 thereby switches its layer off as well; the background blur below
// works the same way.
void VELTrackersGraphView::setBaseBlur(float blur)
{
    m_baseBlur = blur;
    m_baseLayer->setEnabled(blur > 0.0f);
}

void VELTrackersGraphView::setBackgroundBlur(float blur)
{
    m_backgroundBlur = blur;
    m_backgroundItemBlurLayer->setEnabled(blur > 0.0f);
}

// Keeps the eye inside the square given by cameraBound and between heights 30 and 500. The target
// takes the eye's x and y, so the camera goes on looking straight down at the graph after a
// correction.
void VELTrackersGraphView::clampCamera()
{
    OM3DCamera& camera = m_renderer->getCamera();
    glm::vec3 eye = camera.getPosition();
    const float b = cameraBound();
    eye.x = std::clamp(eye.x, -b, b);
    eye.y = std::clamp(eye.y, -b, b);
    eye.z = std::clamp(eye.z, 30.0f, 500.0f);
    camera.setPosition(eye);
    camera.setTarget(glm::vec3(eye.x, eye.y, camera.getTarget().z));
}

// Leaves m_cameraAnimation null, which translateCamera and its callers rely on. The reason is
// logged only when a move is really cut short.
void VELTrackersGraphView::stopCameraAnimation(const char* reason)
{
    if (!m_cameraAnimation)
        return;
    if (m_cameraAnimation->getState() != OM3DAnimation::Completed)
        OM3DLogDebug(kGraphTag, "%s", reason);
    m_cameraAnimation->stop();
    m_cameraAnimation.reset();
}

// The single entry for planned camera moves: target is a position when absolute, otherwise an
// offset from the present eye. The goal is clamped before use, so a requested height of 20 becomes
// 30, and the clamped goal is what the caller gets back. Any leftover pan velocity is cleared
// first, so it can't pull against the move.
glm::vec3 VELTrackersGraphView::translateCamera(const glm::vec3& target, int64_t durationMs, bool withBlur,
                                                bool absolute)
{
    m_cameraVelocity = glm::vec3(0.0f);
    OM3DCamera& camera = m_renderer->getCamera();
    glm::vec3 goal = absolute ? target : camera.getPosition() + target;
    const float b = cameraBound();
    goal.x = std::clamp(goal.x, -b, b);
    goal.y = std::clamp(goal.y, -b, b);
    goal.z = std::clamp(goal.z, 30.0f, 500.0f);
    stopCameraAnimation("zoom anim stopped by new translation");
    // An immediate move creates no animation, and the old one was dropped just above. That is why
    // callers test m_cameraAnimation before setting an easing on it.
    if (durationMs < 1) {
        camera.setPosition(goal);
        camera.setTarget(glm::vec3(goal.x, goal.y, 0.0f));
        return goal;
    }
    m_cameraGoal = goal;
    const glm::vec3 start = camera.getPosition();
    const bool blur = withBlur && m_config.mode == Desktop;
    // Start and goal are captured by value, so the path stays fixed while the camera itself
    // changes on each step. The blur, used in Desktop mode only, falls from 0.5 to 0 along the
    // way.
    m_cameraAnimation = std::make_shared<OM3DAnimation>(durationMs, [this, start, goal, blur](
                                                                        OM3DAnimationCallbackArgs_t& args) {
        OM3DCamera& cam = m_renderer->getCamera();
        const glm::vec3 eye = start + (goal - start) * args.progress;
        cam.setPosition(eye);
        cam.setTarget(glm::vec3(eye.x, eye.y, 0.0f));
        if (blur)
            setBaseBlur((1.0f - args.progress) * 0.5f);
    });
    // Linear is the default; callers that want another curve replace it right after this method
    // returns.
    m_cameraAnimation->easing = [](float t) { return t; };
    m_cameraAnimation->start(m_renderer);
    return goal;
}

// World y grows upwards, so top is the largest y and bottom the smallest.
void VELTrackersGraphView::layoutBounds(float& left, float& top, float& right, float& bottom) const
{
    left = m_layout->minX();
    top = m_layout->maxY();
    right = m_layout->maxX();
    bottom = m_layout->minY();
}

// Finds the eye position from which the rectangle fits the view. The half angle is narrowed by the
// aspect ratio in both orientations, so the height suits the tighter direction. With a half angle
// of 30 degrees and aspect 2 it becomes 15, whose tangent is about 0.268; a rectangle 40 wide and
// 20 high needs 20 / 0.268, about 74.6, plus 10 of spare distance. A viewport of height 0 counts
// as square.
glm::vec3 VELTrackersGraphView::layoutFitGoal(float left, float top, float right, float bottom) const
{
    const OM3DCamera& camera = m_renderer->getCamera();
    const auto& viewport = camera.getViewportSize();
    const float aspect = viewport[1] == 0 ? 1.0f : static_cast<float>(viewport[0]) / static_cast<float>(viewport[1]);
    float angle = camera.getFieldOfView() / 2.0f;
    if (aspect < 1.0f)
        angle *= aspect;
    else if (aspect > 1.0f)
        angle /= aspect;
    const float t = std::tan(angle * static_cast<float>(M_PI) / 180.0f);
    glm::vec3 goal((left + right) / 2.0f, (top + bottom) / 2.0f,
                   std::max(std::fabs(left - right) / 2.0f / t, std::fabs(top - bottom) / 2.0f / t) + 10.0f);
    // Applied last, because the margin shift depends on the height just worked out.
    d->applyCenteringMargins(goal);
    return goal;
}

// Clamping happens in translateCamera, so a very large rectangle may not fit fully at the height
// limit of 500.
void VELTrackersGraphView::fitCameraToBounds(float left, float top, float right, float bottom, int64_t durationMs)
{
    const glm::vec3 goal = layoutFitGoal(left, top, right, bottom);
    OM3DLogDebug(kGraphTag, "bounds [%f, %f, %f, %f], pos:[%f,%f,%f]", static_cast<double>(left),
                 static_cast<double>(top), static_cast<double>(right), static_cast<double>(bottom),
                 static_cast<double>(goal.x), static_cast<double>(goal.y), static_cast<double>(goal.z));
    translateCamera(goal, durationMs, false, true);
    if (m_cameraAnimation)
        m_cameraAnimation->easing = easeOutCubic;
}

void VELTrackersGraphView::resetView(int64_t durationMs)
{
    float left, top, right, bottom;
    layoutBounds(left, top, right, bottom);
    fitCameraToBounds(left, top, right, bottom, durationMs);
}

// Only the state changes. The running animation sees Idle in its callback and stops steering the
// camera, but goes on fading the background blur.
void VELTrackersGraphView::stopInitialAnimation()
{
    if (d->animationState == InitialAnimation)
        setAnimationState(Idle);
}

// Plays the opening: the camera drops from height 500 to the centre of mass at height 70 within a
// second, then keeps refitting to the layout, which may still be spreading, for the rest of ten
// seconds. A press ends the steering through stopInitialAnimation.
void VELTrackersGraphView::doInitialAnimation()
{
    OM3DCamera& camera = m_renderer->getCamera();
    camera.setPosition(glm::vec3(0.0f, 0.0f, 500.0f));
    camera.setTarget(glm::vec3(0.0f));
    float cx = 0.0f;
    float cy = 0.0f;
    m_layout->getCenterOfMass(cx, cy);
    translateCamera(glm::vec3(cx, cy, 70.0f), 1000, false, true);
    // With this curve the eye dips below its goal before settling: at an eased progress of 1.088
    // the height is 500 - 430 * 1.088, about 32, before it returns to 70.
    if (m_cameraAnimation)
        m_cameraAnimation->easing = easeOutBack;
    if (m_initialAnimation)
        m_initialAnimation->stop();
    const int64_t duration = 10000;
    m_initialAnimation = std::make_shared<OM3DAnimation>(duration, [this, duration](OM3DAnimationCallbackArgs_t& args) {
        // Turns progress back into seconds, capped at 1, so the blur is gone after the first of
        // the ten seconds. At progress 0.05, half a second in, e is 0.5 and the blur 0.75.
        const float e = std::min(static_cast<float>(duration) * args.progress / 1000.0f, 1.0f);
        setBackgroundBlur((1.0f - e) * 1.5f);
        const int state = d->animationState;
        if (state == Idle)
            return;
        if (state != InitialAnimation) {
            args.animation->stop();
            return;
        }
        // A new fit starts only once the previous move has ended, so the moves follow one another
        // instead of restarting on each frame. The last step forces one more fit, so the view ends
        // on the final bounds.
        const bool cameraRunning = m_cameraAnimation && m_cameraAnimation->getState() != OM3DAnimation::Completed;
        if (!cameraRunning || args.progress >= 1.0f) {
            float left, top, right, bottom;
            layoutBounds(left, top, right, bottom);
            translateCamera(layoutFitGoal(left, top, right, bottom), 2000, false, true);
            if (m_cameraAnimation)
                m_cameraAnimation->easing = easeInOutQuad;
        }
        if (args.progress >= 1.0f)
            setAnimationState(Idle);
    });
    m_initialAnimation->start(m_renderer);
    setAnimationState(InitialAnimation);
}

// Lets a new node rise into the graph's plane. It is first pushed back by the whole far distance,
// which keeps it out of sight during its delay; the animation then brings z from half that
// distance up to 0.
void VELTrackersGraphView::setupAnimationForNewNode(const std::shared_ptr<VELTrackerNodeEntity>& sprite)
{
    const float far = m_renderer->getCamera().getFarPlane();
    sprite->transform.localMatrix[3].z -= far;
    sprite->transform.dirty = true;
    sprite->transform.markChildrenDirty();
    // The node is held weakly, so one removed during its appearance is simply skipped. The counter
    // is lowered outside that check, or a removed node would lengthen the delays of later ones for
    // good.
    auto animation = std::make_shared<OM3DAnimation>(600, [this, weak = std::weak_ptr<VELTrackerNodeEntity>(sprite),
                                                           far](OM3DAnimationCallbackArgs_t& args) {
        if (const auto node = weak.lock()) {
            node->transform.localMatrix[3].z = (1.0f - args.progress) * (-far / 2.0f);
            node->transform.dirty = true;
            node->transform.markChildrenDirty();
        }
        if (args.progress >= 1.0f)
            --m_pendingAppearCount;
    });
    animation->easing = easeOutQuad;
    // Staggers nodes added together by 10 ms for each one still pending: the first starts at once,
    // the 51st after 500 ms, and from 100 pending on the wait stays at 1000 ms.
    animation->delay = std::min<int64_t>(10 * static_cast<int64_t>(m_pendingAppearCount), 1000);
    ++m_pendingAppearCount;
    animation->start(m_renderer);
}

// Entry for raw pointer input, where type 0 is a press, 1 a move and 2 a release. Any input takes
// the camera over from a running move. The gesture handler gets all pointers, handlePointer just
// one of them.
void VELTrackersGraphView::injectManipulationEvent(const std::vector<PointerInput>& inputs)
{
    if (inputs.empty()) {
        OM3DLogWarning(kGraphTag, "empty manipulation input");
        return;
    }
    stopCameraAnimation("zoom anim stopped by manipulation event");
    setBaseBlur(0.0f);

    OM3DGestureHandler::InputSnapshot snapshot;
    for (const PointerInput& input : inputs)
        snapshot.inputs.push_back({input.type, input.x, input.y});
    // Comes before handlePointer, which lets go of the dragged node on a release; onSelected needs
    // that node and m_nodeDragMoved to tell a drag from a tap.
    m_gestureHandler->onInput(snapshot);

    const bool anyUp = std::any_of(inputs.begin(), inputs.end(), [](const PointerInput& p) { return p.type == 2; });
    // While several fingers are down and none lifts, the input is left to the gestures alone, so a
    // pinch doesn't also pan.
    if (inputs.size() > 1 && !anyUp)
        return;
    // The last pointer that is pressed or moving wins; the first one serves when all are releases.
    const PointerInput* chosen = &inputs.front();
    for (const PointerInput& input : inputs)
        if (input.type == 0 || input.type == 1)
            chosen = &input;
    int type = chosen->type;
    // When one of two fingers lifts, the other is treated as freshly pressed. During a pan this
    // just resets the last position, so the view doesn't jump to the remaining finger.
    if (inputs.size() == 2 && anyUp)
        type = 0;
    handlePointer(type, chosen->x, chosen->y);
}

// A small state machine: a press starts either a pan (m_panning) or a node drag (m_draggedNode),
// moves feed whichever is active, and a release ends it. Selecting isn't done here but by the tap
// in onGesture.
void VELTrackersGraphView::handlePointer(int type, float x, float y)
{
    OM3DCamera& camera = m_renderer->getCamera();
    if (m_panning) {
        if (type == 2) {
            m_panning = false;
        } else if (type == 1) {
            stopCameraAnimation("zoom anim stopped by move event");
            m_panMoved = true;
            // Both points are taken with the camera still unmoved. Moving it by their difference
            // keeps the grabbed spot of the plane under the pointer.
            const glm::vec3 before = d->screenToWorld(m_lastX, m_lastY);
            const glm::vec3 after = d->screenToWorld(x, y);
            const glm::vec3 delta = before - after;
            camera.movePosition(glm::vec3(delta.x, delta.y, 0.0f));
            // Adds the square of a fifth of the step with its sign kept, so quick strokes count
            // far more than slow ones: a step of 5 adds 1, a step of -10 adds -4.
            m_cameraVelocity.x += 0.2f * delta.x * std::fabs(0.2f * delta.x);
            m_cameraVelocity.y += 0.2f * delta.y * std::fabs(0.2f * delta.y);
            const glm::vec3 eye = camera.getPosition();
            camera.setTarget(glm::vec3(eye.x, eye.y, 0.0f));
            m_lastX = x;
            m_lastY = y;
        } else {
            m_lastX = x;
            m_lastY = y;
        }
        return;
    }
    if (type == 2) {
        // A node pinned by the press is given back to the layout, unless it is selected, since a
        // selection keeps its nodes pinned.
        if (m_draggedNode && !m_draggedNode->isSelected())
            if (PDGraphNode* node = layoutNodeForEntity(*m_draggedNode))
                PDGraphNode::setFixed(node, false);
        m_draggedNode.reset();
        return;
    }
    if (type == 1) {
        if (!m_draggedNode) {
            if (m_config.mode == Desktop)
                hoverTrackers(x, y);
            return;
        }
        d->lastChangeMs = OM3DUtils::nowMs();
        // Small jitter during a tap must not count as a drag: at pixel ratio 2 the pointer has to
        // travel more than 8 pixels on one axis. Once past that, each move counts, however small.
        const float slop = 4.0f * m_config.pixelRatio;
        if (!m_nodeDragMoved && std::fabs(x - m_lastX) <= slop && std::fabs(y - m_lastY) <= slop)
            return;
        const glm::vec3 ray = camera.screenToWorldRay(x, y);
        // Written as a negation so that a NaN direction is refused as well.
        if (!(ray.z < kGraphEpsilon)) {
            OM3DLogWarning(kGraphTag, "not intersect");
            return;
        }
        glm::mat4& local = m_draggedNode->transform.localMatrix;
        const glm::vec3 eye = camera.getPosition();
        // Follows the ray to the node's own height, which may differ from 0 while it is still
        // appearing. With the eye at 100, the node at 0 and ray.z at -0.5, t is 200.
        const float t = (local[3].z - eye.z) / ray.z;
        local[3].x = eye.x + ray.x * t;
        local[3].y = eye.y + ray.y * t;
        m_draggedNode->transform.dirty = true;
        m_draggedNode->transform.markChildrenDirty();
        // The layout's copy has to follow, or it would still hold the node's old position.
        if (PDGraphNode* node = layoutNodeForEntity(*m_draggedNode)) {
            node->x = local[3].x;
            node->y = local[3].y;
        }
        m_nodeDragMoved = true;
        return;
    }
    // Down.
    stopInitialAnimation();
    // Only finds the node, without selecting it. The node is pinned at once, so the layout can't
    // move it away from under the pointer before the drag begins.
    if (auto hit = nodeAt(x, y, false)) {
        m_draggedNode = hit;
        if (PDGraphNode* node = layoutNodeForEntity(*hit))
            PDGraphNode::setFixed(node, true);
        m_nodeDragMoved = false;
    } else {
        m_panning = true;
        m_panMoved = false;
    }
    m_lastX = x;
    m_lastY = y;
}

// Shows the hover card for the first tracker, in map order, under the pointer. Unlike nodeAt it
// tests the drawn radius without the touch enlargement.
void VELTrackersGraphView::hoverTrackers(float x, float y)
{
    VELSiteInfoEntity& card = *d->hoverCard;
    for (const auto& entry : m_trackers) {
        const auto& sprite = entry.second->sprite;
        if (!sprite || !m_renderer->hitTest(x, y, positionOf(*sprite), sprite->getSizeOffset() + sprite->getSize()))
            continue;
        // A tracker already on the hover card keeps its fade going.
        if (sprite != d->selectedNode && (card.tracker() != sprite || card.hidden))
            showConnectedNodeInfoForTracker(sprite);
        return;
    }
    // A fade still running would show the card again for the next node.
    if (m_hoverCardAnimation)
        m_hoverCardAnimation->stop();
    card.setTracker(nullptr);
}

// Sets the tracker on the card even when the card may not be shown, and only then decides about
// the fade.
void VELTrackersGraphView::showConnectedNodeInfoForTracker(const std::shared_ptr<VELTrackerNodeEntity>& tracker)
{
    VELSiteInfoEntity& card = *d->hoverCard;
    card.setTracker(tracker);
    if (card.hidden || !d->selectionInfoVisible)
        return;
    // Opacity drops to 0 before the fade starts, so the new tracker's card doesn't flash at the
    // old opacity.
    card.setOpacity(0.0f);
    if (m_hoverCardAnimation)
        m_hoverCardAnimation->stop();
    // The card, not the scene: the animation may outlive neither.
    std::weak_ptr<VELSiteInfoEntity> weakCard = d->hoverCard;
    m_hoverCardAnimation = std::make_shared<OM3DAnimation>(100, [weakCard](OM3DAnimationCallbackArgs_t& args) {
        if (const auto shown = weakCard.lock())
            shown->setOpacity(args.progress);
    });
    m_hoverCardAnimation->easing = easeInQuad;
    m_hoverCardAnimation->start(m_renderer);
}

// Returns the first hit, not the nearest: where nodes overlap, sites win over unsafe sites and
// those over trackers. The radius is scaled by touchRadiusScale to make small nodes easier to hit.
std::shared_ptr<VELTrackerNodeEntity> VELTrackersGraphView::nodeAt(float x, float y, bool select)
{
    std::shared_ptr<VELTrackerNodeEntity> hit;
    auto test = [&](const std::shared_ptr<VELTrackerNodeEntity>& sprite) {
        if (hit || !sprite)
            return;
        const float radius = (sprite->getSizeOffset() + sprite->getSize()) * m_config.touchRadiusScale;
        if (m_renderer->hitTest(x, y, positionOf(*sprite), radius))
            hit = sprite;
    };
    for (const auto& site : m_sites)
        test(site.second->sprite);
    for (const auto& site : m_unsafeSites)
        test(site.second->sprite);
    for (const auto& tracker : m_trackers)
        test(tracker.second->sprite);
    if (hit && select)
        onSelected(hit);
    return hit;
}

// Pinch zooms, double tap approaches a spot, tap selects or clears the selection. Gestures without
// pointers do nothing for either tap.
void VELTrackersGraphView::onGesture(int type, const std::vector<PointerInput>& inputs, float pinchDelta)
{
    OM3DCamera& camera = m_renderer->getCamera();
    if (type == OM3DGestureHandler::GesturePinch) {
        m_cameraVelocity = glm::vec3(0.0f);
        glm::vec2 c(0.0f);
        for (const PointerInput& input : inputs)
            c += glm::vec2(input.x, input.y);
        if (!inputs.empty())
            c /= static_cast<float>(inputs.size());
        const glm::vec3 ray = camera.screenToWorldRay(c.x, c.y);
        const glm::vec3 p = d->screenToWorld(c.x, c.y);
        const glm::vec3 previous = camera.getPosition();
        // The step grows with the distance to the point under the fingers, so zooming feels alike
        // near and far: at pixel ratio 1 a distance of 106 gives 2 and 530 gives 10. The clamp
        // keeps it from stalling close up.
        float s = std::max(glm::length(p - previous), 1.0f) / 530.0f * 10.0f / m_renderer->getPixelRatio();
        s = std::clamp(s, 1.0f, 10.0f);
        camera.movePosition(ray * (pinchDelta * s));
        clampCamera();
        // At a height limit the clamp stops z but not x and y, so the view would slide sideways
        // with each further pinch; going back to the earlier position prevents that.
        if (std::fabs(camera.getPosition().z - previous.z) < 0.01f) {
            camera.setPosition(previous);
            clampCamera();
        }
        return;
    }
    if (type == OM3DGestureHandler::GestureDoubleTap) {
        OM3DLogDebug(kGraphTag, "gesture %d", type);
        if (inputs.empty())
            return;
        const glm::vec3 ray = camera.screenToWorldRay(inputs.front().x, inputs.front().y);
        if (ray.z < kGraphEpsilon) {
            const glm::vec3 eye = camera.getPosition();
            // Goes half of the way along the ray to the plane: from height 200 to 100. From 40 it
            // would reach 20, which translateCamera raises to 30.
            translateCamera(eye + ray * (-eye.z / ray.z) / 2.0f, 100, false, true);
        }
        return;
    }
    if (type == OM3DGestureHandler::GestureTap) {
        OM3DLogDebug(kGraphTag, "gesture %d", type);
        if (inputs.empty())
            return;
        const auto hit = nodeAt(inputs.front().x, inputs.front().y, false);
        if (hit) {
            m_delegate->onNodeClicked(*this, hit->getType(), hit->getName());
            // The host hears of each tap on a node, but a tap on the selected one changes nothing
            // else. For another node the old selection must be given up first, because onSelected
            // in the Selected state merely refreshes the present one.
            if (hit != d->selectedNode) {
                unselectCurrentSiteAndTrackers();
                onSelected(hit);
            }
        } else if (d->selectedNode) {
            unselectCurrentSiteAndTrackers();
        }
    }
}

// A name not found among the sites is also looked for among the unsafe ones. An unknown name still
// clears an existing selection, and the result tells only whether the node was found.
bool VELTrackersGraphView::selectNodeWithName(const std::string& name, int type)
{
    auto node = d->findNodeEntity(type, name);
    if (!node && type == Site)
        node = d->findNodeEntity(UnsafeSite, name);
    if (node != d->selectedNode)
        unselectCurrentSiteAndTrackers();
    if (!node) {
        OM3DLogVerbose(kGraphTag, "Node not found");
        return false;
    }
    onSelected(node);
    return true;
}

// Brings c, a neighbour of the selected node n, into the selection: pinned, highlighted, drawn by
// the selection's renderers. The box is left, top, right, bottom with top the larger y, and grows
// to include c with twice its size as margin: at x = 10 and size 3 the right edge is at least 16.
void VELTrackersGraphView::joinSelection(const std::shared_ptr<VELTrackerNodeEntity>& n,
                                         const std::shared_ptr<VELTrackerNodeEntity>& c, LinkEntry& link,
                                         float box[4])
{
    const glm::vec3 p = positionOf(*c);
    const float m = 2.0f * c->getSize();
    box[0] = std::min(box[0], p.x - m);
    box[2] = std::max(box[2], p.x + m);
    box[1] = std::max(box[1], p.y + m);
    box[3] = std::min(box[3], p.y - m);
    const bool siteSelected = n->getType() == VELTrackerNodeEntity::Site;
    c->moveToRenderer(c->getType() == VELTrackerNodeEntity::Tracker ? m_selectedTrackerNodeRenderer : m_selectedSiteRenderer);
    if (PDGraphNode* node = layoutNodeForEntity(*c))
        PDGraphNode::setFixed(node, true);
    c->setSelected(true);
    // A tracker beside a selected site shows what it did on that site alone; unselecting puts its
    // total back.
    if (siteSelected)
        c->setCount(link.blocks + link.cookies);
    // The site's colour is used either way: a selected site lends it to its trackers, while a site
    // beside a selected tracker keeps its own. The line gets the same colour.
    const glm::vec4 colour = siteSelected ? backgroundOf(*n) : backgroundOf(*c);
    setBackground(*c, colour);
    setLineColour(link.line, colour, 0.06f);
    if (link.line)
        m_selectedTrackerLineRenderer->takeParticle(link.line, OM3DSpriteRenderer::kAppend);
}

// Selects n and its neighbours. The order matters: earlier animations are finished, the neighbours
// join and widen the box, n changes renderer, and only then do the ring, the host's details and
// the camera follow.
void VELTrackersGraphView::onSelected(const std::shared_ptr<VELTrackerNodeEntity>& n)
{
    if (m_draggedNode && m_nodeDragMoved)
        return;
    OM3DLogInfo(kGraphTag, "onSelected");
    const int state = d->animationState;
    // Requests during the 250 ms of a running selection are dropped, so two selections never mix
    // their nodes.
    if (state == Selecting)
        return;
    // With a selection in place, n is ignored and the present node's details are sent again;
    // Mobile also returns to it.
    if (state == Selected) {
        if (!d->selectedNode) {
            setAnimationState(Idle);
        } else {
            sendSelectedNodeDetails();
            if (d->selectedNode->getType() == VELTrackerNodeEntity::Site)
                d->infoCard->setSite(d->selectedNode);
            if (m_config.mode == Mobile) {
                const glm::vec3 p = positionOf(*d->selectedNode);
                fitCameraToBounds(p.x - 15.0f, p.y + 15.0f, p.x + 15.0f, p.y - 15.0f, 250);
            }
            return;
        }
    }
    if (n == d->selectedNode) {
        OM3DLogInfo(kGraphTag, "User selected same node");
        return;
    }
    OM3DLogInfo(kGraphTag, "Sending site details");
    // Brings an unselection still in progress to its end, so its nodes are back in the ordinary
    // renderers before new ones are taken.
    if (m_selectionAnimation)
        m_selectionAnimation->finish();

    const glm::vec3 p = positionOf(*n);
    // An unsafe site has no links to highlight, so it is neither pinned nor animated and goes
    // straight to Selected.
    if (n->getType() == VELTrackerNodeEntity::UnsafeSite) {
        d->setSelectedNode(n);
        // An unsafe site's card carries its name alone, in the unsafe red.
        d->infoCard->setTracker(n);
        sendSelectedNodeDetails();
        setAnimationState(Selected);
        fitCameraToBounds(p.x - 15.0f, p.y + 15.0f, p.x + 15.0f, p.y - 15.0f, 250);
        return;
    }
    n->setSelected(true);
    d->infoCard->setSite(n);
    if (PDGraphNode* node = layoutNodeForEntity(*n))
        PDGraphNode::setFixed(node, true);
    if (m_cameraAnimation)
        m_cameraAnimation->finish();
    setAnimationState(Selecting);
    m_selectionAnimation = std::make_shared<OM3DAnimation>(250, [this](OM3DAnimationCallbackArgs_t& args) {
        setBackgroundBlur(2.0f * args.progress);
        // The state test keeps a late step from overwriting a state set in the meantime.
        if (args.progress >= 1.0f && d->animationState == Selecting)
            setAnimationState(Selected);
    });
    m_selectionAnimation->start(m_renderer);

    // The starting box reaches 15 to each side of n, so a node without neighbours is still framed
    // at a sensible distance.
    float box[4] = {p.x - 15.0f, p.y + 15.0f, p.x + 15.0f, p.y - 15.0f};
    if (n->getType() == VELTrackerNodeEntity::Site) {
        const auto site = m_sites.find(n->getName());
        if (site != m_sites.end()) {
            for (const auto& weak : site->second->trackers) {
                const auto tracker = weak.lock();
                if (!tracker)
                    continue;
                const auto link = tracker->links.find(n->getName());
                if (link == tracker->links.end()) {
                    OM3DLogWarning(kGraphTag, "link entry not found");
                    continue;
                }
                joinSelection(n, tracker->sprite, *link->second, box);
            }
        }
        n->moveToRenderer(m_selectedSiteRenderer);
    } else {
        const auto tracker = m_trackers.find(n->getName());
        if (tracker != m_trackers.end()) {
            for (const auto& link : tracker->second->links) {
                const auto site = m_sites.find(link.first);
                if (site != m_sites.end())
                    joinSelection(n, site->second->sprite, *link.second, box);
            }
        }
        n->moveToRenderer(m_selectedTrackerNodeRenderer);
    }
    // The ring joins the renderer the node is in at this moment, so this has to come after the
    // move.
    d->setSelectedNode(n);
    // Details after the move, so the colour is the one the node now shows.
    sendSelectedNodeDetails();
    if (m_config.centerOnSelection) {
        // Keeps the box's size but puts n in its middle: with n at 0, a span from -15 to 45
        // becomes -30 to 30.
        const float halfWidth = (box[2] - box[0]) / 2.0f;
        const float halfHeight = (box[1] - box[3]) / 2.0f;
        box[0] = p.x - halfWidth;
        box[2] = p.x + halfWidth;
        box[1] = p.y + halfHeight;
        box[3] = p.y - halfHeight;
    }
    fitCameraToBounds(box[0], box[1], box[2], box[3], 500);
}

// Undoes a selection in two steps: the highlights, counts and cards change now, while the moves
// back to the ordinary renderers wait in finishUnselect until the blur has faded. False means that
// nothing was selected or a selection is still running.
bool VELTrackersGraphView::unselectCurrentSiteAndTrackers()
{
    m_delegate->onNodeDetails(*this, VELTrackersGraphViewDelegate::NodeDetails());
    const auto selected = d->selectedNode;
    if (!selected) {
        OM3DLogInfo(kGraphTag, "Already unselected");
        return false;
    }
    if (d->animationState == Selecting)
        return false;
    if (d->animationState == Unselecting) {
        OM3DLogInfo(kGraphTag, "Already unselecting");
        return true;
    }
    d->infoCard->setSite(nullptr);
    d->infoCard->setTracker(nullptr);
    bool animated = false;
    // Without a selection animation, as when only an unsafe site was chosen, there is no blur to
    // fade and finishUnselect runs at the end of this method.
    if (m_selectionAnimation) {
        m_selectionAnimation->finish();
        // Holds the node by shared pointer, so it outlives the fade even if its entry is removed.
        m_selectionAnimation = std::make_shared<OM3DAnimation>(
            250, [this, selected](OM3DAnimationCallbackArgs_t& args) {
                setBackgroundBlur((1.0f - args.progress) * 2.0f);
                if (args.progress >= 1.0f) {
                    m_selectionAnimation.reset();
                    finishUnselect(selected);
                }
            });
        m_selectionAnimation->start(m_renderer);
        setAnimationState(Unselecting);
        animated = true;
    }
    if (selected->getType() == VELTrackerNodeEntity::Tracker) {
        const auto tracker = m_trackers.find(selected->getName());
        if (PDGraphNode* node = layoutNodeForEntity(*selected))
            PDGraphNode::setFixed(node, false);
        selected->setSelected(false);
        if (tracker != m_trackers.end()) {
            for (const auto& link : tracker->second->links) {
                setLine(link.second->line, kGraphLineColor, 0.04f);
                const auto site = m_sites.find(link.first);
                if (site == m_sites.end())
                    continue;
                site->second->sprite->setSelected(false);
                if (PDGraphNode* node = site->second->node)
                    PDGraphNode::setFixed(node, false);
            }
        }
    } else if (selected->getType() == VELTrackerNodeEntity::Site) {
        const auto site = m_sites.find(selected->getName());
        if (site != m_sites.end()) {
            for (const auto& weak : site->second->trackers) {
                const auto tracker = weak.lock();
                if (!tracker)
                    continue;
                tracker->sprite->setSelected(false);
                // Replaces the count for one site, set by joinSelection, with the tracker's total.
                // The trackers' layout nodes stay pinned until finishUnselect.
                tracker->sprite->setCount(tracker->total);
                for (const auto& link : tracker->links)
                    setLine(link.second->line, kGraphLineColor, 0.04f);
            }
        }
    }
    // Both cards go now: a card shown while the unselection runs (a hovered
    // tracker, a new selection) stays when it ends.
    d->infoCard->setSite(nullptr);
    d->infoCard->setTracker(nullptr);
    d->hoverCard->setTracker(nullptr);
    selected->setSelected(false);
    if (!animated)
        finishUnselect(selected);
    return true;
}

// Hands sprites and lines back to the ordinary renderers and frees the pinned nodes. Entries are
// looked up again by name, since they may have gone during the fade. An unsafe site matches
// neither branch and needs only the last two calls.
void VELTrackersGraphView::finishUnselect(const std::shared_ptr<VELTrackerNodeEntity>& selected)
{
    auto release = [](PDGraphNode* node) {
        if (node)
            PDGraphNode::setFixed(node, false);
    };
    if (selected->getType() == VELTrackerNodeEntity::Tracker) {
        const auto tracker = m_trackers.find(selected->getName());
        release(layoutNodeForEntity(*selected));
        selected->moveToRenderer(m_trackerNodeRenderer);
        if (tracker != m_trackers.end()) {
            for (const auto& link : tracker->second->links) {
                if (link.second->line)
                    m_lineRenderer->takeParticle(link.second->line, OM3DSpriteRenderer::kAppend);
                const auto site = m_sites.find(link.first);
                if (site == m_sites.end())
                    continue;
                release(site->second->node);
                site->second->sprite->moveToRenderer(m_siteNodeRenderer);
            }
        }
    } else if (selected->getType() == VELTrackerNodeEntity::Site) {
        const auto site = m_sites.find(selected->getName());
        release(layoutNodeForEntity(*selected));
        selected->moveToRenderer(m_siteNodeRenderer);
        if (site != m_sites.end()) {
            for (const auto& weak : site->second->trackers) {
                const auto tracker = weak.lock();
                if (!tracker)
                    continue;
                release(tracker->node);
                tracker->sprite->moveToRenderer(m_trackerNodeRenderer);
                // Covers all of the tracker's links, not just the one to this site; the renderer
                // test leaves lines that never moved in their place.
                for (const auto& link : tracker->links)
                    if (link.second->line && link.second->line->getRenderer() != m_lineRenderer)
                        m_lineRenderer->takeParticle(link.second->line, OM3DSpriteRenderer::kAppend);
            }
        }
    }
    setAnimationState(Idle);
    d->setSelectedNode(nullptr);
}

// Fades both cards together, starting from the info card's present opacity, so a reversal halfway
// doesn't jump: from 0.4 towards 1, half the progress gives 0.7.
void VELTrackersGraphView::setSelectionInfoVisibility(bool visible, int64_t fadeDurationMs)
{
    d->selectionInfoVisible = visible;
    // The hover card's own fade would otherwise go on raising it.
    for (const auto& fade : {d->selectionInfoFade, m_hoverCardAnimation})
        if (fade)
            fade->stop();
    const float from = d->infoCard->getOpacity();
    const float to = visible ? 1.0f : 0.0f;
    d->selectionInfoFade = std::make_shared<OM3DAnimation>(
        fadeDurationMs, [this, from, to, visible](OM3DAnimationCallbackArgs_t& args) {
            for (const auto& card : {d->infoCard, d->hoverCard})
                card->setOpacity(from + (to - from) * args.progress);
            if (args.progress >= 1.0f) {
                d->selectionInfoFade.reset();
                // The cards learn of the new visibility only at the end, so hiding doesn't cut the
                // fade short.
                for (const auto& card : {d->infoCard, d->hoverCard})
                    card->setSelectionInfoVisible(visible);
            }
        });
    d->selectionInfoFade->start(m_renderer);
}
