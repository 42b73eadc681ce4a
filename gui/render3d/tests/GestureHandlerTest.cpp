// The gesture handler on injected times: which gestures a sequence of pointer
// snapshots and frame ticks delivers, and when.
#include "gui/render3d/tests/EngineLogRecorder.h"
#include "gui/render3d/tests/FakeClock.h"

#include "gui/render3d/OM3DGestureHandler.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace render3dtest {
namespace {

using Handler = OM3DGestureHandler;
using Input = OM3DGestureHandler::Input;

Input down(float x, float y = 0.0f) { return {Handler::InputDown, x, y}; }
Input move(float x, float y = 0.0f) { return {Handler::InputMove, x, y}; }
Input up(float x, float y = 0.0f) { return {Handler::InputUp, x, y}; }

// Only the pointers are filled in; the payload fields keep their defaults, so a test that needs
// them builds its snapshot by hand.
Handler::InputSnapshot pointers(std::vector<Input> inputs)
{
    Handler::InputSnapshot snapshot;
    snapshot.inputs = std::move(inputs);
    return snapshot;
}

// One event of a script: pointers at a time, or a frame tick (no pointers).
struct Step {
    int64_t at;
    std::vector<Input> inputs;
    // An empty `inputs` cannot stand for a tick, because an empty snapshot is itself an input the
    // handler takes and logs. Hence the separate flag.
    bool tick = false;
};

Step at(int64_t ms, std::vector<Input> inputs) { return {ms, std::move(inputs), false}; }
Step tickAt(int64_t ms) { return {ms, {}, true}; }

// A handler whose callback records what it delivers, at the tick's time.
struct Recorder {
    struct Delivery {
        int64_t at;
        Handler::OnGestureArgs args;
    };
    Handler handler;
    std::vector<Delivery> delivered;
    int64_t now = 0;

    // The callback captures `this`, so a Recorder has to stay where it was built: a copy's handler
    // would still write into the first one. The arguments are copied into `delivered`, so tests
    // can look at them after the call has returned.
    Recorder()
    {
        handler.callback = [this](Handler::OnGestureArgs& args) { delivered.push_back({now, args}); };
    }
    // Handler state, `now` and `delivered` carry over between calls, so a second `play` continues
    // the first script instead of starting again.
    void play(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            // Set before the handler is called: the callback runs inside that call and stamps its
            // delivery with `now`.
            now = step.at;
            if (step.tick)
                handler.update(step.at);
            else
                handler.processInput(pointers(step.inputs), step.at);
        }
    }
    std::vector<int> types() const
    {
        std::vector<int> out;
        for (const auto& d : delivered)
            out.push_back(d.args.type);
        return out;
    }
    std::vector<int64_t> times() const
    {
        std::vector<int64_t> out;
        for (const auto& d : delivered)
            out.push_back(d.at);
        return out;
    }
};

