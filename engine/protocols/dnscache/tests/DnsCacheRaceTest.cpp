// Requests against fake lookups that answer after a set time or never: a
// wait racing a cancel on another thread, a cancel racing the worker's own
// end, callbacks against cancels. Run under ThreadSanitizer as well; a waiter
// left holding a future that a cancel destroyed, or a cancel that drops a
// running task's future under the lock, shows here as a report or a hang.
#include "engine/protocols/dnscache/VELDnsCache.h"
#include "tests/support/LogRecorder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::Clock;

// Answers "10.0.0.<n>" once `delay` has passed; a delay of -1 never answers.
class TimedLookup : public OmHostLookup {
public:
    TimedLookup(std::chrono::milliseconds delay, std::atomic<int>& running)
        : m_end(Clock::now() + delay), m_never(delay.count() < 0), m_running(running)
    {
        ++m_running;
    }
    ~TimedLookup() override { --m_running; }
    bool started() const override { return true; }
    bool waitFor(std::chrono::milliseconds slice) override
    {
        if (m_cancelled)
            return true;
        const auto until = std::min(Clock::now() + slice, m_never ? Clock::now() + slice : m_end);
        std::this_thread::sleep_until(until);
        return !m_never && Clock::now() >= m_end;
    }
    void cancel() override { m_cancelled = true; }
    std::vector<OmHostAddress> addresses() const override
    {
        if (m_cancelled || m_never)
            return {};
        return {{"10.0.0.1", AF_INET}};
    }
    std::string errorText() const override { return m_cancelled ? "cancelled" : ""; }

private:
    Clock::time_point m_end;
    bool m_never;
    bool m_cancelled = false;
    std::atomic<int>& m_running;
};

class DnsCacheRaceTest : public ::testing::Test {
protected:
    OmHostLookup::Factory lookups(std::chrono::milliseconds delay)
    {
        return [this, delay](const std::string&) { return std::make_unique<TimedLookup>(delay, m_running); };
    }
    testsupport::LogRecorder m_log;
    std::atomic<int> m_running{0};
};

TEST_F(DnsCacheRaceTest, AWaitRacingACancelEndsCleanlyEitherWay)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds lookupDelay;
        std::chrono::milliseconds cancelAfter;
    };
    // The cancel lands before, during and just around the answer.
    const Case cases[] = {{"answer never comes", -1ms, 0ms},
                          {"cancel while waiting", 200ms, 20ms},
                          {"cancel around the answer", 15ms, 15ms},
                          {"answer before the cancel", 1ms, 30ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VELDnsCache cache(lookups(c.lookupDelay));
        for (int round = 0; round < 10; ++round) {
            std::atomic<int> calls{0};
            const int64_t id = cache.resolve("host" + std::to_string(round), [&](VELDnsCache::EntryPtr) { ++calls; },
                                             false);
            VELDnsCache::EntryPtr got;
            std::thread waiter([&] { got = cache.waitForResult(id, 2s); });
            std::thread canceller([&] {
                std::this_thread::sleep_for(c.cancelAfter);
                cache.cancel(id);
            });
            const auto start = Clock::now();
            canceller.join();
            waiter.join();
            EXPECT_LT(Clock::now() - start, 3s);
            // Answered or not, the request is gone and the waiter holds no
            // half-made entry.
            EXPECT_FALSE(cache.waitForResult(id, 0ms));
            if (got) {
                EXPECT_EQ(got->name, "host" + std::to_string(round));
            }
            EXPECT_LE(calls.load(), 1);
        }
    }
}

TEST_F(DnsCacheRaceTest, ACallbackRunsOnlyForAPendingRequestAndSeesTheAnswer)
{
    VELDnsCache cache(lookups(5ms));
    std::atomic<int> calls{0};
    VELDnsCache::EntryPtr seen;
    std::mutex seenMutex;
    const int64_t id = cache.resolve("gw.example.test", [&](VELDnsCache::EntryPtr entry) {
        std::lock_guard<std::mutex> guard(seenMutex);
        seen = entry;
        ++calls;
    }, false);
    const auto entry = cache.waitForResult(id, 5s);
    ASSERT_TRUE(entry);
    std::lock_guard<std::mutex> guard(seenMutex);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen, entry);
}

TEST_F(DnsCacheRaceTest, ManyWaitersAndCancellersOnOneCacheNeverDeadlock)
{
    auto cache = std::make_unique<VELDnsCache>(lookups(3ms));
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Distinct names, so each request really runs a lookup.
                const int64_t id =
                    cache->resolve("h" + std::to_string(t) + "-" + std::to_string(i), [](VELDnsCache::EntryPtr) {},
                                   false);
                if ((i + t) % 2)
                    cache->cancel(id);
                if (cache->waitForResult(id, 1s))
                    ++answered;
                cache->cancel(id);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_GT(answered.load(), 0);
    cache.reset();
    EXPECT_EQ(m_running.load(), 0) << "every worker ended before the cache went";
}

// A lookup that runs until the test opens its gate, whatever the slice.
class GatedLookup : public OmHostLookup {
public:
    GatedLookup(std::shared_future<void> gate, std::atomic<int>& running) : m_gate(std::move(gate)), m_running(running)
    {
        ++m_running;
    }
    ~GatedLookup() override { --m_running; }
    bool started() const override { return true; }
    bool waitFor(std::chrono::milliseconds) override
    {
        return m_gate.wait_for(10s) == std::future_status::ready;
    }
    void cancel() override {}
    std::vector<OmHostAddress> addresses() const override { return {{"10.0.0.2", AF_INET}}; }
    std::string errorText() const override { return ""; }

private:
    std::shared_future<void> m_gate;
    std::atomic<int>& m_running;
};

TEST_F(DnsCacheRaceTest, ACancelNeverWaitsForTheWorkerAndDestructionDoes)
{
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    auto cache = std::make_unique<VELDnsCache>(
        [&](const std::string&) { return std::make_unique<GatedLookup>(opened, m_running); });
    std::atomic<int> calls{0};
    const int64_t id = cache->resolve("gated.example.test", [&](VELDnsCache::EntryPtr) { ++calls; }, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_running.load() == 1; }, 5s));
    // The worker is stuck in its lookup: a cancel that waited for it would
    // not come back while the gate is shut.
    auto cancelled = std::async(std::launch::async, [&] { cache->cancel(id); });
    EXPECT_EQ(cancelled.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(m_running.load(), 1) << "the worker still runs";
    // Destruction does wait: the worker ends only once the gate opens.
    auto destroyed = std::async(std::launch::async, [&] { cache.reset(); });
    EXPECT_EQ(destroyed.wait_for(200ms), std::future_status::timeout);
    gate.set_value();
    EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(m_running.load(), 0);
    EXPECT_EQ(calls.load(), 0) << "a cancelled request calls no callback";
    EXPECT_TRUE(m_log.contains("resolve canceled"));
}

} // namespace
