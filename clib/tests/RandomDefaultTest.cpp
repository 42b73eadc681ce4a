// The process-wide default random context. Run under ThreadSanitizer too: an
// unguarded creation races on the shared pointer (and leaks the loser's
// context, which LeakSanitizer reports).
#include "om/omrandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

TEST(ClibRandomDefault, TwoFirstCallersShareOneContext)
{
    std::atomic<bool> go{false};
    int results[2] = {-2, -2};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            while (!go.load())
                std::this_thread::yield();
            results[t] = om_random_init();
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    // NULL names the default context, which keeps handing out fresh numbers.
    std::set<uint32_t> numbers;
    for (int i = 0; i < 300; ++i)
        numbers.insert(om_random_uint(nullptr));
    EXPECT_GT(numbers.size(), 290u);
}

} // namespace
