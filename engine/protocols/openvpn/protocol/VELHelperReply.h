// VELHelperReply: one reply of the helper, awaited for a bounded time.
//
// The callback may run on any thread, at any time, also after the waiter
// gave up and went: the cells it writes are shared with it, and a late or
// second reply is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

template <typename T>
class VELHelperReply {
public:
    VELHelperReply() : m_state(std::make_shared<State>()) {}

    std::function<void(T)> callback() const
    {
        return [state = m_state](T value) {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->done || state->abandoned)
                return;
            state->value = std::move(value);
            state->done = true;
            state->ready.notify_all();
        };
    }
    // The reply, or nothing when none came within `limit`.
    bool wait(std::chrono::milliseconds limit, T& out)
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        if (!m_state->ready.wait_for(lock, limit, [this] { return m_state->done; })) {
            m_state->abandoned = true;
            return false;
        }
        out = m_state->value;
        return true;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        bool abandoned = false;
        T value{};
    };
    std::shared_ptr<State> m_state;
};
