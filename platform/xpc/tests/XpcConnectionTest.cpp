// Connections in one process over a real anonymous listener: calls and
// replies, refusals by the interface table, the exactly-once rule for
// replies, synchronous time limits and invalidation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/xpc/XpcListener.h"
#include "platform/xpc/tests/XpcTestSupport.h"
#include "common/LogLimits.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/WaitUntil.h"

using namespace OM::Xpc;
using namespace std::chrono_literals;
using XpcTest::Events;

namespace {

Interface echoInterface()
{
    Interface i("EchoProtocol");
    i.method("echo:reply:", {Arg::String}, {Arg::String});
    i.method("sum:and:reply:", {Arg::Int, Arg::Int}, {Arg::Int});
    i.method("hold:reply:", {Arg::Int}, {Arg::Int});
    i.method("drop:reply:", {}, {Arg::Bool});
    i.method("badReply:reply:", {}, {Arg::Bool});
    i.method("notImplemented:reply:", {}, {});
    i.oneWay("note:", {Arg::String});
    return i;
}

// What the handlers touch lives in one shared record, so a handler that
// runs after the test body (a server connection noticing its client left)
// never reaches a destroyed fixture.
struct Shared {
    std::atomic<bool> acceptAll{true};
    Events accepted, server, client, heldCount;
    std::mutex heldMutex;
    std::vector<Reply> held;

    void releaseHeld(ValueList values)
    {
        std::vector<Reply> replies;
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            replies.swap(held);
        }
        for (auto& r : replies)
            r(values);
    }
};

class XpcConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Client and server are this process, one peer: its share of the
        // log is fresh whatever ran before.
        OM::PeerLogLimit::shared().forget();
        listener_ = Listener::anonymous();
        ASSERT_TRUE(listener_);
        std::shared_ptr<Shared> s = s_;
        listener_->setAcceptHook([s](const std::shared_ptr<Connection>& c) {
            s->accepted.add("pid " + std::to_string(c->peer().pid()));
            ExportedObject object(echoInterface());
            object.on("echo:reply:", [](Invocation& inv) { inv.reply({inv.args[0]}); });
            object.on("sum:and:reply:", [](Invocation& inv) {
                inv.reply({Value(static_cast<long long>(inv.args[0].asInt() + inv.args[1].asInt()))});
            });
            object.on("hold:reply:", [s](Invocation& inv) {
                {
                    std::lock_guard<std::mutex> lock(s->heldMutex);
                    s->held.push_back(inv.reply);
                }
                s->heldCount.add("held");
            });
            object.on("drop:reply:", [](Invocation&) {});
            object.on("badReply:reply:", [](Invocation& inv) { inv.reply({Value("not a bool")}); });
            object.on("note:", [s](Invocation& inv) { s->server.add("note " + inv.args[0].asString()); });
            c->setExportedObject(std::move(object));
            c->setInvalidationHandler([s] { s->server.add("invalidated"); });
            return s->acceptAll.load();
        });
        listener_->resume();
    }

    void TearDown() override
    {
        s_->releaseHeld({Value(0)});
        listener_.reset();
    }

    std::shared_ptr<Connection> connect(bool declareRemote = true)
    {
        auto c = Connection::toEndpoint(listener_->endpoint());
        if (declareRemote)
            c->setRemoteInterface(echoInterface());
        std::shared_ptr<Shared> s = s_;
        c->setInvalidationHandler([s] { s->client.add("invalidated"); });
        c->setInterruptionHandler([s] { s->client.add("interrupted"); });
        c->resume();
        return c;
    }

    std::unique_ptr<Listener> listener_;
    std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
    std::atomic<bool>& acceptAll_ = s_->acceptAll;
    Events& accepted_ = s_->accepted;
    Events& server_ = s_->server;
    Events& client_ = s_->client;
    Events& heldCount_ = s_->heldCount;
};

}  // namespace

