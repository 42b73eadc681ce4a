// A timed callback. Once started on a renderer it is stepped by every update
// of that renderer, on the render thread under the renderer's animation
// lock: each step turns the wall-clock time since the start into a progress
// from 0 to 1, passes it through the easing and calls the callback. The
// renderer drops the animation once it has completed.
//
// Durations are milliseconds: 0 completes on the first step, INT64_MAX never
// completes (progress 1.0 every frame until stopped). The creator sets delay
// and easing before starting; start and startOn may be called from any
// thread. An animation is owned by a shared handle (std::make_shared).
#pragma once

#include "gui/render3d/OM3DTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct OM3DAnimationCallbackArgs_t {
    // The handle of the animation being stepped: the callback may stop or
    // inspect it.
    std::shared_ptr<OM3DAnimation>& animation;
    // Eased progress 0..1; exactly 1.0 for zero-duration and endless
    // animations and for finish.
    float progress;
    // Seconds since the previous callback (since the start for the first).
    float elapsedSeconds;
};

class OM3DAnimation : public std::enable_shared_from_this<OM3DAnimation> {
public:
    enum State : int { Idle = 0, Started = 1, Running = 2, Completed = 3 };
    using Callback = std::function<void(OM3DAnimationCallbackArgs_t&)>;

    OM3DAnimation(int64_t durationMs, Callback callback);
    ~OM3DAnimation();

    // startOn the renderer if it still exists; an empty handle otherwise.
    std::shared_ptr<OM3DAnimation> start(const std::weak_ptr<OM3DRenderer>& renderer);
    // Back to Idle and into the renderer's animation set. Throws
    // std::bad_weak_ptr when the animation is not owned by a shared handle.
    std::shared_ptr<OM3DAnimation> startOn(OM3DRenderer& renderer);

    // One step; called by the renderer.
    void update();
    // Completed without a further callback.
    void stop();
    // Unless completed: one last callback with progress 1.0, then Completed.
    void finish();

    int getState() const { return m_state.load(); }
    int64_t getDuration() const { return m_duration; }

    int64_t delay = 0;
    Callback callback;
    std::function<float(float)> easing;

private:
    void call(float progress, int64_t now);

    int64_t m_startTime = 0;
    const int64_t m_duration;
    int64_t m_lastCallbackTime = 0;
    bool m_hasCallbackTime = false;
    std::atomic<int> m_state{Idle};
};
