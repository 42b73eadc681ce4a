// OmVpnReconnector on a clock the test moves: when it tries, when it stops
// trying, the notice of an engine that stays away, a loss during a try, and
// stops from inside and outside its thread.
#include "sdk/OmVpnReconnector.h"

#include "sdk/tests/OmVpnManualClock.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sdktest::ManualClock;
using testsupport::waitUntil;

class Reconnector : public ::testing::Test {
protected:
    // The clock's reading at each try, in ms after the start.
    std::vector<int64_t> triedAt() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_triedAt;
    }
    void recordTry()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_triedAt.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - m_start).count());
    }
    // Moves the clock a tenth of a second at a time until `done` holds (or
    // `most` has passed).
    bool advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds most = 60s)
    {
        for (std::chrono::milliseconds moved{0}; moved < most; moved += 100ms) {
            if (done())
                return true;
            m_clock->advance(100ms);
            // The thread takes its turn on the real clock.
            waitUntil(done, 20ms, 1ms);
        }
        return done();
    }

    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    const OmVpnClock::TimePoint m_start = m_clock->now();
    OmVpnReconnector::Timing m_timing{250ms, 2000ms, 30000ms, 10000ms};
    mutable std::mutex m_mutex;
    std::vector<int64_t> m_triedAt;
    std::atomic<int> m_notices{0};
};

// The first try comes soon, the pauses grow to their longest; a success
// ends the tries.
TEST_F(Reconnector, TriesSoonThenLessOftenUntilOneSucceeds)
{
    std::atomic<int> failuresLeft{5};
    OmVpnReconnector reconnector(
        m_clock,
        [&](const OmVpnReconnector&) {
            recordTry();
            return failuresLeft-- <= 0;
        },
        [&](const OmVpnReconnector&) { ++m_notices; }, m_timing);
    reconnector.start();
    EXPECT_TRUE(reconnector.isTrying());
    ASSERT_TRUE(advanceUntil([&] { return !reconnector.isTrying(); })) << triedAt().size();
    const std::vector<int64_t> tries = triedAt();
    ASSERT_EQ(tries.size(), 6u);
    // Each pause doubles (250, 500, 1000, 2000 ms) and stays at 2 s; a
    // tenth of a second of slack for the clock's steps.
    const int64_t pauses[] = {250, 500, 1000, 2000, 2000, 2000};
    int64_t previous = 0;
    for (size_t i = 0; i < tries.size(); ++i) {
        EXPECT_GE(tries[i] - previous, pauses[i]) << i;
        EXPECT_LE(tries[i] - previous, pauses[i] + 200) << i;
        previous = tries[i];
    }
    EXPECT_EQ(m_notices, 0);
    m_clock->advance(10s);
    EXPECT_FALSE(waitUntil([&] { return triedAt().size() > 6; }, 100ms)) << "no try after the success";
}

// An engine that stays away: one notice, once the notice time has passed,
// and the tries go on, every ten seconds.
TEST_F(Reconnector, NoticeOnceWhenTheEngineStaysAway)
{
    OmVpnReconnector reconnector(
        m_clock,
        [&](const OmVpnReconnector&) {
            recordTry();
            return false;
        },
        [&](const OmVpnReconnector&) {
            ++m_notices;
            recordTry();
        },
        m_timing);
    reconnector.start();
    ASSERT_TRUE(advanceUntil([&] { return m_notices == 1; }));
    const int64_t noticedAt = triedAt().back();
    EXPECT_GE(noticedAt, 30000);
    EXPECT_LE(noticedAt, 32500);
    const size_t tries = triedAt().size();
    advanceUntil([] { return false; }, 60s);
    EXPECT_EQ(m_notices, 1);
    EXPECT_GE(triedAt().size(), tries + 5) << "a try every ten seconds";
    EXPECT_LE(triedAt().size(), tries + 7) << "a try every ten seconds";
    EXPECT_TRUE(reconnector.isTrying());
}