TEST_F(XpcConnectionTest, CallsGetTheirRepliesInOrder)
{
    auto c = connect();
    ASSERT_TRUE(c->isActive());
    Events replies;
    for (int i = 0; i < 50; ++i) {
        c->call("sum:and:reply:", {Value(i), Value(1000)},
                [&](const ValueList& v) { replies.add(std::to_string(v[0].asInt())); },
                [&](const Error& e) { replies.add("error " + e.message); });
    }
    ASSERT_TRUE(replies.waitFor(50));
    const auto all = replies.all();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(all[static_cast<size_t>(i)], std::to_string(1000 + i));

    SyncResult r = c->callSync("echo:reply:", {Value("grüße")}, 5s);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.values, ValueList{Value("grüße")});
    c->invalidate();
}

TEST_F(XpcConnectionTest, AcceptHookSeesThePinnedPeerBeforeAnyMessage)
{
    std::shared_ptr<Connection> seen;
    Events order;
    listener_->setAcceptHook([&](const std::shared_ptr<Connection>& c) {
        seen = c;
        order.add("accept");
        ExportedObject object(echoInterface());
        object.on("note:", [&](Invocation&) { order.add("message"); });
        c->setExportedObject(std::move(object));
        return true;
    });
    auto c = connect();
    c->send("note:", {Value("x")});
    ASSERT_TRUE(order.waitFor(2));
    EXPECT_EQ(order.all(), (std::vector<std::string>{"accept", "message"}));
    ASSERT_TRUE(seen);
    const PeerCredentials peer = seen->peer();
    EXPECT_EQ(peer.pid(), getpid());
    EXPECT_EQ(peer.uid(), getuid());
    EXPECT_EQ(peer.gid(), getgid());
    EXPECT_TRUE(peer.isAlive());
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(peer.executablePath(), std::string(self, static_cast<size_t>(n)));
    int fd = peer.openExecutable();
    ASSERT_GE(fd, 0);
    char magic[4] = {};
    EXPECT_EQ(read(fd, magic, 4), 4);
    EXPECT_EQ(std::string(magic + 1, 3), "ELF");
    close(fd);
    // The client pinned the listener's process the same way.
    EXPECT_EQ(c->peer().pid(), getpid());
    c->invalidate();
    seen->invalidate();
}

TEST_F(XpcConnectionTest, RefusalsReachTheCallerAsErrors)
{
    // The client declares no interface here, so only the server's table
    // stands between the caller and the handlers.
    auto c = connect(false);
    struct Row {
        const char* name;
        std::string selector;
        ValueList args;
        ErrorCode expected;
    };
    const Row rows[] = {
        {"unknown selector", "noSuchMethod:reply:", {}, ErrorCode::UnknownSelector},
        {"wrong kind", "echo:reply:", {Value(5)}, ErrorCode::BadArguments},
        {"missing argument", "sum:and:reply:", {Value(1)}, ErrorCode::BadArguments},
        {"one-way method called with reply", "note:", {Value("x")}, ErrorCode::BadArguments},
        {"handler missing", "notImplemented:reply:", {}, ErrorCode::UnknownSelector},
        {"handler dropped the reply", "drop:reply:", {}, ErrorCode::NoReply},
        {"reply of the wrong kind", "badReply:reply:", {}, ErrorCode::BadReply},
    };
    for (const Row& row : rows) {
        SyncResult r = c->callSync(row.selector, row.args, 5s);
        EXPECT_EQ(r.error.code, row.expected) << row.name << ": " << r.error.message;
    }
    // A one-way message with a bad argument is dropped, and the connection
    // keeps serving.
    c->send("note:", {Value(1)});
    c->send("note:", {Value("after")});
    ASSERT_TRUE(server_.waitFor(1));
    EXPECT_EQ(server_.all(), std::vector<std::string>{"note after"});
    EXPECT_TRUE(c->isActive());
    c->invalidate();
}

