// logind's sleep notices through a private bus: a dbus-daemon of the test's
// own (never the host's system bus) and a stand-in logind that owns logind's
// name, hands out sleep delay locks and emits PrepareForSleep on request.
#include "platform/power/LogindPowerSource.h"
#include "platform/power/PowerMonitor.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A notice travels from the stand-in's process through dbus-daemon, and each
// look at the stand-in's locks starts a gdbus process: on a loaded machine
// that takes far longer than it does on an idle one.
constexpr std::chrono::seconds kEventWait{30};

// Notices as the monitor hands them over: on a queue the test runs itself.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
    std::vector<PowerEvent> seen;

    PowerMonitor::Post post()
    {
        return [this](std::function<void()> item) {
            std::lock_guard<std::mutex> lock(mutex);
            work.push_back(std::move(item));
            changed.notify_all();
        };
    }
    PowerMonitor::Callback callback()
    {
        return [this](PowerEvent e) { seen.push_back(e); }; // runs on the test's thread
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kEventWait, [&] { return work.size() >= count; });
    }
    size_t pending()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return work.size();
    }
    void runAll()
    {
        std::deque<std::function<void()>> items;
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.swap(work);
        }
        for (auto& item : items)
            item();
    }
};

class LogindPowerSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.running()) << "dbus-daemon did not start";
        m_address = m_bus.address();
        m_busEnv.emplace("DBUS_SYSTEM_BUS_ADDRESS", m_address);
        m_logind = std::make_unique<testsupport::Child>(std::vector<std::string>{OMTEST_FAKE_LOGIND}, m_bus.env(),
                                                        m_bus.file("logind.out"));
        ASSERT_TRUE(m_logind->waitForLine("ready", 10s)) << m_logind->output();
    }

    testsupport::RunResult gdbus(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"/usr/bin/gdbus"};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::RunOptions options;
        options.env["DBUS_SYSTEM_BUS_ADDRESS"] = m_address;
        options.timeout = 10s;
        return testsupport::run(argv, options);
    }

    bool emit(bool sleeping)
    {
        return gdbus({"call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                      "/org/freedesktop/login1", "--method", "test.FakeLogind.Emit", sleeping ? "true" : "false"})
                   .exitCode == 0;
    }

    // The stand-in's account of sleep delay locks, as name=value pairs.
    std::map<std::string, std::string> status()
    {
        const auto result = gdbus({"call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                                   "/org/freedesktop/login1", "--method", "test.FakeLogind.Status"});
        std::map<std::string, std::string> fields;
        const auto open = result.out.find('\''), close = result.out.rfind('\'');
        if (result.exitCode != 0 || open == std::string::npos || close <= open)
            return fields;
        std::string text = result.out.substr(open + 1, close - open - 1) + " ";
        for (size_t at = 0, space; (space = text.find(' ', at)) != std::string::npos; at = space + 1) {
            const std::string pair = text.substr(at, space - at);
            const auto eq = pair.find('=');
            if (eq != std::string::npos)
                fields[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        return fields;
    }

    // Waits (bounded) until the stand-in has had `calls` lock requests and
    // `held` of them are still held.
    bool waitForLocks(const std::string& calls, const std::string& held)
    {
        return testsupport::waitUntil(
            [&] {
                auto s = status();
                return s["calls"] == calls && s["held"] == held;
            },
            kEventWait, 20ms);
    }

    testsupport::PrivateSystemBus m_bus;
    std::optional<testsupport::ScopedEnv> m_busEnv;
    std::unique_ptr<testsupport::Child> m_logind;
    std::string m_address;
};

template <typename F>
std::chrono::milliseconds timed(F&& f)
{
    const auto begin = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
}

TEST_F(LogindPowerSourceTest, SleepAndWakeReachTheQueueAndTheDelayLockFollowsThem)
{
    Queue queue;
    PowerMonitor monitor(std::make_shared<LogindPowerSource>());
    ASSERT_TRUE(monitor.start(queue.callback(), queue.post()));

    ASSERT_TRUE(waitForLocks("1", "1")) << "a delay lock is held while awake";
    auto first = status();
    EXPECT_EQ(first["what"], "sleep");
    EXPECT_EQ(first["mode"], "delay");

    ASSERT_TRUE(emit(true));
    ASSERT_TRUE(queue.waitFor(1));
    EXPECT_TRUE(queue.seen.empty()) << "delivered only when the queue runs";
    EXPECT_EQ(status()["held"], "1") << "the lock outlives a sleep notice nobody has handled yet";
    queue.runAll();
    EXPECT_EQ(queue.seen, std::vector<PowerEvent>{PowerEvent::WillSleep});
    EXPECT_EQ(status()["held"], "0") << "handled: the machine may sleep";

    ASSERT_TRUE(emit(false));
    ASSERT_TRUE(queue.waitFor(1));
    queue.runAll();
    EXPECT_EQ(queue.seen, (std::vector<PowerEvent>{PowerEvent::WillSleep, PowerEvent::PoweredOn}));
    EXPECT_TRUE(waitForLocks("2", "1")) << "a new lock after wake";

    // A second sleep whose notice is still queued when the monitor stops:
    // stop lets the lock go and the late queue item calls nobody.
    ASSERT_TRUE(emit(true));
    ASSERT_TRUE(queue.waitFor(1));
    EXPECT_LT(timed([&] { monitor.stop(); }), 2000ms);
    EXPECT_EQ(status()["held"], "0");
    queue.runAll();
    EXPECT_EQ(queue.seen.size(), 2u);
}

// Only logind may announce sleep: the same signal from another bus client,
// broadcast or sent straight to our connection, is dropped.
TEST_F(LogindPowerSourceTest, SleepNoticesFromOtherClientsAreIgnored)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PowerEvent> seen;
    PowerMonitor monitor(std::make_shared<LogindPowerSource>());
    ASSERT_TRUE(monitor.start([&](PowerEvent e) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(e);
        changed.notify_all();
    }));
    ASSERT_TRUE(waitForLocks("1", "1"));
    const std::string ours = status()["caller"];
    ASSERT_FALSE(ours.empty());

    struct Row {
        const char* name;
        std::vector<std::string> destination;
    };
    const Row rows[] = {{"broadcast", {}}, {"sent to our connection", {"--dest", ours}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{"emit", "--system", "--object-path", "/org/freedesktop/login1", "--signal",
                                      "org.freedesktop.login1.Manager.PrepareForSleep", "true"};
        args.insert(args.begin() + 2, row.destination.begin(), row.destination.end());
        ASSERT_EQ(gdbus(args).exitCode, 0);
        // logind's own notice after it marks where the forged one would be.
        ASSERT_TRUE(emit(false));
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kEventWait, [&] { return !seen.empty(); }));
        EXPECT_EQ(seen, std::vector<PowerEvent>{PowerEvent::PoweredOn});
        seen.clear();
    }
    EXPECT_EQ(status()["held"], "1") << "the lock was never let go";
    EXPECT_EQ(status()["calls"], "1") << "a wake with the lock still held takes no second one";
}

// The bus goes away with a sleep notice still queued: nothing crashes or
// hangs, the late notice's hand-back is harmless, stop is prompt, and a new
// start without a bus fails at once.
TEST_F(LogindPowerSourceTest, ABusThatVanishesEndsTheSourceQuietly)
{
    Queue queue;
    auto source = std::make_shared<LogindPowerSource>();
    PowerMonitor monitor(source);
    ASSERT_TRUE(monitor.start(queue.callback(), queue.post()));
    ASSERT_TRUE(waitForLocks("1", "1"));
    ASSERT_TRUE(emit(true));
    ASSERT_TRUE(queue.waitFor(1));

    m_bus.stop();
    m_logind->waitExit(5s); // the stand-in ends once it saw the bus go
    queue.runAll();
    EXPECT_EQ(queue.seen, std::vector<PowerEvent>{PowerEvent::WillSleep});
    EXPECT_LT(timed([&] { monitor.stop(); }), 2000ms);

    bool started = true;
    EXPECT_LT(timed([&] { started = monitor.start(queue.callback(), queue.post()); }), 2000ms);
    EXPECT_FALSE(started);
}

// Without a system bus the source says so and delivers nothing; the address
// falls back to the bus socket below the root prefix, so a test tree never
// reaches the host's bus.
TEST(LogindPowerSourceNoBusTest, WithoutABusStartFailsAtOnce)
{
    const testsupport::TempRoot dir;
    // Set and unset by the rows; its earlier value comes back at the end.
    const testsupport::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "");

    struct Row {
        const char* name;
        std::optional<std::string> address;
        std::string expected;
    };
    const Row rows[] = {
        {"address names a missing socket", "unix:path=" + dir.file("missing"), "unix:path=" + dir.file("missing")},
        {"no address: the root prefix's socket", std::nullopt,
         "unix:path=" + dir.path() + "/run/dbus/system_bus_socket"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.address)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", row.address->c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        EXPECT_EQ(LogindPowerSource::systemBusAddress(), row.expected);
        bool started = true;
        EXPECT_LT(timed([&] { started = PowerMonitor(PowerMonitor::defaultSource()).start([](PowerEvent) {}); }),
                  2000ms);
        EXPECT_FALSE(started);
    }

}

} // namespace
