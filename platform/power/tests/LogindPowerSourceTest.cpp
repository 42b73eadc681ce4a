// logind's sleep notices through a private bus: a dbus-daemon of the test's
// own (never the host's system bus) and a stand-in logind that owns logind's
// name, hands out sleep delay locks and emits PrepareForSleep on request.
#include "platform/power/LogindPowerSource.h"
#include "platform/power/PowerMonitor.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A long-running child whose standard output the test reads line by line;
// killed and reaped with the object, also when the test fails.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            envText.emplace_back(*e);
        for (const auto& [key, value] : env)
            envText.push_back(key + "=" + value);
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : envText)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~Child()
    {
        kill();
        if (m_out >= 0)
            close(m_out);
    }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // The next line of output, or "" when none comes within `limit`.
    std::string readLine(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return "";
            char chunk[256];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_buffer.append(chunk, size_t(n));
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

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
        return changed.wait_for(lock, 5s, [&] { return work.size() >= count; });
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
        const std::string config =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>custom</type>\n"
            "  <listen>unix:path=" + m_dir.file("bus") + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow own=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("bus.conf"), config));
        m_daemon = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + m_dir.file("bus.conf"),
                                     "--print-address", "--nofork"},
            std::map<std::string, std::string>{});
        m_address = m_daemon->readLine(10s);
        ASSERT_NE(m_address.find("unix:path="), std::string::npos) << "dbus-daemon did not start";
        if (const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
            m_savedAddress = saved;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
        m_logind = std::make_unique<Child>(std::vector<std::string>{OMTEST_FAKE_LOGIND},
                                           std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", m_address}});
        ASSERT_EQ(m_logind->readLine(10s), "ready");
    }

    void TearDown() override
    {
        if (m_savedAddress)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedAddress->c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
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
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            auto s = status();
            if (s["calls"] == calls && s["held"] == held)
                return true;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    testsupport::TempDir m_dir;
    std::unique_ptr<Child> m_daemon;
    std::unique_ptr<Child> m_logind;
    std::string m_address;
    std::optional<std::string> m_savedAddress;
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
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !seen.empty(); }));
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

    m_daemon->kill();
    m_logind->readLine(5s); // returns at end of output: the stand-in saw the bus go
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
    testsupport::TempDir dir;
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> savedAddress = saved ? std::optional<std::string>(saved) : std::nullopt;
    const char* savedRootText = std::getenv("OMVPN_ROOT");
    const std::optional<std::string> savedRoot =
        savedRootText ? std::optional<std::string>(savedRootText) : std::nullopt;
    setenv("OMVPN_ROOT", dir.path().c_str(), 1);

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

    if (savedAddress)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress->c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (savedRoot)
        setenv("OMVPN_ROOT", savedRoot->c_str(), 1);
    else
        unsetenv("OMVPN_ROOT");
}

} // namespace