// An admitted peer cannot flush the log with calls that are refused: one
// connection's refusals are logged at a bounded rate, and a connection that
// keeps calling selectors it was not given is closed, with the number of
// refusals not logged. Other refusals do not close it, and other
// connections are served either way.
TEST_F(XpcConnectionTest, RefusedCallsAreLoggedAtABoundedRateAndUnknownSelectorsWithoutEndClose)
{
    struct Row {
        const char* name;
        std::string selector;
        ValueList args;
        bool closes;
    };
    const Row rows[] = {
        {"unknown selectors", "noSuchMethod:reply:", {}, true},
        {"bad arguments", "echo:reply:", {Value(5)}, false},
    };
    constexpr int kCalls = 500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LogRecorder log;
        auto c = connect(false);
        ASSERT_TRUE(c->callSync("echo:reply:", {Value("first")}, 5s).ok());
        Events outcomes;
        for (int i = 0; i < kCalls; ++i)
            c->call(row.selector, row.args, [&](const ValueList&) { outcomes.add("reply"); },
                    [&](const Error& e) { outcomes.add(errorCodeName(e.code)); });
        ASSERT_TRUE(outcomes.waitFor(kCalls));
        const std::vector<std::string> all = outcomes.all();
        const auto refused = static_cast<size_t>(std::count(all.begin(), all.end(), row.closes ? "UnknownSelector"
                                                                                                 : "BadArguments"));
        EXPECT_LE(log.count("refusing " + row.selector), 20u) << "of " << refused << " refusals";
        if (row.closes) {
            EXPECT_LT(refused, 100u);
            EXPECT_EQ(std::count(all.begin(), all.end(), "Interrupted"), static_cast<long>(kCalls - refused));
            EXPECT_TRUE(testsupport::waitUntil([&] { return !c->isActive(); }, 10s));
            EXPECT_TRUE(log.waitFor("it keeps calling selectors it was not given"));
            EXPECT_TRUE(log.contains("refusals not logged"));
        } else {
            EXPECT_EQ(refused, static_cast<size_t>(kCalls));
            EXPECT_TRUE(c->callSync("echo:reply:", {Value("still")}, 5s).ok());
        }
        auto other = connect(false);
        EXPECT_TRUE(other->callSync("echo:reply:", {Value("other")}, 5s).ok());
        other->invalidate();
        c->invalidate();
    }
}

TEST_F(XpcConnectionTest, RemoteInterfaceStopsBadCallsBeforeSending)
{
    auto c = connect();
    struct Row {
        const char* name;
        std::string selector;
        ValueList args;
        ErrorCode expected;
    };
    const Row rows[] = {
        {"unknown selector", "noSuchMethod:reply:", {}, ErrorCode::UnknownSelector},
        {"wrong kind", "echo:reply:", {Value(Bytes{1})}, ErrorCode::BadArguments},
        {"reply expected from one-way", "note:", {Value("x")}, ErrorCode::BadArguments},
    };
    Events errors;
    for (const Row& row : rows) {
        c->call(row.selector, row.args, [&](const ValueList&) { errors.add("reply"); },
                [&](const Error& e) { errors.add(errorCodeName(e.code)); });
    }
    ASSERT_TRUE(errors.waitFor(3));
    EXPECT_EQ(errors.all(), (std::vector<std::string>{"UnknownSelector", "BadArguments", "BadArguments"}));
    c->send("note:", {Value(7)});  // refused locally too
    c->send("note:", {Value("ok")});
    ASSERT_TRUE(server_.waitFor(1));
    EXPECT_EQ(server_.all(), std::vector<std::string>{"note ok"});
    c->invalidate();
}

