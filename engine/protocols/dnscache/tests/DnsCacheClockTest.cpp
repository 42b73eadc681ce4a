// How old a cached answer is, while the wall clock jumps: this test program
// moves the wall clock every reader of CLOCK_REALTIME in its process sees
// (std::chrono::system_clock among them), as an administrator or a time
// daemon setting the host's clock would, and leaves the monotonic clock
// alone.
#include "engine/protocols/dnscache/VELDnsCache.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>

namespace {

std::atomic<long> g_wallClockOffsetSeconds{0};

} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* time)
{
    using Real = int (*)(clockid_t, struct timespec*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, time);
    if (result == 0 && clock == CLOCK_REALTIME)
        time->tv_sec += g_wallClockOffsetSeconds.load();
    return result;
}

namespace {

using namespace std::chrono_literals;

// Answers at once with "10.0.0.<n>" for its process's n-th lookup.
class CountingLookup : public OmHostLookup {
public:
    explicit CountingLookup(int number) : m_number(number) {}
    bool started() const override { return true; }
    bool waitFor(std::chrono::milliseconds) override { return true; }
    void cancel() override {}
    std::vector<OmHostAddress> addresses() const override { return {{"10.0.0." + std::to_string(m_number), AF_INET}}; }
    std::string errorText() const override { return ""; }

private:
    int m_number;
};

struct WallClockShift {
    explicit WallClockShift(long seconds) { g_wallClockOffsetSeconds = seconds; }
    ~WallClockShift() { g_wallClockOffsetSeconds = 0; }
};

TEST(DnsCacheClockTest, AnAnswerAgesOnTheMonotonicClockWhateverTheWallClockDoes)
{
    struct Case {
        const char* name;
        long wallClockShiftSeconds;
        int maxAgeSeconds;
        const char* secondAnswer;
    };
    const Case cases[] = {
        // Too old at once: a clock set back must not keep it young (and the
        // gateway's old address in use).
        {"set back an hour, answers never young", -3600, 0, "10.0.0.2"},
        // Young for ten seconds: a clock set forward must not age it.
        {"set forward an hour, answers young for 10 s", 3600, 10, "10.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> lookups{0};
        VELDnsCache cache([&](const std::string&) { return std::make_unique<CountingLookup>(++lookups); });
        cache.setMaxAgeSeconds(c.maxAgeSeconds);
        const auto first = cache.waitForResult(cache.resolve("gw.example.test", {}, false), 10s);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->addresses.at(0).address, "10.0.0.1");

        WallClockShift shift(c.wallClockShiftSeconds);
        const auto second = cache.waitForResult(cache.resolve("gw.example.test", {}, false), 10s);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->addresses.at(0).address, c.secondAnswer);
    }
}

} // namespace
