// The clients' connection to the helper against a real listener on the
// helper's service name in a temporary root: what a waited command and a
// command with a later answer see for each way the helper can behave, the
// late answer dropped after the wait, reconnection after the helper
// restarted, and which role's table serves which command.
#include "helper/protocol/VELHelperToolConnection.h"

#include "common/Log.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/xpc/XpcListener.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace OM::Xpc;
using namespace std::chrono_literals;
namespace S = VELHelperToolSelectors;

namespace {

const std::string kService = "com.example.helper-connection-test";

enum class Behaviour { Answer, Refuse, Hold, GoAway };

// What the helper's handlers touch; shared so a handler running after the
// test body never reaches a destroyed fixture.
struct HelperState {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<Reply> held;
    std::vector<std::shared_ptr<Connection>> connections;
};

// A helper in this process: a listener on kService exporting one role's table.
class InProcessHelper {
public:
    InProcessHelper(Interface table, Behaviour behaviour) : m_state(std::make_shared<HelperState>())
    {
        m_listener = Listener::forService(kService);
        if (!m_listener)
            return;
        auto state = m_state;
        m_listener->setAcceptHook([state, table, behaviour](const std::shared_ptr<Connection>& connection) {
            ExportedObject object(table);
            auto serve = [state, behaviour](Invocation& invocation) {
                ++state->calls;
                switch (behaviour) {
                case Behaviour::Answer:
                    if (invocation.selector == S::kGetVersionAndEndpoint)
                        invocation.reply({Value("1.0"), Value()});
                    else
                        invocation.reply({Value(true)});
                    return;
                case Behaviour::Refuse:
                    return; // the reply is dropped unanswered
                case Behaviour::Hold: {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    state->held.push_back(invocation.reply);
                    return;
                }
                case Behaviour::GoAway:
                    invocation.connection->invalidate();
                    return;
                }
            };
            for (const char* selector : {S::kGetVersionAndEndpoint, S::kCreateIkeAgentPlist})
                object.on(selector, serve);
            connection->setExportedObject(std::move(object));
            std::lock_guard<std::mutex> lock(state->mutex);
            state->connections.push_back(connection);
            return true;
        });
        m_listener->resume();
    }
    ~InProcessHelper() { stop(); }

    bool listening() const { return m_listener != nullptr; }
    int calls() const { return m_state->calls.load(); }
    void answerHeld()
    {
        std::vector<Reply> held;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            held.swap(m_state->held);
        }
        for (auto& reply : held)
            reply({Value(true)});
    }
    // The helper process ends: its name and every connection go.
    void stop()
    {
        if (m_listener)
            m_listener->invalidate();
        m_listener.reset();
        std::vector<std::shared_ptr<Connection>> connections;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            connections.swap(m_state->connections);
            m_state->held.clear();
        }
        for (auto& connection : connections)
            connection->invalidate();
    }

private:
    std::shared_ptr<HelperState> m_state;
    std::unique_ptr<Listener> m_listener;
};

// The warnings logged during a test. Shared with the log sink: a record made
// just before the sink is restored (a connection noticing its peer left)
// still reaches it after the test has ended.
class WarningLog {
public:
    void add(OM::LogLevel level, const std::string& line)
    {
        if (level != OM::LogWarning)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const auto& line : m_lines)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

class HelperConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OM::Log::setLineSink([log = m_log](OM::LogLevel level, const std::string& line) { log->add(level, line); });
    }
    void TearDown() override
    {
        OM::Log::restoreConsoleSink();
    }

    // The root check needs a root listener; an unprivileged run listens as itself.
    static VELHelperToolConnection::Options options(std::chrono::milliseconds limit = 5s)
    {
        VELHelperToolConnection::Options options;
        options.requireRoot = ::getuid() == 0;
        options.timeLimit = limit;
        return options;
    }
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 20s)
    {
        return m_log->waitFor(text, limit);
    }
    bool logged(const std::string& text) { return m_log->waitFor(text, 0ms); }
    void clearLog() { m_log->clear(); }

private:
    testsupport::TempRoot m_root;
    std::shared_ptr<WarningLog> m_log = std::make_shared<WarningLog>();
};

