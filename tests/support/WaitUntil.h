// Bounded waits for tests. A test never sleeps a fixed time to let something
// happen: it waits for the condition that shows it happened, up to a limit
// that fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;

// Polls `condition` every `interval` until it holds or `limit` has passed;
// true when it held (it is asked once more at the limit).
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(10))
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

} // namespace testsupport
