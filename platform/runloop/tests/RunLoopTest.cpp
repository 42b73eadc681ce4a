/*
 * Exercises OM::RunLoop with real threads and real signals: signal delivery, posted work, quitting
 * and the length of a turn. Tests that need the loop to turn elsewhere start a LoopThread and,
 * where order or thread matters, let callbacks fill a Recorder, which the test thread waits on and
 * then compares. The other tests turn the loop on the test thread with runFor. A LoopThread is
 * declared after its loop, so it is destroyed, and its thread joined, while the loop still exists.
 */
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Slices far longer than any bounded wait below: what a test waits for must
// wake the loop, not ride on the end of a slice.
constexpr auto kLongSlice = 60s;
// Only a failing test spends this long, since the waits return as soon as their condition holds.
constexpr auto kBound = 10s;

// What ran, and on which thread.
template <typename Event>
class Recorder {
public:
    // Event and thread id are appended under one lock, so index i means the same call in both
    // vectors.
    void add(Event event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_threads.push_back(std::this_thread::get_id());
        m_cv.notify_all();
    }
    // The predicate is tested before sleeping, so events added before the call count too. More
    // than `count` events also satisfy it, which is why callers compare the contents afterwards.
    bool waitForCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kBound, [&] { return m_events.size() >= count; });
    }
    // Returns a copy, so the caller can walk it without the lock.
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
    std::vector<std::thread::id> m_threads;
};

// Turns a loop on a thread of its own, as a program's main thread would,
// and ends it with the fixture.
class LoopThread {
public:
    // The packaged task turns the return of run() into a future, which can be waited for with a
    // limit; a thread's join cannot. The loop is held by reference and must outlive this object.
    explicit LoopThread(OM::RunLoop& loop, std::chrono::milliseconds slice = kLongSlice) : m_loop(loop)
    {
        std::packaged_task<void()> task([&loop, slice] { loop.run(slice); });
        m_ended = task.get_future();
        m_thread = std::thread(std::move(task));
    }
    // Quit must come first: if the work ran before it, the loop could finish that turn, see no
    // quit and start another slice, and join would wait for up to 60 s.
    ~LoopThread()
    {
        // Quit is seen at the end of the turn; the empty work ends the turn.
        m_loop.quit();
        m_loop.post([] {});
        m_thread.join();
    }
    std::thread::id id() const { return m_thread.get_id(); }
    bool endsWithinBound() { return m_ended.wait_for(kBound) == std::future_status::ready; }

private:
    OM::RunLoop& m_loop;
    std::future<void> m_ended;
    std::thread m_thread;
};

TEST(RunLoop, SignalHandlersRunOnTheLoopThreadOncePerDelivery)
{
    OM::RunLoop loop;
    Recorder<int> handled;
    // Handlers are in place before any signal is sent, because the default action of SIGUSR1 and
    // SIGUSR2 ends the process.
    for (int number : {SIGUSR1, SIGUSR2})
        ASSERT_EQ(loop.handleSignal(number, [&handled](int signalNumber) { handled.add(signalNumber); }), 0);
    LoopThread thread(loop);

    const std::vector<int> sent{SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR1};
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(::kill(::getpid(), sent[i]), 0);
        // Each signal is waited for before the next is sent. Standard signals do not queue, so a
        // second SIGUSR1 sent while one is pending would merge with it and the count would fall
        // short.
        ASSERT_TRUE(handled.waitForCount(i + 1)) << "signal " << i << " not handled";
    }
    EXPECT_EQ(handled.events(), sent);
    for (std::thread::id id : handled.threads())
        EXPECT_EQ(id, thread.id());
}

