// The route monitor inside a namespace of the test's own: changes arrive,
// an overflow leads to a re-check instead of silent loss or a dead monitor,
// and stop() is prompt.
#include "platform/route/RouteMonitor.h"
#include "tests/netns/NetNamespace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using testsupport::NetNamespace;

namespace {

// Collects what the monitor reports, from the monitor's thread.
struct Recorder {
    // Guards added and resyncs, which the monitor's thread writes and the test thread reads.
    // handlerDelayMs is atomic instead, because onChange() reads it before taking the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> added;   // destinations of added host routes in 10.200/16
    int resyncs = 0;
    std::atomic<int> handlerDelayMs{0};

    void onChange(const RouteMonitor::Change& change)
    {
        // Sleeps before locking, so a slow handler holds up the monitor's thread but not a test
        // thread that wants to look at the results.
        if (int delay = handlerDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::lock_guard<std::mutex> lock(mutex);
        // rfind with position 0 is a prefix test. The filter leaves out routes the kernel adds by
        // itself for the link, which would spoil the exact count.
        if (change.added && change.prefixLength == 32 && change.destination.rfind("10.200.", 0) == 0)
            added.insert(change.destination);
        changed.notify_all();
    }
    void onResync()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++resyncs;
        changed.notify_all();
    }
    // The predicate runs with the mutex held, so it reads the fields directly and must not lock
    // again. The result is the predicate's last value, also when the limit has passed.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, pred);
    }
};

std::string routeBatch(int count)
{
    std::string batch;
    for (int i = 0; i < count; ++i)
        batch += "route add 10.200." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "/32 dev m0\n";
    return batch;
}

TEST(RouteMonitorTest, TenThousandChangesAreSeenOrLeadToReCheck)
{
    if (!NetNamespace::haveRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    struct Row { const char* name; int receiveBuffer; std::chrono::milliseconds handlerDelay; bool mustOverflow; };
    // With 1 ms per change, 10000 changes need at least 10 s of handling, so the 4096-byte buffer
    // fills long before. The large buffer may overflow or not; mustOverflow = false allows both.
    const Row rows[] = {
        {"large buffer", 8 * 1024 * 1024, 0ms, false},
        {"small buffer, slow reader", 4096, 1ms, true},
    };
    constexpr int kRoutes = 10000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NetNamespace ns;
        ASSERT_TRUE(ns.ok());
        ASSERT_TRUE(ns.addLink("m0"));
        Recorder recorder;
        recorder.handlerDelayMs = static_cast<int>(row.handlerDelay.count());
        // Declared after the recorder, so it is destroyed first: its thread is joined before the
        // recorder goes, also when an ASSERT leaves the test early.
        RouteMonitor monitor;
        {
            // Needed only around start(): a socket stays in the namespace it was created in,
            // whichever thread reads it later.
            NetNamespace::Enter inside(ns);
            ASSERT_TRUE(inside.ok());
            ASSERT_TRUE(monitor.start([&](const RouteMonitor::Change& c) { recorder.onChange(c); },
                                      [&] { recorder.onResync(); }, RouteMonitor::Options{row.receiveBuffer}));
        }
        auto r = testsupport::run({"ip", "-n", ns.name(), "-batch", "-"}, routeBatch(kRoutes));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Every change is either reported or covered by a re-check request.
        bool settled = recorder.waitFor([&] { return recorder.added.size() == kRoutes || recorder.resyncs > 0; }, 60s);
        EXPECT_TRUE(settled);
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            if (row.mustOverflow) {
                EXPECT_GT(recorder.resyncs, 0);
            }
            // Without a re-check request there is no excuse for a gap, so each of the routes must
            // have been reported.
            if (recorder.resyncs == 0) {
                EXPECT_EQ(recorder.added.size(), static_cast<size_t>(kRoutes));
            }
        }
        // After an overflow the monitor still runs and reports new changes.
        // While the batch's backlog still fills the small buffer, a new
        // route's message may be dropped too, which a re-check covers: then
        // the next route is tried, once the backlog has gone.
        recorder.handlerDelayMs = 0;
        bool reported = false;
        for (int attempt = 1; attempt <= 5 && !reported; ++attempt) {
            const std::string route = "10.200.99." + std::to_string(attempt);
            int resyncsBefore;
            {
                // The count is taken before the route is added; taken afterwards, it could already
                // include the re-check that covers this route, and the wait below would miss it.
                std::lock_guard<std::mutex> lock(recorder.mutex);
                resyncsBefore = recorder.resyncs;
            }
            ASSERT_TRUE(ns.ip({"route", "add", route + "/32", "dev", "m0"}));
            ASSERT_TRUE(recorder.waitFor(
                [&] { return recorder.added.count(route) == 1 || recorder.resyncs > resyncsBefore; }, 10s))
                << route << " neither reported nor covered by a re-check";
            std::lock_guard<std::mutex> lock(recorder.mutex);
            reported = recorder.added.count(route) == 1;
        }
        EXPECT_TRUE(reported);
        auto before = std::chrono::steady_clock::now();
        monitor.stop();
        // Well above the 200 ms wait in run(), but low enough to notice a thread that does not
        // end.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
        EXPECT_FALSE(monitor.isRunning());
    }
}

TEST(RouteMonitorTest, ReportsGatewayAndDeletionAndMarksOwnChanges)
{
    if (!NetNamespace::haveRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.addLink("m0"));
    ASSERT_TRUE(ns.ip({"addr", "add", "10.7.0.1/24", "dev", "m0"}));
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<RouteMonitor::Change> seen;
    RouteMonitor monitor;
    {
        NetNamespace::Enter inside(ns);
        ASSERT_TRUE(monitor.start(
            [&](const RouteMonitor::Change& c) {
                std::lock_guard<std::mutex> lock(mutex);
                // Keeps only IPv4 default routes, so seen[0] is the addition and seen[1] the
                // deletion made below.
                if (c.family == AF_INET && c.prefixLength == 0)
                    seen.push_back(c);
                cv.notify_all();
            },
            [] {}));
        EXPECT_FALSE(monitor.start([](const RouteMonitor::Change&) {}, [] {})) << "second start must refuse";
    }
    ASSERT_TRUE(ns.ip({"route", "add", "default", "via", "10.7.0.254", "dev", "m0"}));
    ASSERT_TRUE(ns.ip({"route", "del", "default"}));
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.size() >= 2; }));
    EXPECT_TRUE(seen[0].added);
    EXPECT_EQ(seen[0].gateway, "10.7.0.254");
    EXPECT_NE(seen[0].interfaceIndex, 0u);
    // The `ip` command runs as a process of its own, so its port id matches neither this process's
    // pid nor the monitor's socket.
    EXPECT_FALSE(seen[0].ownProcess);
    EXPECT_FALSE(seen[1].added);
    // stop() joins the monitor's thread, whose handler takes this mutex; keeping it locked here
    // could deadlock.
    lock.unlock();
    monitor.stop();
    monitor.stop(); // safe when already stopped
}

} // namespace