TEST_F(XpcConnectionTest, SyncCallTimesOutAndIgnoresTheLateReply)
{
    auto c = connect();
    const auto start = std::chrono::steady_clock::now();
    SyncResult r = c->callSync("hold:reply:", {Value(1)}, 200ms);
    EXPECT_EQ(r.error.code, ErrorCode::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    s_->releaseHeld({Value(1)});  // arrives after the caller gave up
    SyncResult next = c->callSync("echo:reply:", {Value("next")}, 5s);
    ASSERT_TRUE(next.ok()) << next.error.message;
    EXPECT_EQ(next.values[0].asString(), "next");
    c->invalidate();
}

TEST_F(XpcConnectionTest, InvalidateFailsEveryPendingReplyOnce)
{
    auto c = connect();
    Events outcomes;
    const int calls = 20;
    for (int i = 0; i < calls; ++i) {
        c->call("hold:reply:", {Value(i)}, [&](const ValueList&) { outcomes.add("reply"); },
                [&](const Error& e) { outcomes.add(errorCodeName(e.code)); });
    }
    // The calls reached the server before the connection ends.
    ASSERT_TRUE(heldCount_.waitFor(calls));
    c->invalidate();
    ASSERT_TRUE(client_.waitFor(1));
    ASSERT_TRUE(outcomes.waitFor(calls));
    s_->releaseHeld({Value(0)});  // too late: the connection is gone
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(outcomes.count("Invalid"), static_cast<size_t>(calls));
    EXPECT_EQ(outcomes.all().size(), static_cast<size_t>(calls));
    EXPECT_EQ(client_.all(), std::vector<std::string>{"invalidated"});
    // The server's side of the connection saw the client go.
    EXPECT_TRUE(server_.waitFor(1));
    // Calls after invalidation fail at once.
    SyncResult r = c->callSync("echo:reply:", {Value("x")}, 5s);
    EXPECT_EQ(r.error.code, ErrorCode::Invalid);
}

TEST_F(XpcConnectionTest, RefusedConnectionFailsItsCalls)
{
    acceptAll_ = false;
    auto c = connect();
    SyncResult r = c->callSync("echo:reply:", {Value("x")}, 5s);
    EXPECT_FALSE(r.ok());
    ASSERT_TRUE(client_.waitFor(1));
    EXPECT_EQ(client_.all(), std::vector<std::string>{"invalidated"});
    EXPECT_EQ(accepted_.all().size(), 1u);
}

TEST_F(XpcConnectionTest, ClientRefusesAServerThatFailsItsRequirement)
{
    struct Row {
        const char* name;
        Connection::Options options;
        Connection::PeerCheck check;
        bool accepted;
    };
    Connection::Options privileged;
    privileged.privileged = true;
    const uid_t me = getuid();
    const Row rows[] = {
        {"requirement met", {}, [me](const PeerCredentials& p) { return p.uid() == me; }, true},
        {"requirement not met", {}, [me](const PeerCredentials& p) { return p.uid() != me; }, false},
        {"privileged service run by root", privileged, nullptr, me == 0},
    };
    for (const Row& row : rows) {
        auto c = Connection::toEndpoint(listener_->endpoint(), row.options);
        c->setRemoteInterface(echoInterface());
        c->setPeerRequirement(row.check);
        c->resume();
        EXPECT_EQ(c->isActive(), row.accepted) << row.name;
        c->send("note:", {Value(row.name)});
        if (!row.accepted) {
            EXPECT_EQ(c->failure().code, ErrorCode::PeerRejected) << row.name;
        }
        c->invalidate();
    }
    // Only the accepted rows' notes reached the server: a refused server
    // never saw a byte.
    std::vector<std::string> expected;
    for (const Row& row : rows)
        if (row.accepted)
            expected.push_back(std::string("note ") + row.name);
    const auto notesSoFar = [this] {
        std::vector<std::string> notes;
        for (const auto& e : server_.all())
            if (e.rfind("note ", 0) == 0)
                notes.push_back(e);
        return notes;
    };
    // Wait (bounded) for the accepted notes, then a moment for a stray one.
    testsupport::waitUntil([&] { return notesSoFar().size() >= expected.size(); }, 10s);
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> notes = notesSoFar();
    std::sort(notes.begin(), notes.end());  // separate connections: no order between them
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notes, expected);
}

TEST_F(XpcConnectionTest, ManyThreadsCallConcurrently)
{
    auto c = connect();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                SyncResult r = c->callSync("sum:and:reply:", {Value(t), Value(i)}, 5s);
                if (r.ok() && r.values[0].asInt() == t + i)
                    ++good;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(good.load(), 200);
    c->invalidate();
}

