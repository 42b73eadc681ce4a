// Animations stepped by a real renderer's update under a clock the test
// drives, and work handed to the render thread through the dispatcher.
#include "gui/render3d/tests/EngineLogRecorder.h"
#include "gui/render3d/tests/FakeClock.h"

#include "gui/render3d/OM3DAnimation.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/render3d/OM3DRendererDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace render3dtest {
namespace {

// Each test moves time by hand: it sets the fake clock, runs the renderer's update once, and
// compares the recorded progress, elapsed seconds and state with worked values. Recorded keeps an
// animation and a log of its callbacks, while the fixture holds the clock and the renderer.
// Starting an animation only registers it, and the first update afterwards fixes its start time
// from the clock, so the timed tests begin with a step at 1000. The last test queues work from a
// second thread and sees it run inside that same update.
constexpr int64_t kEndless = std::numeric_limits<int64_t>::max();

struct Call {
    float progress;
    float elapsed;
};

// An animation recording its callbacks, on a renderer of its own.
struct Recorded {
    // The callback captures this, so a Recorded has to stay at its address while the animation can
    // still call back; the tests keep it as a local and neither copy nor move it.
    explicit Recorded(int64_t duration, int64_t delay = 0)
    {
        animation = std::make_shared<OM3DAnimation>(duration, [this](OM3DAnimationCallbackArgs_t& args) {
            // Recorded before onCall runs, so a hook that stops the animation still leaves its own
            // call in the list.
            calls.push_back({args.progress, args.elapsedSeconds});
            if (onCall)
                onCall(args);
        });
        animation->delay = delay;
    }
    std::shared_ptr<OM3DAnimation> animation;
    std::vector<Call> calls;
    std::function<void(OM3DAnimationCallbackArgs_t&)> onCall;
};

class AnimationTest : public ::testing::Test {
protected:
    // Steps the renderer at `at` ms and returns what update returned.
    bool stepAt(int64_t at)
    {
        // The clock moves first because progress follows it. The arguments 0 and 0.016f are the
        // same at every step, so they cannot explain a change in progress.
        m_clock.set(at);
        return m_renderer->update(0, 0.016f);
    }

