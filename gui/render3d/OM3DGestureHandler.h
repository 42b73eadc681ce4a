// Turns snapshots of the active pointers into tap, double-tap, drag and pinch
// gestures. The host feeds a snapshot whenever a pointer changes (onInput)
// and calls tick once per frame; tick delivers the gesture in progress to
// `callback` or lets a stale one expire. Adding or lifting a pointer always
// ends the gesture in progress.
//
// A tap is delivered once 200 ms have passed since its press (a second press
// before then makes it a double tap, delivered on the next tick after its
// release); taps and double taps not delivered within 999 ms of the first
// press expire. A drag starts once the pointer is more than 10 points from
// where it went down and is delivered on every tick until it ends; a pinch
// (two pointers down) likewise, with the change of their distance since the
// previous tick.
//
// Times are wall-clock milliseconds (OM3DUtils::nowMs). Not locked: the host
// calls it from the thread that owns its scene.
#pragma once

#include <glm/vec2.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class OM3DGestureHandler {
public:
    enum GestureType : int {
        GestureNone = 0,
        GestureTap = 1,
        GestureDoubleTap = 2,
        GestureSecondDown = 3,
        GestureDrag = 5,
        GesturePinch = 6,
    };

    enum InputType : int {
        InputDown = 0,
        InputMove = 1,
        InputUp = 2,
    };

    // One pointer.
    struct Input {
        int type = InputDown;
        float x = 0.0f;
        float y = 0.0f;
    };

    // All active pointers, in a stable order, and what the host wants carried
    // into the gesture unchanged.
    struct InputSnapshot {
        std::vector<Input> inputs;
        float payloadValue = 0.0f;
        std::shared_ptr<void> payload;
        bool payloadFlag = false;
    };

    struct OnGestureArgs {
        int type = GestureNone;
        InputSnapshot snapshot;
        // Pinch only: the distance now minus that at the previous step, and now.
        float pinchDelta = 0.0f;
        float pinchDistance = 0.0f;

        // The mean position of the inputs; (0, 0) when there are none.
        glm::vec2 centroid() const;
    };

    OM3DGestureHandler() = default;

    // Receives every gesture. Must be set before a gesture is due: an empty
    // callback throws std::bad_function_call.
    std::function<void(OnGestureArgs&)> callback;

    void onInput(const InputSnapshot& snapshot);
    void processInput(const InputSnapshot& snapshot, int64_t now);
    void tick();
    void update(int64_t now);
    void reset();

    int state() const { return m_state; }

private:
    static float distance(const Input& a, const Input& b);

    int64_t m_startTime = 0;
    InputSnapshot m_latest;
    float m_pinchDistance = 0.0f;
    int m_state = GestureNone;
};