struct Script {
    std::string name;
    std::vector<Step> steps;
    std::vector<int> types;      // delivered, in order
    std::vector<int64_t> times;  // the tick that delivered each
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Script's namespace. A
// failing row is then printed by its name.
void PrintTo(const Script& script, std::ostream* os)
{
    *os << script.name;
}

constexpr int kTap = Handler::GestureTap;
constexpr int kDoubleTap = Handler::GestureDoubleTap;
constexpr int kDrag = Handler::GestureDrag;

// Ages count from the first press. With a press at 1000, the tick at 1150 is too early for a tap
// and the one at 1250 delivers it; 1999 (999 ms) still delivers and 2000 does not. The late double
// tap is 1001 ms old at 2001, though its second press is only 921 ms old. The drag limit is
// exclusive: (6, 8) lies exactly 10 px from the press and does not count, while 12 px does. A drag
// is delivered again on each tick until the pointer lifts, hence 1040 and 1050 but not 1070.
const Script kScripts[] = {
    {"tap waits 200 ms after its press",
     {at(1000, {down(5)}), at(1050, {up(5)}), tickAt(1150), tickAt(1250), tickAt(1300)},
     {kTap},
     {1250}},
    {"two presses within 150 ms make one double tap and no tap",
     {at(1000, {down(5)}), at(1040, {up(5)}), at(1080, {down(5)}), at(1150, {up(5)}), tickAt(1160),
      tickAt(1400)},
     {kDoubleTap},
     {1160}},
    {"second press held is no tap yet",
     {at(1000, {down(5)}), at(1040, {up(5)}), at(1080, {down(5)}), tickAt(1300), tickAt(1900)},
     {},
     {}},
    {"tap first seen after 999 ms expires",
     {at(1000, {down(5)}), at(1050, {up(5)}), tickAt(2000)},
     {},
     {}},
    {"tap seen at exactly 999 ms is delivered",
     {at(1000, {down(5)}), at(1050, {up(5)}), tickAt(1999)},
     {kTap},
     {1999}},
    {"double tap completed late expires",
     {at(1000, {down(5)}), at(1040, {up(5)}), at(1080, {down(5)}), at(1990, {up(5)}), tickAt(2001)},
     {},
     {}},
    {"press held without moving delivers nothing",
     {at(1000, {down(5)}), tickAt(1300), tickAt(2500), tickAt(2600)},
     {},
     {}},
    {"drag is measured from the press point",
     {at(1000, {down(0)}), at(1010, {move(8)}), tickAt(1020), at(1030, {move(12)}), tickAt(1040), tickAt(1050),
      at(1060, {up(12)}), tickAt(1070)},
     {kDrag, kDrag},
     {1040, 1050}},
    {"moves within 10 px from the press are no drag",
     {at(1000, {down(0, 0)}), at(1010, {move(6, 8)}), at(1020, {move(-6, -8)}), tickAt(1030)},
     {},
     {}},
    {"a lone move with no press is ignored",
     {at(1000, {move(5)}), tickAt(1010), at(1020, {move(50)}), tickAt(1030), at(1040, {up(50)}),
      tickAt(1300)},
     {},
     {}},
    {"pressing again during a drag ends it without a gesture",
     {at(1000, {down(0)}), at(1010, {move(20)}), tickAt(1020), at(1030, {down(20)}), tickAt(1040)},
     {kDrag},
     {1020}},
    {"a second pointer ends a pending tap",
     {at(1000, {down(5)}), at(1050, {up(5)}), at(1060, {up(5), up(40)}), tickAt(1300)},
     {},
     {}},
};

class GestureScripts : public ::testing::TestWithParam<Script> {};

TEST_P(GestureScripts, DeliverTheirGestures)
{
    Recorder recorder;
    recorder.play(GetParam().steps);
    // Whole vectors are compared, so a surplus gesture fails the row just as a missing one does.
    EXPECT_EQ(recorder.types(), GetParam().types);
    EXPECT_EQ(recorder.times(), GetParam().times);
}

INSTANTIATE_TEST_SUITE_P(Table, GestureScripts, ::testing::ValuesIn(kScripts), testsupport::NameOfRow());

TEST(GestureHandler, DragCarriesTheLatestSnapshotAndItsCentroid)
{
    Recorder recorder;
    auto payload = std::make_shared<int>(7);
    recorder.handler.processInput({{down(0, 0)}, 0.5f, payload, true}, 1000);
    // (30, 40) is 50 px from the press, well past the 10 px limit, so the next tick has a drag to
    // deliver.
    recorder.handler.processInput({{move(30, 40)}, 0.5f, payload, true}, 1010);
    recorder.handler.update(1020);
    ASSERT_EQ(recorder.delivered.size(), 1u);
    const auto& args = recorder.delivered[0].args;
    EXPECT_EQ(args.centroid(), glm::vec2(30.0f, 40.0f));
    EXPECT_EQ(args.snapshot.payloadValue, 0.5f);
    // Compares the pointers, not the 7 behind them: the very same object has to come through.
    EXPECT_EQ(args.snapshot.payload, payload);
    EXPECT_TRUE(args.snapshot.payloadFlag);
    // Default arguments hold no pointers; the centroid must then be the origin and not a division
    // by a count of zero.
    EXPECT_EQ(Handler::OnGestureArgs().centroid(), glm::vec2(0.0f, 0.0f));
}

TEST(GestureHandler, PinchReportsTheChangeOfDistanceSinceTheLastTick)
{
    Recorder recorder;
    // The pointers start 100 apart, and the tick at 1005 delivers nothing as neither has moved
    // yet. They are 120 apart at 1030, still 120 at 1040 and 40 at 1060, which gives the changes
    // 20, 0 and -80. A tick without new input still reports the pinch, with a change of zero.
    recorder.play({at(1000, {down(0, 0), down(100, 0)}), tickAt(1005), at(1010, {move(0, 0), move(100, 0)}),
                   at(1020, {move(-10, 0), move(110, 0)}), tickAt(1030), tickAt(1040),
                   at(1050, {move(0, 30), move(0, -10)}), tickAt(1060)});
    // Has to be an ASSERT: the lines below index three deliveries.
    ASSERT_EQ(recorder.types(), (std::vector<int>{Handler::GesturePinch, Handler::GesturePinch, Handler::GesturePinch}));
    const auto& d = recorder.delivered;
    EXPECT_FLOAT_EQ(d[0].args.pinchDelta, 20.0f);
    EXPECT_FLOAT_EQ(d[0].args.pinchDistance, 120.0f);
    EXPECT_FLOAT_EQ(d[1].args.pinchDelta, 0.0f);
    EXPECT_FLOAT_EQ(d[1].args.pinchDistance, 120.0f);
    EXPECT_FLOAT_EQ(d[2].args.pinchDelta, -80.0f);
    EXPECT_FLOAT_EQ(d[2].args.pinchDistance, 40.0f);
    // The middle of (0, 30) and (0, -10).
    EXPECT_EQ(d[2].args.centroid(), glm::vec2(0.0f, 10.0f));

    // Lifting one of the two pointers ends the pinch.
    recorder.play({at(1070, {move(0, 30), up(0, -10)}), tickAt(1080)});
    // Still the three from the first script, since `delivered` is not cleared between plays.
    EXPECT_EQ(recorder.delivered.size(), 3u);
    EXPECT_EQ(recorder.handler.state(), Handler::GestureNone);
}

TEST(GestureHandler, LogsEmptySnapshotsAndExpiry)
{
    EngineLogRecorder log;
    Recorder recorder;
    recorder.handler.processInput(pointers({}), 1000);
    // `find` returns level -1 when nothing matches, so a missing message fails here and prints the
    // whole log.
    EXPECT_EQ(log.find("No inputs!").level, OM3DLogLevelWarning) << log.text();
    EXPECT_EQ(log.find("No inputs!").tag, "OM3DGestureHandler");

    // The first tick comes 1100 ms after the press, past the 999 ms a tap may wait.
    recorder.play({at(1000, {down(1)}), at(1010, {up(1)}), tickAt(2100)});
    EXPECT_EQ(log.find("gesture expired:1").level, OM3DLogLevelDebug) << log.text();
    EXPECT_TRUE(recorder.delivered.empty());
}

TEST(GestureHandler, DueGestureWithoutCallbackThrows)
{
    Handler handler;
    handler.processInput(pointers({down(0)}), 1000);
    handler.processInput(pointers({up(0)}), 1010);
    EXPECT_NO_THROW(handler.update(1100));  // not due yet
    // 300 ms after the press the tap is due, and the handler calls its empty std::function, which
    // throws. A callback therefore has to be set before a gesture can fall due.
    EXPECT_THROW(handler.update(1300), std::bad_function_call);
}

TEST(GestureHandler, InputAndTickReadTheEngineClock)
{
    // `onInput` and `tick` take no time of their own, so the fake clock must be in place before
    // the first press. The press is at 50000 and the ticks at 50130 and 50230, one on each side of
    // the 200 ms wait.
    FakeClock clock(50000);
    Recorder recorder;
    recorder.handler.onInput(pointers({down(3)}));
    clock.advance(30);
    recorder.handler.onInput(pointers({up(3)}));
    clock.advance(100);
    recorder.handler.tick();
    EXPECT_TRUE(recorder.delivered.empty());
    clock.advance(100);
    recorder.handler.tick();
    EXPECT_EQ(recorder.types(), std::vector<int>{kTap});
}

} // namespace
} // namespace render3dtest
