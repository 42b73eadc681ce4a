/*
 * Drives OmVpnTelemetryClient against an in-process XPC listener and checks what arrives, what is
 * logged and when connections are to be closed. The fixture's handlers append each call to
 * m_received, while the closer handed to the client stores its close blocks in m_closes, so a test
 * decides when they run. Both lists are guarded by m_mutex; log lines sit in a program-wide store
 * with a mutex of its own. Calls and log lines arrive on other threads, so tests wait for them
 * with a 10 s bound.
 */
#include "common/Log.h"
#include "common/OmVpnTelemetryClient.h"
#include "common/OmVpnTelemetryProtocol.h"
#include "platform/xpc/XpcListener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Received {
    std::string selector, id, data;
    bool operator==(const Received& o) const { return selector == o.selector && id == o.id && data == o.data; }
};

// The log sink is installed once for the whole program and never replaced:
// connection threads of earlier tests may still be logging while the next
// test starts.
struct LogLines {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

LogLines& logLines()
{
    // Created on first use and never deleted, so a connection thread that logs late still finds a
    // live mutex and vector.
    static LogLines* lines = [] {
        auto* l = new LogLines();
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([l](OM::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(l->mutex);
            // The level goes in front as a number, which is why expected texts look like "3
            // sendTelemetryError: ...".
            l->lines.push_back(std::to_string(static_cast<int>(level)) + " " + line);
            l->changed.notify_all();
        });
        return l;
    }();
    return *lines;
}

// A telemetry listener on an anonymous endpoint that records every call, a
// closer that only records what it is asked to close, and the log lines.
class TelemetryTest : public ::testing::Test {
protected:
    // Empties the shared log store first, since lines of earlier tests would otherwise satisfy
    // this test's checks. The accept hook is set before resume(), so accepted connections have
    // their handlers.
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(logLines().mutex);
            logLines().lines.clear();
        }
        std::string error;
        m_listener = OM::Xpc::Listener::anonymous(&error);
        ASSERT_TRUE(m_listener) << error;
        m_listener->setAcceptHook([this](const std::shared_ptr<OM::Xpc::Connection>& connection) {
            OM::Xpc::ExportedObject object(OmVpnTelemetryProtocol::interface());
            for (const char* selector : {OmVpnTelemetryProtocol::kSendTelemetryEvent,
                                         OmVpnTelemetryProtocol::kSendTelemetryError,
                                         OmVpnTelemetryProtocol::kSendTelemetryFatalError}) {
                // The selector is captured by value, giving each handler its own name to record
                // although all three share one body.
                object.on(selector, [this, selector](OM::Xpc::Invocation& call) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.push_back({selector, call.args[0].asString(), call.args[1].asString()});
                    m_changed.notify_all();
                });
            }
            connection->setExportedObject(std::move(object));
            return true;
        });
        m_listener->resume();
    }
    // Runs the close blocks a test left unrun. A test that runs them itself must take them out of
    // m_closes, or they would run twice.
    void TearDown() override
    {
        m_listener->invalidate();
        for (auto& entry : m_closes)
            entry.second();
    }

    // The returned closer keeps a pointer to the fixture, so the client using it must not outlive
    // the test.
    OmVpnTelemetryClient::Closer recordingCloser()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> close) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closes.emplace_back(delay, std::move(close));
        };
    }

    // The predicate runs with m_mutex held and must not lock it again. Only the handlers signal
    // m_changed, so a new entry in m_closes does not wake this wait.
    template <typename Pred>
    bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return pred(); });
    }
    // Counts lines that contain the text, not occurrences: a line holding it twice counts once.
    static size_t loggedCount(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(logLines().mutex);
        size_t count = 0;
        for (const auto& line : logLines().lines)
            count += line.find(text) != std::string::npos;
        return count;
    }
    static bool logged(const std::string& text) { return loggedCount(text) > 0; }
    // Waits at most 10 s until text has been logged count times.
    static bool waitForLog(const std::string& text, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(logLines().mutex);
        return logLines().changed.wait_for(lock, 10s, [&] {
            // Counted here rather than through loggedCount(), which would lock the mutex this
            // thread already holds.
            size_t n = 0;
            for (const auto& line : logLines().lines)
                n += line.find(text) != std::string::npos;
            return n >= count;
        });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Received> m_received;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> m_closes;
    std::unique_ptr<OM::Xpc::Listener> m_listener;
};

TEST_F(TelemetryTest, WithoutAnEndpointNothingIsSent)
{
    OmVpnTelemetryClient client(recordingCloser());
    EXPECT_FALSE(client.sendTelemetryError("tag", "text", false));
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_TRUE(logged("3 sendTelemetryError: telemetry listener not ready"));
    EXPECT_TRUE(m_closes.empty());
    EXPECT_TRUE(m_received.empty());
}