TEST_F(XpcConnectionTest, OversizedCallIsRefusedLocally)
{
    auto c = connect();
    SyncResult r = c->callSync("echo:reply:", {Value(std::string(17u * 1024u * 1024u, 'x'))}, 5s);
    EXPECT_EQ(r.error.code, ErrorCode::MessageTooLarge);
    EXPECT_TRUE(c->isActive());
    EXPECT_TRUE(c->callSync("echo:reply:", {Value("small")}, 5s).ok());
    c->invalidate();
}

// invalidate() from another thread returns only once the handler running on
// the connection's queue has finished, so whatever that handler touches may
// be released right after it returns.
TEST_F(XpcConnectionTest, InvalidateReturnsOnlyOnceTheRunningHandlerFinished)
{
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, release = false, finished = false;
    };
    auto state = std::make_shared<State>();
    auto c = connect();
    c->call("echo:reply:", {Value("x")},
            [state](const ValueList&) {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->entered = true;
                state->changed.notify_all();
                state->changed.wait_for(lock, 5s, [&] { return state->release; });
                state->finished = true;
            },
            [](const Error&) {});
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        ASSERT_TRUE(state->changed.wait_for(lock, 5s, [&] { return state->entered; }));
    }
    // Lets the handler go only once invalidate() has ended the connection,
    // that is while invalidate() is running.
    std::thread releaser([state, c] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (c->isActive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->release = true;
        state->changed.notify_all();
    });
    c->invalidate();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        EXPECT_TRUE(state->finished) << "invalidate() returned while the reply handler still ran";
    }
    releaser.join();
}