// Each way the helper can behave, seen by both kinds of command: the waited
// one returns the answer or false with the reason logged under the caller;
// the one answered later runs exactly one of its handlers, or none when the
// command never left.
TEST_F(HelperConnectionTest, EachHelperBehaviourGivesOneOutcomeAndItsLogLine)
{
    struct Row {
        const char* name;
        bool helperRuns;
        Behaviour behaviour;
        bool peerTrusted;
        bool answered;      // the waited command returns the helper's answer
        const char* log;    // the warning for the waited command; "" for none
        const char* later;  // the later-answered command: "reply", "error" or "not sent"
        int helperCalls;    // commands the helper saw (one of each kind when sent)
    };
    const Row rows[] = {
        {"helper answers", true, Behaviour::Answer, true, true, "", "reply", 2},
        {"helper drops the call", true, Behaviour::Refuse, true, false,
         "createIkeAgentPlist: helper tool call failed: NoReply", "error", 2},
        {"helper goes away mid-call", true, Behaviour::GoAway, true, false,
         "createIkeAgentPlist: helper tool call failed:", "error", 2},
        {"no helper listens", false, Behaviour::Answer, true, false,
         "createIkeAgentPlist: Cannot reach helper tool ", "not sent", 0},
        {"listener fails the peer check", true, Behaviour::Answer, false, false,
         "createIkeAgentPlist: Cannot reach helper tool ", "not sent", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clearLog();
        std::unique_ptr<InProcessHelper> helper;
        if (row.helperRuns) {
            helper = std::make_unique<InProcessHelper>(VELHelperToolProtocolService(), row.behaviour);
            ASSERT_TRUE(helper->listening());
        }
        auto opts = options();
        if (!row.peerTrusted)
            opts.peerCheck = [](const PeerCredentials&) { return false; };

        VELHelperToolConnection waited(kService, opts);
        ValueList reply;
        EXPECT_EQ(waited.callAndWait("createIkeAgentPlist", S::kCreateIkeAgentPlist, {}, reply), row.answered);
        if (row.answered) {
            ASSERT_EQ(reply.size(), 1u);
            EXPECT_TRUE(reply[0].asBool());
        } else {
            EXPECT_TRUE(reply.empty());
            EXPECT_TRUE(logged(row.log)) << row.log;
        }

        VELHelperToolConnection later(kService, opts);
        auto outcome = std::make_shared<std::vector<std::string>>();
        auto outcomeMutex = std::make_shared<std::mutex>();
        const bool sent = later.send(
            "createIkeAgentPlist", S::kCreateIkeAgentPlist, {},
            [outcome, outcomeMutex](const ValueList&) {
                std::lock_guard<std::mutex> lock(*outcomeMutex);
                outcome->push_back("reply");
            },
            [outcome, outcomeMutex](const Error&) {
                std::lock_guard<std::mutex> lock(*outcomeMutex);
                outcome->push_back("error");
            });
        const std::string expected = row.later;
        EXPECT_EQ(sent, expected != "not sent");
        if (sent) {
            EXPECT_TRUE(testsupport::waitUntil(
                [&] {
                    std::lock_guard<std::mutex> lock(*outcomeMutex);
                    return !outcome->empty();
                },
                20s));
            std::lock_guard<std::mutex> lock(*outcomeMutex);
            EXPECT_EQ(*outcome, std::vector<std::string>{expected});
        }
        if (helper) {
            EXPECT_EQ(helper->calls(), row.helperCalls);
        }
    }
}

// A helper that answers after the caller stopped waiting: the caller gets
// false at its limit, and the late answer is dropped with its own line.
TEST_F(HelperConnectionTest, AnswerAfterTheWaitIsDropped)
{
    InProcessHelper helper(VELHelperToolProtocolService(), Behaviour::Hold);
    ASSERT_TRUE(helper.listening());
    VELHelperToolConnection connection(kService, options(300ms));
    ValueList reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.callAndWait("createIkeAgentPlist", S::kCreateIkeAgentPlist, {}, reply));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(logged("createIkeAgentPlist: wait timeout."));
    EXPECT_FALSE(logged("wait timeout. ignore callback"));

    ASSERT_EQ(helper.calls(), 1);
    helper.answerHeld();
    EXPECT_TRUE(waitForLog("createIkeAgentPlist: wait timeout. ignore callback"));
    EXPECT_TRUE(reply.empty());
}

// The helper may be restarted at any time: once the old one is gone, the
// next command connects to the new one.
TEST_F(HelperConnectionTest, CommandsReachTheHelperAfterItRestarted)
{
    VELHelperToolConnection connection(kService, options());
    ValueList reply;
    {
        InProcessHelper first(VELHelperToolProtocolService(), Behaviour::Answer);
        ASSERT_TRUE(first.listening());
        ASSERT_TRUE(connection.callAndWait("createIkeAgentPlist", S::kCreateIkeAgentPlist, {}, reply));
        EXPECT_EQ(first.calls(), 1);
    }
    InProcessHelper second(VELHelperToolProtocolService(), Behaviour::Answer);
    ASSERT_TRUE(second.listening());
    // A command may still meet the old connection before its end is seen;
    // the one after it connects afresh.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return connection.callAndWait("createIkeAgentPlist", S::kCreateIkeAgentPlist, {}, reply); }, 5s));
    EXPECT_EQ(second.calls(), 1);
}

// The engine's role has every command of the user role; the user role has
// none of the engine's.
TEST_F(HelperConnectionTest, EachRoleServesOnlyItsOwnTable)
{
    struct Row {
        const char* name;
        Interface served;
        const char* selector;
        bool answered;
    };
    const Row rows[] = {
        {"engine role calls a user command", VELHelperToolProtocolService(), S::kGetVersionAndEndpoint, true},
        {"user role calls an engine command", VELHelperToolProtocolUser(), S::kCreateIkeAgentPlist, false},
        {"user role asks for the kill switch state", VELHelperToolProtocolUser(), S::kGetKillSwitchStatus, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clearLog();
        InProcessHelper helper(row.served, Behaviour::Answer);
        ASSERT_TRUE(helper.listening());
        VELHelperToolConnection connection(kService, options());
        ValueList reply;
        EXPECT_EQ(connection.callAndWait("command", row.selector, {}, reply), row.answered);
        if (!row.answered) {
            EXPECT_TRUE(logged("command: helper tool call failed: UnknownSelector"));
        }
        EXPECT_EQ(helper.calls(), row.answered ? 1 : 0);
    }
}

} // namespace