// An engine that comes back during a long pause is tried as soon as the
// probe sees it accept, not at the end of the pause; an engine that accepts
// but does not take us (the tries still fail) is tried every ten seconds
// still, and asked once a pause.
TEST_F(Reconnector, AnEngineThatAcceptsAgainIsTriedAtOnce)
{
    std::atomic<bool> accepts{false};
    std::atomic<int> probes{0};
    OmVpnReconnector reconnector(
        m_clock,
        [&](const OmVpnReconnector&) {
            recordTry();
            return false;
        },
        [&](const OmVpnReconnector&) { ++m_notices; }, m_timing,
        [&] {
            ++probes;
            return accepts.load();
        });
    reconnector.start();
    ASSERT_TRUE(advanceUntil([&] { return m_notices == 1; }));
    // Just after a try, the next one ten seconds away.
    size_t tries = triedAt().size();
    ASSERT_TRUE(advanceUntil([&] { return triedAt().size() > tries; }, 15s));
    tries = triedAt().size();
    const int64_t lastTry = triedAt().back();
    EXPECT_GT(probes, 0) << "the pauses are probed";
    accepts = true;
    ASSERT_TRUE(advanceUntil([&] { return triedAt().size() > tries; }, 15s));
    EXPECT_LE(triedAt().back() - lastTry, 700) << "tried once the engine accepted";

    tries = triedAt().size();
    const int probed = probes;
    advanceUntil([] { return false; }, 40s);
    EXPECT_GE(triedAt().size(), tries + 3) << "a try every ten seconds";
    EXPECT_LE(triedAt().size(), tries + 5) << "a try every ten seconds";
    EXPECT_LE(probes - probed, 6) << "an engine that accepts is asked once a pause";
    EXPECT_TRUE(reconnector.isTrying());
}

// A loss reported while a try is under way (the channel it opened was lost
// again) is not lost: a try that succeeds then leaves the thread trying.
TEST_F(Reconnector, ALossDuringATryKeepsItTrying)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool inTry = false;
    bool release = false;
    std::atomic<int> tries{0};
    OmVpnReconnector reconnector(
        m_clock,
        [&](const OmVpnReconnector&) {
            if (++tries == 1) {
                std::unique_lock<std::mutex> lock(mutex);
                inTry = true;
                cv.notify_all();
                cv.wait_for(lock, 20s, [&] { return release; });
            }
            return true;
        },
        [&](const OmVpnReconnector&) { ++m_notices; }, m_timing);
    reconnector.start();
    ASSERT_TRUE(advanceUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return inTry;
    }));
    reconnector.start();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        cv.notify_all();
    }
    ASSERT_TRUE(advanceUntil([&] { return !reconnector.isTrying(); }));
    EXPECT_EQ(tries, 2);
}

// Stopping ends the thread at once while it waits; a try that stops the
// reconnector from its own thread ends it without a wait for itself; a
// later start tries again.
TEST_F(Reconnector, StopsFromOutsideAndFromInsideItsThread)
{
    std::atomic<int> tries{0};
    OmVpnReconnector* self = nullptr;
    OmVpnReconnector reconnector(
        m_clock,
        [&](const OmVpnReconnector&) {
            ++tries;
            self->stop();
            return false;
        },
        [&](const OmVpnReconnector&) { ++m_notices; }, m_timing);
    self = &reconnector;
    reconnector.start();
    const auto started = std::chrono::steady_clock::now();
    reconnector.stop();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(),
              5000);
    EXPECT_FALSE(reconnector.isTrying());
    EXPECT_EQ(tries, 0);

    reconnector.start();
    ASSERT_TRUE(advanceUntil([&] { return !reconnector.isTrying(); }));
    EXPECT_EQ(tries, 1);
    EXPECT_TRUE(reconnector.stopRequested());
    m_clock->advance(10s);
    EXPECT_FALSE(waitUntil([&] { return tries > 1; }, 100ms));
    reconnector.start();
    ASSERT_TRUE(advanceUntil([&] { return tries == 2; }));
}

} // namespace