// Privileged methods re-check the peer once the set interval has passed
// since the last check; a peer that fails is refused and the connection
// ends. Other methods never wait for a check.
TEST_F(XpcConnectionTest, PrivilegedCallsRecheckThePeerAfterTheInterval)
{
    struct Row {
        const char* name;
        std::chrono::milliseconds after;
        bool echoAfterFailure;  // the privileged call still served once the peer fails
    };
    const Row rows[] = {
        {"checked before every privileged call", 0ms, false},
        {"interval not over yet", std::chrono::hours(1), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto good = std::make_shared<std::atomic<bool>>(true);
        auto checks = std::make_shared<std::atomic<int>>(0);
        const auto after = row.after;
        listener_->setAcceptHook([good, checks, after](const std::shared_ptr<Connection>& c) {
            ExportedObject object(echoInterface());
            object.on("echo:reply:", [](Invocation& inv) { inv.reply({inv.args[0]}); });
            object.on("sum:and:reply:", [](Invocation& inv) {
                inv.reply({Value(static_cast<long long>(inv.args[0].asInt() + inv.args[1].asInt()))});
            });
            object.setPrivileged("echo:reply:");
            c->setExportedObject(std::move(object));
            c->setPeerRecheck(
                [good, checks](const PeerCredentials&) {
                    ++*checks;
                    return good->load();
                },
                after);
            return true;
        });
        auto events = std::make_shared<Events>();
        auto c = Connection::toEndpoint(listener_->endpoint());
        c->setRemoteInterface(echoInterface());
        c->setInvalidationHandler([events] { events->add("invalidated"); });
        c->resume();
        EXPECT_TRUE(c->callSync("echo:reply:", {Value("a")}, 5s).ok());
        EXPECT_TRUE(c->callSync("sum:and:reply:", {Value(1), Value(2)}, 5s).ok());
        const int checksBefore = checks->load();
        EXPECT_EQ(checksBefore, row.after.count() == 0 ? 1 : 0);
        good->store(false);
        EXPECT_TRUE(c->callSync("sum:and:reply:", {Value(1), Value(2)}, 5s).ok()) << "not a privileged method";
        const SyncResult r = c->callSync("echo:reply:", {Value("b")}, 5s);
        if (row.echoAfterFailure) {
            EXPECT_TRUE(r.ok()) << r.error.message;
            EXPECT_EQ(checks->load(), checksBefore);
        } else {
            EXPECT_EQ(r.error.code, ErrorCode::PeerRejected);
            EXPECT_TRUE(events->waitFor(1)) << "the connection of a peer that failed stays open";
        }
        c->invalidate();
    }
}

namespace {

// Ends a client, the service's side of its connection (kept by the accept
// hook under `mutex`) and the listener.
void closeAll(Listener& listener, const std::shared_ptr<Connection>& client, std::mutex& mutex,
              std::shared_ptr<Connection>& serverSide)
{
    client->invalidate();
    std::shared_ptr<Connection> server;
    {
        std::lock_guard<std::mutex> lock(mutex);
        server.swap(serverSide);
    }
    if (server)
        server->invalidate();
    listener.invalidate();
}

// A service whose handlers call the client back on the connection the call
// came in on, and the client that answers those calls.
struct CallBackPair {
    std::unique_ptr<Listener> listener = Listener::anonymous();
    std::shared_ptr<Connection> client;
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Connection> serverSide;
    bool handlerWaiting = false;
    bool otherAnswered = false;
    std::vector<Reply> unanswered;

    static Interface serviceInterface()
    {
        Interface i("CallBackService");
        i.method("relay:reply:", {Arg::Int}, {Arg::Int});
        i.method("waitForOther:reply:", {}, {Arg::Bool});
        return i;
    }
    static Interface clientInterface()
    {
        Interface i("CallBackClient");
        i.method("ask:reply:", {Arg::Int}, {Arg::Int});
        return i;
    }

    CallBackPair()
    {
        listener->setAcceptHook([this](const std::shared_ptr<Connection>& c) {
            ExportedObject object(serviceInterface());
            // Asks the client on the handler's own connection, and waits.
            object.on("relay:reply:", [](Invocation& inv) {
                const SyncResult r = inv.connection->callSync("ask:reply:", {inv.args[0]}, 5s);
                inv.reply({Value(r.ok() ? r.values[0].asInt() + 1 : -1)});
            });
            // Waits until another thread's call on this connection was
            // answered, as a handler waits for a lock such a caller holds.
            object.on("waitForOther:reply:", [this](Invocation& inv) {
                std::unique_lock<std::mutex> lock(mutex);
                handlerWaiting = true;
                changed.notify_all();
                const bool answered = changed.wait_for(lock, 5s, [this] { return otherAnswered; });
                inv.reply({Value(answered)});
            });
            c->setExportedObject(std::move(object));
            c->setRemoteInterface(clientInterface());
            std::lock_guard<std::mutex> lock(mutex);
            serverSide = c;
            return true;
        });
        listener->resume();
        client = Connection::toEndpoint(listener->endpoint());
        client->setRemoteInterface(serviceInterface());
        ExportedObject answers(clientInterface());
        // Asked for 0, the client keeps the question unanswered.
        answers.on("ask:reply:", [this](Invocation& inv) {
            if (inv.args[0].asInt() != 0)
                return inv.reply({Value(inv.args[0].asInt() * 10)});
            std::lock_guard<std::mutex> lock(mutex);
            unanswered.push_back(inv.reply);
            changed.notify_all();
        });
        client->setExportedObject(std::move(answers));
        client->resume();
    }
    ~CallBackPair()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            otherAnswered = true;
        }
        changed.notify_all();
        closeAll(*listener, client, mutex, serverSide);
    }
};

}  // namespace

