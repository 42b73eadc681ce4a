/*
 * Steps a timed callback through the states Idle, Started, Running and Completed. Starting only
 * resets the state and registers with the renderer; the clock is read on the first update, which
 * fixes the start time that later steps measure from. Both update and finish report through call,
 * which also tracks the time between callbacks.
 */
#include "gui/render3d/OM3DAnimation.h"

#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DUtils.h"

#include <limits>

// The default easing squares the progress, so the halfway point reports 0.25.
OM3DAnimation::OM3DAnimation(int64_t durationMs, Callback cb)
    : callback(std::move(cb)), easing([](float x) { return x * x; }), m_duration(durationMs)
{
}

OM3DAnimation::~OM3DAnimation() = default;

std::shared_ptr<OM3DAnimation> OM3DAnimation::start(const std::weak_ptr<OM3DRenderer>& renderer)
{
    // The locked handle keeps the renderer alive until startOn returns.
    if (const auto owner = renderer.lock())
        return startOn(*owner);
    return nullptr;
}

std::shared_ptr<OM3DAnimation> OM3DAnimation::startOn(OM3DRenderer& renderer)
{
    // Idle makes the next update take a new start time, so a completed animation can be started
    // again.
    m_state = Idle;
    auto self = shared_from_this();
    renderer.addAnimation(self);
    return self;
}

void OM3DAnimation::update()
{
    if (!callback || m_state == Completed)
        return;
    if (m_state == Started) {
        m_state = Running;
    } else if (m_state == Idle) {
        m_state = Started;
        m_startTime = OM3DUtils::nowMs() + delay;
        // The first step's elapsed time counts from the start.
        m_lastCallbackTime = m_startTime;
        m_hasCallbackTime = true;
    }
    const int64_t now = OM3DUtils::nowMs();

    float t = 1.0f;
    bool eased = true;
    if (m_duration > 0) {
        // With a delay of 500 ms, steps in the first 500 ms return here without a callback.
        if (now < m_startTime)
            return;
        if (m_duration == std::numeric_limits<int64_t>::max()) {
            call(1.0f, now);
            return;
        }
        // 100 ms into a duration of 400 gives 0.25, which the default easing turns into 0.0625.
        t = static_cast<float>(static_cast<double>(now - m_startTime) / static_cast<double>(m_duration));
    } else if (m_duration == 0) {
        m_state = Completed;
        eased = false;
    } else {
        t = static_cast<float>(static_cast<double>(now - m_startTime) / static_cast<double>(m_duration));
    }
    if (eased) {
        if (t >= 1.0f) {
            // Completed is set before the callback runs, so a callback that restarts the animation
            // is not overwritten afterwards.
            m_state = Completed;
            t = 1.0f;
        }
        if (easing)
            t = easing(t);
    }
    call(t, now);
}

void OM3DAnimation::call(float progress, int64_t now)
{
    // The arguments hold a reference to this handle, which also keeps the animation alive if the
    // callback drops the others.
    auto self = shared_from_this();
    const float elapsed = m_hasCallbackTime ? static_cast<float>(now - m_lastCallbackTime) / 1000.0f : 0.0f;
    OM3DAnimationCallbackArgs_t args{self, progress, elapsed};
    m_lastCallbackTime = now;
    m_hasCallbackTime = true;
    callback(args);
}

void OM3DAnimation::stop()
{
    m_state = Completed;
}

void OM3DAnimation::finish()
{
    if (m_state == Completed)
        return;
    const int64_t now = OM3DUtils::nowMs();
    auto self = shared_from_this();
    // Set first, so that a finish called from inside the callback returns at once.
    m_state = Completed;
    call(1.0f, now);
}