TEST(RunLoop, SignalBelongsToOneLoopAndGetsItsOldDispositionBack)
{
    // A disposition other than the default lets the check below tell "restored" from "reset to
    // SIG_DFL".
    ASSERT_EQ(OM::RunLoop::ignoreSignal(SIGUSR2), 0);
    auto nothing = [](int) {};
    {
        OM::RunLoop owner;
        ASSERT_EQ(owner.handleSignal(SIGUSR2, nothing), 0);
        OM::RunLoop other;
        // SIGKILL is asked for twice so that a claim left over from the refused first request
        // would show as EBUSY.
        struct Row {
            const char* name;
            int number;
            int expected;
        } rows[] = {
            {"held by another loop", SIGUSR2, EBUSY},
            {"cannot be caught", SIGKILL, EINVAL},
            {"cannot be caught, asked again", SIGKILL, EINVAL},
            {"no signal", 0, EINVAL},
            {"past the last signal", _NSIG, EINVAL},
        };
        for (const Row& row : rows)
            EXPECT_EQ(other.handleSignal(row.number, nothing), row.expected) << row.name;
        EXPECT_EQ(owner.handleSignal(SIGUSR2, nothing), 0) << "the owner may replace its handler";
    }
    // The scope above has destroyed `owner` by now. A null new action makes sigaction only report
    // the current one.
    struct sigaction now = {};
    ASSERT_EQ(::sigaction(SIGUSR2, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    {
        OM::RunLoop next;
        EXPECT_EQ(next.handleSignal(SIGUSR2, nothing), 0) << "free again once its loop is gone";
    }
    ::signal(SIGUSR2, SIG_DFL);
}

TEST(RunLoop, WorkPostedFromOtherThreadsRunsOnTheLoopThreadInPostingOrder)
{
    OM::RunLoop loop;
    LoopThread thread(loop);
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    Recorder<std::pair<int, int>> ran;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster)
        posters.emplace_back([&, poster] {
            for (int i = 0; i < kEach; ++i)
                loop.post([&ran, &loop, poster, i] {
                    EXPECT_TRUE(loop.isCurrent());
                    ran.add({poster, i});
                });
        });
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(ran.waitForCount(kPosters * kEach));
    EXPECT_FALSE(loop.isCurrent()) << "the test thread does not turn the loop";

    // next[p] is the index expected next from poster p: its events must come as 0, 1, 2 up to 199,
    // while those of different posters may interleave in any way.
    std::vector<int> next(kPosters, 0);
    for (const auto& [poster, i] : ran.events())
        EXPECT_EQ(i, next[poster]++) << "poster " << poster;
    for (std::thread::id id : ran.threads())
        ASSERT_EQ(id, thread.id());
}

TEST(RunLoop, WorkPostedByWorkWaitsForTheNextTurn)
{
    OM::RunLoop loop;
    std::vector<std::string> ran;
    loop.post([&] {
        loop.post([&] { ran.push_back("inner"); });
        ran.push_back("outer");
    });
    // The loop turns on the test thread here, so `ran` needs no lock. A slice of 0 ms runs what
    // was queued and returns without waiting for more.
    loop.runFor(0ms);
    EXPECT_EQ(ran, std::vector<std::string>{"outer"});
    loop.runFor(0ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
}

TEST(RunLoop, QuitFromAnotherThreadEndsTheLoopWithinOneSlice)
{
    OM::RunLoop loop;
    LoopThread thread(loop, 100ms);
    // The promise proves that the loop is already turning when quit is called, unlike in the next
    // test.
    std::promise<void> turning;
    loop.post([&] { turning.set_value(); });
    ASSERT_EQ(turning.get_future().wait_for(kBound), std::future_status::ready);
    // No work is posted along with quit, so the loop may notice it only when its 100 ms slice runs
    // out, still well within the 10 s bound.
    std::thread([&] { loop.quit(); }).join();
    EXPECT_TRUE(thread.endsWithinBound());
    EXPECT_TRUE(loop.quitRequested());
}

TEST(RunLoop, QuitBeforeTheLoopTurnsEndsItBeforeItsFirstTurn)
{
    OM::RunLoop loop;
    loop.quit();
    // A single idle turn of 60 s would already miss the 10 s bound.
    LoopThread thread(loop, kLongSlice);
    EXPECT_TRUE(thread.endsWithinBound());
}

TEST(RunLoop, TurnWithNothingToDoLastsItsSlice)
{
    OM::RunLoop loop;
    // Only the lower limit is checked, since a busy machine can stretch a turn.
    const auto started = std::chrono::steady_clock::now();
    loop.runFor(50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

} // namespace