// A handler may call its own peer synchronously on the connection its call
// came in on, although it may run on the thread that reads that connection.
TEST(XpcConnectionCallBack, AHandlerGetsTheAnswerToItsOwnSyncCall)
{
    CallBackPair pair;
    for (int i = 1; i <= 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const SyncResult r = pair.client->callSync("relay:reply:", {Value(i)}, 10s);
        ASSERT_TRUE(r.ok()) << r.error.message;
        EXPECT_EQ(r.values[0].asInt(), i * 10 + 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "the handler's call waited for its limit";
    }
}

// While a handler waits for another thread, that thread's synchronous call
// on the same connection still gets its answer.
TEST(XpcConnectionCallBack, AnotherThreadsSyncCallIsAnsweredWhileAHandlerWaitsForIt)
{
    CallBackPair pair;
    Events outcome;
    pair.client->call("waitForOther:reply:", {}, [&](const ValueList& v) { outcome.add(v[0].asBool() ? "yes" : "no"); },
                      [&](const Error& e) { outcome.add("error " + e.message); });
    std::shared_ptr<Connection> server;
    {
        std::unique_lock<std::mutex> lock(pair.mutex);
        ASSERT_TRUE(pair.changed.wait_for(lock, 10s, [&] { return pair.handlerWaiting; }));
        server = pair.serverSide;
    }
    ASSERT_TRUE(server);
    const SyncResult r = server->callSync("ask:reply:", {Value(4)}, 3s);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.values[0].asInt(), 40);
    {
        std::lock_guard<std::mutex> lock(pair.mutex);
        pair.otherAnswered = true;
    }
    pair.changed.notify_all();
    ASSERT_TRUE(outcome.waitFor(1));
    EXPECT_EQ(outcome.all(), std::vector<std::string>{"yes"});
}

// Handlers on both ends write large frames to each other at the same time,
// each from the thread that reads its connection: neither may wait for room
// forever while nobody reads its own socket.
TEST(XpcConnectionCallBack, HandlersWritingLargeFramesToEachOtherBothGetThrough)
{
    const Bytes large(2 * 1024 * 1024, 0x3c);
    Interface service("CrossService");
    service.method("start:reply:", {}, {Arg::Bool});
    service.oneWay("blob:", {Arg::Bytes});
    Interface client("CrossClient");
    client.oneWay("tick", {});
    client.oneWay("push:", {Arg::Bytes});
    Events received;
    std::mutex mutex;
    std::shared_ptr<Connection> serverSide;

    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    listener->setAcceptHook([&](const std::shared_ptr<Connection>& c) {
        ExportedObject object(service);
        // Asks the client to write its large frame, then writes its own.
        object.on("start:reply:", [&](Invocation& inv) {
            inv.connection->send("tick", {});
            ValueList push;
            push.emplace_back(large);
            inv.connection->send("push:", std::move(push));
            inv.reply({Value(true)});
        });
        object.on("blob:", [&](Invocation& inv) {
            received.add("service got " + std::to_string(inv.args[0].asBytes().size()));
        });
        c->setExportedObject(std::move(object));
        c->setRemoteInterface(client);
        std::lock_guard<std::mutex> lock(mutex);
        serverSide = c;
        return true;
    });
    listener->resume();

    auto c = Connection::toEndpoint(listener->endpoint());
    c->setRemoteInterface(service);
    ExportedObject answers(client);
    answers.on("tick", [&](Invocation& inv) {
        ValueList blob;
        blob.emplace_back(large);
        inv.connection->send("blob:", std::move(blob));
    });
    answers.on("push:", [&](Invocation& inv) {
        received.add("client got " + std::to_string(inv.args[0].asBytes().size()));
    });
    c->setExportedObject(std::move(answers));
    c->resume();

    // Not a synchronous call: its caller would read the socket meanwhile.
    c->call("start:reply:", {}, [&](const ValueList&) { received.add("started"); },
            [&](const Error& e) { received.add("error " + e.message); });
    // Well within the writes' own limit (10 s), after which they would fail.
    ASSERT_TRUE(received.waitFor(3, 8s)) << "a large frame never arrived";
    std::vector<std::string> got = received.all();
    std::sort(got.begin(), got.end());
    const std::string size = std::to_string(large.size());
    EXPECT_EQ(got, (std::vector<std::string>{"client got " + size, "service got " + size, "started"}));
    EXPECT_TRUE(c->isActive());
    closeAll(*listener, c, mutex, serverSide);
}

