/*
 * Runs a state machine over pointer snapshots: processInput moves the state, and update reports it
 * through the callback. The two share m_state, m_latest and m_startTime, and an empty m_latest
 * means that no press is being followed. onInput and tick only add the current time, so a caller
 * that passes its own times to processInput and update must take both from one clock.
 */
#include "gui/render3d/OM3DGestureHandler.h"

#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DUtils.h"

#include <cmath>

namespace {

const char* const kTag = "OM3DGestureHandler";
constexpr int64_t kTapDelayMs = 200;
constexpr int64_t kExpiryMs = 999;
constexpr float kDragThresholdPoints = 10.0f;

} // namespace

glm::vec2 OM3DGestureHandler::OnGestureArgs::centroid() const
{
    const auto& inputs = snapshot.inputs;
    if (inputs.empty())
        return {0.0f, 0.0f};
    glm::vec2 sum{0.0f, 0.0f};
    for (const Input& input : inputs)
        sum += glm::vec2{input.x, input.y};
    return sum / static_cast<float>(inputs.size());
}

float OM3DGestureHandler::distance(const Input& a, const Input& b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

void OM3DGestureHandler::onInput(const InputSnapshot& snapshot)
{
    processInput(snapshot, OM3DUtils::nowMs());
}

void OM3DGestureHandler::tick()
{
    update(OM3DUtils::nowMs());
}

void OM3DGestureHandler::reset()
{
    m_latest = InputSnapshot();
    m_startTime = 0;
    m_pinchDistance = 0.0f;
    m_state = GestureNone;
}

void OM3DGestureHandler::processInput(const InputSnapshot& snapshot, int64_t now)
{
    const auto& inputs = snapshot.inputs;
    // After this reset m_latest is empty, so a snapshot with a new pointer count is judged below
    // as a possible first press.
    if (inputs.size() != m_latest.inputs.size())
        reset();
    if (inputs.empty()) {
        OM3DLogWarning(kTag, "No inputs!");
        return;
    }
    if (m_latest.inputs.empty()) {
        // Moves without a press (a hovering pointer) start nothing.
        if (inputs[0].type == InputMove)
            return;
        m_latest = snapshot;
        m_startTime = now;
        m_state = GestureNone;
        return;
    }

    if (inputs.size() == 2) {
        if (inputs[0].type == InputUp || inputs[1].type == InputUp) {
            OM3DLogVerbose(kTag, "not all down");
            m_state = GestureNone;
        } else {
            // The baseline is taken only on entering the pinch; update moves it on afterwards.
            // Entering at 100 and reaching 120 before a tick gives a delta of 20, and a further
            // tick without movement gives 0.
            if (m_state != GesturePinch)
                m_pinchDistance = distance(inputs[0], inputs[1]);
            m_state = GesturePinch;
        }
    } else if (inputs.size() == 1) {
        const Input& input = inputs[0];
        switch (m_state) {
        case GestureSecondDown:
            if (input.type == InputUp)
                m_state = GestureDoubleTap;
            break;
        case GestureTap:
            if (input.type == InputDown)
                m_state = GestureSecondDown;
            break;
        case GestureDrag:
            // Returning right after the reset keeps the ending snapshot out of m_latest, where it
            // would pass for a new start.
            if (input.type != InputMove) {
                reset();
                return;
            }
            break;
        case GestureNone:
            if (m_latest.inputs[0].type != InputDown)
                break;
            if (input.type == InputMove) {
                // Measured from the press point: the latest snapshot keeps it
                // until the drag starts.
                const float threshold = static_cast<float>(OM3DUtils::pointsToPixels(kDragThresholdPoints));
                // With a threshold of 10 pixels, a press at x = 100 and moves to 106 and 112 start
                // the drag at 112. Measured from the previous move, both steps of 6 would be too
                // short.
                if (distance(m_latest.inputs[0], input) <= threshold)
                    return;
                m_state = GestureDrag;
            } else if (input.type == InputUp) {
                m_state = GestureTap;
            }
            break;
        default:
            break;
        }
    }
    m_latest = snapshot;
}

void OM3DGestureHandler::update(int64_t now)
{
    if (m_state == GestureNone)
        return;
    OnGestureArgs args;
    args.type = m_state;
    args.snapshot = m_latest;

    switch (m_state) {
    case GestureTap:
    case GestureDoubleTap:
    case GestureSecondDown:
        // Expiry is tested first, so a late tick drops even a finished double tap. For a press at
        // 1000 released at 1080, a tick at 1150 waits and one at 1200 delivers the tap, but if the
        // next tick comes only at 2000 the tap is dropped.
        if (now - m_startTime > kExpiryMs) {
            OM3DLogDebug(kTag, "gesture expired:%d", m_state);
            reset();
        } else if (m_state == GestureDoubleTap || (m_state == GestureTap && now - m_startTime >= kTapDelayMs)) {
            callback(args);
            reset();
        }
        break;
    case GestureDrag:
        callback(args);
        break;
    case GesturePinch: {
        const auto& inputs = m_latest.inputs;
        const float current = inputs.size() >= 2 ? distance(inputs[0], inputs[1]) : 0.0f;
        args.pinchDelta = current - m_pinchDistance;
        args.pinchDistance = current;
        callback(args);
        m_pinchDistance = current;
        break;
    }
    default:
        break;
    }
}