    // Declared before the renderer, so it is constructed first and destroyed last, and the
    // renderer never outlives its clock.
    FakeClock m_clock{1000};
    std::shared_ptr<OM3DRenderer> m_renderer = std::make_shared<OM3DRenderer>();
};

TEST_F(AnimationTest, ProgressFollowsTheClockAfterTheDelay)
{
    Recorded a(1000, 500);
    ASSERT_EQ(a.animation->start(m_renderer), a.animation);
    EXPECT_EQ(a.animation->getState(), OM3DAnimation::Idle);

    // calls is the running total and progress that of the latest callback. With the start at 1500,
    // the step at 2499 gives 0.999 squared, 0.998001; 2500 completes the animation and 2600 adds
    // no call.
    const struct {
        int64_t at;
        size_t calls;
        float progress;
        int state;
    } steps[] = {
        {1000, 0, 0.0f, OM3DAnimation::Started},     // the start time is fixed: 1500
        {1499, 0, 0.0f, OM3DAnimation::Running},     // still within the delay
        {1600, 1, 0.01f, OM3DAnimation::Running},    // (100 / 1000)^2
        {2000, 2, 0.25f, OM3DAnimation::Running},    // (500 / 1000)^2
        {2499, 3, 0.998001f, OM3DAnimation::Running},
        {2500, 4, 1.0f, OM3DAnimation::Completed},
        {2600, 4, 1.0f, OM3DAnimation::Completed},
    };
    for (const auto& step : steps) {
        stepAt(step.at);
        // An assertion, so that back() below is not reached on an empty vector when a callback is
        // missing.
        ASSERT_EQ(a.calls.size(), step.calls) << "at " << step.at;
        if (step.calls > 0) {
            EXPECT_NEAR(a.calls.back().progress, step.progress, 1e-5f) << "at " << step.at;
        }
        EXPECT_EQ(a.animation->getState(), step.state) << "at " << step.at;
    }
    // Completed on the step at 1500 ms after the first update, and removed in
    // that same update.
    EXPECT_FALSE(m_renderer->isAnimating());
}

TEST_F(AnimationTest, TheFirstCallbackCountsItsElapsedTimeFromTheStart)
{
    Recorded delayed(1000, 500);
    Recorded immediate(1000);
    delayed.animation->start(m_renderer);
    immediate.animation->start(m_renderer);
    stepAt(1000);
    // The delayed animation began at 1500, so its first callback reports 0.1 s although the
    // previous update was 0.6 s ago. The immediate one was already called at 1000 with zero.
    stepAt(1600);
    ASSERT_EQ(delayed.calls.size(), 1u);
    EXPECT_NEAR(delayed.calls[0].elapsed, 0.1f, 1e-6f);
    ASSERT_EQ(immediate.calls.size(), 2u);
    EXPECT_FLOAT_EQ(immediate.calls[0].elapsed, 0.0f);
    EXPECT_NEAR(immediate.calls[1].elapsed, 0.6f, 1e-6f);
}

TEST_F(AnimationTest, ZeroAndEndlessDurationsCallBackWithOne)
{
    Recorded once(0);
    Recorded endless(kEndless);
    once.animation->start(m_renderer);
    endless.animation->start(m_renderer);
    // The zero duration completes at 1000 with its single call; the endless animation alone keeps
    // the later updates returning true.
    for (int64_t at : {1000, 1010, 5000})
        EXPECT_TRUE(stepAt(at));
    ASSERT_EQ(once.calls.size(), 1u);
    EXPECT_EQ(once.calls[0].progress, 1.0f);
    EXPECT_EQ(once.animation->getState(), OM3DAnimation::Completed);
    ASSERT_EQ(endless.calls.size(), 3u);
    for (const auto& call : endless.calls)
        EXPECT_EQ(call.progress, 1.0f);
    EXPECT_EQ(endless.animation->getState(), OM3DAnimation::Running);

    endless.animation->stop();
    EXPECT_FALSE(stepAt(6000));
    EXPECT_EQ(endless.calls.size(), 3u);
    EXPECT_FALSE(m_renderer->isAnimating());
}

TEST_F(AnimationTest, StopInsideTheCallbackEndsTheCallbacks)
{
    Recorded a(1000);
    // An animation without delay is called back on its very first step, so the stop happens at
    // 1000 and the two later steps must add nothing.
    a.onCall = [](OM3DAnimationCallbackArgs_t& args) { args.animation->stop(); };
    a.animation->start(m_renderer);
    stepAt(1000);
    stepAt(1100);
    stepAt(1200);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_FALSE(m_renderer->isAnimating());
}

TEST_F(AnimationTest, FinishCallsBackOnceWithExactlyOne)
{
    Recorded a(1000);
    // Halving makes an eased end 0.5, so the exact 1 checked below shows that finish does not pass
    // its value through the easing.
    a.animation->easing = [](float x) { return x * 0.5f; };
    a.animation->start(m_renderer);
    stepAt(1000);
    m_clock.set(1300);
    // finish calls back at once, without an update, and reports 1300 - 1000 = 0.3 s. The second
    // call finds the animation completed and adds nothing.
    a.animation->finish();
    a.animation->finish();
    ASSERT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(a.calls[1].progress, 1.0f);
    EXPECT_NEAR(a.calls[1].elapsed, 0.3f, 1e-6f);
    EXPECT_EQ(a.animation->getState(), OM3DAnimation::Completed);
    stepAt(1400);
    EXPECT_EQ(a.calls.size(), 2u);
    EXPECT_FALSE(m_renderer->isAnimating());

    // Started again, it runs from the beginning.
    a.animation->start(m_renderer);
    // The start time is taken anew at 2000. At 2500 half the duration has passed, and the halving
    // easing turns 0.5 into 0.25.
    stepAt(2000);
    stepAt(2500);
    ASSERT_EQ(a.calls.size(), 4u);
    EXPECT_NEAR(a.calls[3].progress, 0.25f, 1e-6f);
}

TEST_F(AnimationTest, TheRendererRemovesOnlyCompletedAnimations)
{
    EngineLogRecorder log;
    Recorded done(0);
    Recorded running(10000);
    done.animation->start(m_renderer);
    running.animation->start(m_renderer);
    // Adding the same animation again changes nothing.
    m_renderer->addAnimation(running.animation);
    EXPECT_TRUE(stepAt(1000));
    EXPECT_EQ(log.count("1 animations completed", "OM3DRenderer"), 1u) << log.text();
    EXPECT_EQ(running.calls.size(), 1u);
    EXPECT_TRUE(m_renderer->isAnimating());
    // Only the Recorded still owns the finished animation: the renderer dropped its reference
    // within the update.
    EXPECT_EQ(done.animation.use_count(), 1);
}

TEST_F(AnimationTest, UpdateWantsNoFrameWhenNothingMoves)
{
    EXPECT_FALSE(stepAt(1000));
}

TEST_F(AnimationTest, StartingNeedsALiveRendererAndASharedOwner)
{
    Recorded a(100);
    std::weak_ptr<OM3DRenderer> gone;
    {
        auto temporary = std::make_shared<OM3DRenderer>();
        gone = temporary;
    }
    EXPECT_EQ(a.animation->start(gone), nullptr);

    OM3DAnimation unowned(100, [](OM3DAnimationCallbackArgs_t&) {});
    // An object on the stack has no shared_ptr owner to share, hence std::bad_weak_ptr; the check
    // below shows that nothing was registered before the throw.
    EXPECT_THROW(unowned.startOn(*m_renderer), std::bad_weak_ptr);
    EXPECT_FALSE(m_renderer->isAnimating());
}

TEST_F(AnimationTest, DispatchedWorkRunsOnceInTheNextUpdateOnTheRenderThread)
{
    const OM3DRendererDispatcher dispatcher(m_renderer);
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    std::thread loader([&] { dispatcher.dispatch([&] { ++runs; ranOn = std::this_thread::get_id(); }); });
    // Joining first makes sure the work is queued, so a count of zero means it is waiting for an
    // update. Waiting work alone makes isAnimating true.
    loader.join();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_TRUE(m_renderer->isAnimating());
    stepAt(1000);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    stepAt(1001);
    EXPECT_EQ(runs.load(), 1);

    // Once the renderer is gone, dispatching does nothing.
    m_renderer.reset();
    dispatcher.dispatch([&] { ++runs; });
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
} // namespace render3dtest