// Byte strings below, at and far above the size that is written from the
// value itself arrive whole in both directions, also when the calls were
// made before the listener's hello (and so were held first).
TEST(XpcConnectionBytes, LargeByteStringsArriveWholeBothWays)
{
    Interface iface("BytesProtocol");
    iface.method("reverse:reply:", {Arg::Bytes}, {Arg::Bytes});
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    listener->setAcceptHook([iface](const std::shared_ptr<Connection>& c) {
        ExportedObject object(iface);
        object.on("reverse:reply:", [](Invocation& inv) {
            Bytes b = inv.args[0].asBytes();
            std::reverse(b.begin(), b.end());
            inv.reply({Value(std::move(b))});
        });
        c->setExportedObject(std::move(object));
        return true;
    });
    listener->resume();
    const std::vector<size_t> sizes = {FrameCodec::kSpliceMin - 1, FrameCodec::kSpliceMin, 3 * 1024 * 1024 + 5};
    auto bytesOf = [](size_t size) {
        Bytes b(size);
        for (size_t i = 0; i < size; ++i)
            b[i] = static_cast<uint8_t>(i * 31 + i / 251);
        return b;
    };
    auto c = Connection::toEndpoint(listener->endpoint());
    c->setRemoteInterface(iface);
    c->resume();
    // Made at once: they may go out only after the hello.
    Events early;
    for (size_t size : sizes) {
        c->call("reverse:reply:", {Value(bytesOf(size))},
                [&early, &bytesOf, size](const ValueList& v) {
                    Bytes want = bytesOf(size);
                    std::reverse(want.begin(), want.end());
                    early.add(v[0].asBytes() == want ? "ok" : "differs at " + std::to_string(size));
                },
                [&early](const Error& e) { early.add("error " + e.message); });
    }
    ASSERT_TRUE(early.waitFor(sizes.size()));
    EXPECT_EQ(early.all(), std::vector<std::string>(sizes.size(), "ok"));
    for (size_t size : sizes) {
        const SyncResult r = c->callSync("reverse:reply:", {Value(bytesOf(size))}, 10s);
        ASSERT_TRUE(r.ok()) << r.error.message;
        Bytes want = bytesOf(size);
        std::reverse(want.begin(), want.end());
        EXPECT_TRUE(r.values[0].asBytes() == want) << size;
    }
    c->invalidate();
    listener->invalidate();
}

// A caller reading the socket for its answer (the reader runs a handler) is
// woken by invalidate() at once, not at its time limit.
TEST(XpcConnectionCallBack, InvalidateWakesACallerThatReadsForItsAnswer)
{
    CallBackPair pair;
    pair.client->call("waitForOther:reply:", {}, [](const ValueList&) {}, [](const Error&) {});
    std::shared_ptr<Connection> server;
    {
        std::unique_lock<std::mutex> lock(pair.mutex);
        ASSERT_TRUE(pair.changed.wait_for(lock, 10s, [&] { return pair.handlerWaiting; }));
        server = pair.serverSide;
    }
    ASSERT_TRUE(server);
    SyncResult r;
    std::chrono::steady_clock::duration waited{};
    std::thread caller([&] {
        const auto start = std::chrono::steady_clock::now();
        r = server->callSync("ask:reply:", {Value(0)}, 20s);
        waited = std::chrono::steady_clock::now() - start;
    });
    {
        std::unique_lock<std::mutex> lock(pair.mutex);
        EXPECT_TRUE(pair.changed.wait_for(lock, 10s, [&] { return !pair.unanswered.empty(); }));
    }
    std::thread ending([&] { server->invalidate(); });
    caller.join();
    EXPECT_EQ(r.error.code, ErrorCode::Invalid) << r.error.message;
    EXPECT_LT(waited, 10s);
    {
        std::lock_guard<std::mutex> lock(pair.mutex);
        pair.otherAnswered = true;
    }
    pair.changed.notify_all();
    ending.join();
}