TEST_F(TelemetryTest, EndpointIsReplacedAndCleared)
{
    OmVpnTelemetryClient client(recordingCloser());
    EXPECT_FALSE(client.listenerEndpoint().isValid());
    const OM::Xpc::Endpoint first = OM::Xpc::Endpoint::random(), second = OM::Xpc::Endpoint::random();
    client.setListenerEndpoint(first);
    EXPECT_EQ(client.listenerEndpoint(), first);
    client.setListenerEndpoint(second);
    EXPECT_EQ(client.listenerEndpoint(), second);
    // A default-constructed endpoint is invalid, so setting one clears the client and the next
    // send returns false.
    client.setListenerEndpoint(OM::Xpc::Endpoint());
    EXPECT_FALSE(client.listenerEndpoint().isValid());
    EXPECT_FALSE(client.sendTelemetryError("tag", "text", true));
}

// Each send has its own connection, closed by its own block 5 s after it.
TEST_F(TelemetryTest, ErrorsAndFatalErrorsReachTheListenerEachOnItsOwnConnection)
{
    OmVpnTelemetryClient client(recordingCloser());
    client.setListenerEndpoint(m_listener->endpoint());
    EXPECT_TRUE(client.sendTelemetryError("connectVpn", "connect failed: 5", false));
    EXPECT_TRUE(client.sendTelemetryError("main", "out of memory", true));

    const std::vector<Received> expected{
        {OmVpnTelemetryProtocol::kSendTelemetryError, "connectVpn", "connect failed: 5"},
        {OmVpnTelemetryProtocol::kSendTelemetryFatalError, "main", "out of memory"}};
    ASSERT_TRUE(waitFor([&] { return m_received.size() == 2; }));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Two connections: arrival order between them is not promised.
        const std::vector<Received> swapped{expected[1], expected[0]};
        EXPECT_TRUE(m_received == expected || m_received == swapped);
        ASSERT_EQ(m_closes.size(), 2u);
        for (const auto& entry : m_closes)
            EXPECT_EQ(entry.first, OmVpnTelemetryClient::kCloseDelay);
        EXPECT_EQ(OmVpnTelemetryClient::kCloseDelay, 5000ms);
        // No close block has run yet, so neither connection may have been invalidated.
        EXPECT_FALSE(logged("telemetry invalidated"));
    }
    // The blocks are moved out under the lock but called without it, leaving m_mutex free for
    // other threads. Clearing m_closes keeps TearDown() from calling the moved-from functions.
    std::vector<std::function<void()>> closes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_closes)
            closes.push_back(std::move(entry.second));
        m_closes.clear();
    }
    for (auto& close : closes)
        close();
    // Two lines are expected, one for each connection closed.
    EXPECT_TRUE(waitForLog("6 invalidationHandler: telemetry invalidated", 2));
}

TEST_F(TelemetryTest, ListenerThatHasGoneIsOnlyLogged)
{
    OmVpnTelemetryClient client(recordingCloser());
    client.setListenerEndpoint(m_listener->endpoint());
    m_listener->invalidate();
    // The result is true although nothing arrives: it does not tell whether the line was
    // delivered.
    EXPECT_TRUE(client.sendTelemetryError("tag", "lost line", false));
    EXPECT_TRUE(waitForLog("3 connect_block_invoke: "));
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_TRUE(m_received.empty());
    EXPECT_EQ(m_closes.size(), 1u); // one attempt, no retry
}

// Four threads send five lines each, so 20 calls must arrive; i = 0, 2 and 4 go out as fatal
// errors, 1 and 3 as plain ones. The setter stores the same endpoint again and again, so a send
// reaches this listener whichever value it reads. Only the number of calls is checked, as their
// order is open.
TEST_F(TelemetryTest, SendsFromManyThreadsWhileTheEndpointChanges)
{
    constexpr int kThreads = 4, kEach = 5;
    OmVpnTelemetryClient client; // the real closer thread
    client.setListenerEndpoint(m_listener->endpoint());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&client, t] {
            for (int i = 0; i < kEach; ++i)
                client.sendTelemetryError("thread" + std::to_string(t), std::to_string(i), i % 2 == 0);
        });
    std::thread setter([&] {
        for (int i = 0; i < 20; ++i)
            client.setListenerEndpoint(m_listener->endpoint());
    });
    for (auto& thread : threads)
        thread.join();
    setter.join();
    EXPECT_TRUE(waitFor([&] { return m_received.size() == kThreads * kEach; }));
}

} // namespace
