// Two real processes: the test and tests/xpc's peer program. Replies,
// one-way calls, an endpoint handed over and connected to twice, events
// pushed back to the client's exported object, what each side sees when
// the other one is killed, and the memory large frames cost the service.
#include <gtest/gtest.h>


#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcSocket.h"
#include "platform/xpc/tests/XpcTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "tests/xpc/XpcTestProtocols.h"

using namespace OM::Xpc;
using namespace std::chrono_literals;
using XpcTest::Events;

namespace {

// The peer program as a child process, ended however the test ends.
class Peer {
public:
    Peer(const char* mode, const std::string& name) : m_child({XPC_TEST_PEER, mode, name}, {}, m_dir.file("out")) {}
    pid_t pid() const { return m_child.pid(); }
    // A peer may print its lines in either order (the service's call-backs
    // can arrive before the answer that makes "ready"): lines seen earlier count.
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit = 10s) const
    {
        return m_child.waitForLine(line, limit);
    }
    void kill() { m_child.kill(SIGKILL); }

private:
    testsupport::TempDir m_dir{"xpc-peer"};
    testsupport::Child m_child;
};

class XpcCrossProcessTest : public ::testing::Test {
protected:
    std::shared_ptr<Connection> connectToPeer(const std::shared_ptr<Events>& events)
    {
        Connection::Options options;
        options.privileged = getuid() == 0;  // the peer runs as we do
        auto c = Connection::toService(service_, options);
        c->setRemoteInterface(XpcTest::serviceInterface());
        c->setInterruptionHandler([events] { events->add("interrupted"); });
        c->setInvalidationHandler([events] { events->add("invalidated"); });
        c->resume();
        return c;
    }

    testsupport::TempRoot root_{"xpc-cross"};
    const std::string service_ = "com.example.xpc-peer";
};

}  // namespace

TEST_F(XpcCrossProcessTest, RepliesAndOneWayCallsCrossTheProcessBoundary)
{
    Peer peer("service", service_);
    ASSERT_TRUE(peer.waitForLine("ready"));
    auto events = std::make_shared<Events>();
    auto c = connectToPeer(events);
    ASSERT_TRUE(c->isActive()) << c->failure().message;
    EXPECT_EQ(c->peer().pid(), peer.pid());

    const ValueList samples = {
        Value(), Value(true), Value(-123456789012LL), Value("utf-8 ✓"), Value(Bytes(70000, 0xab)),
        Value(ValueMap{{"connectionStatusName", Value("connected")}, {"list", Value(ValueList{Value(1), Value()})}}),
        Value(Endpoint::random()),
    };
    for (const Value& v : samples) {
        SyncResult r = c->callSync("echo:reply:", {v}, 10s);
        ASSERT_TRUE(r.ok()) << v.describe() << ": " << r.error.message;
        EXPECT_EQ(r.values, ValueList{v}) << v.describe();
    }

    for (const char* note : {"a", "b", "c"})
        c->send("note:", {Value(note)});
    SyncResult notes = c->callSync("notesWithReply:", {}, 10s);
    ASSERT_TRUE(notes.ok()) << notes.error.message;
    EXPECT_EQ(notes.values[0], Value(ValueList{Value("a"), Value("b"), Value("c")}));
    c->invalidate();
}

TEST_F(XpcCrossProcessTest, EndpointHandedOverInAMessageIsConnectedToTwice)
{
    Peer peer("service", service_);
    ASSERT_TRUE(peer.waitForLine("ready"));
    auto events = std::make_shared<Events>();
    auto c = connectToPeer(events);
    SyncResult made = c->callSync("makeEndpointWithReply:", {}, 10s);
    ASSERT_TRUE(made.ok()) << made.error.message;
    const Endpoint endpoint = made.values[0].asEndpoint();
    ASSERT_TRUE(endpoint.isValid());

    for (int round = 1; round <= 2; ++round) {
        auto e = Connection::toEndpoint(endpoint);
        e->setRemoteInterface(XpcTest::endpointInterface());
        e->setPeerRequirement([&](const PeerCredentials& p) { return p.pid() == peer.pid(); });
        e->resume();
        SyncResult r = e->callSync("pingWithReply:", {}, 10s);
        ASSERT_TRUE(r.ok()) << r.error.message;
        EXPECT_EQ(r.values[0].asInt(), peer.pid());
        EXPECT_EQ(r.values[1].asInt(), round) << "each connection is a new one";
        e->invalidate();
    }
    c->invalidate();
}

TEST_F(XpcCrossProcessTest, EventsArePushedBackToTheClientsExportedObject)
{
    Peer peer("service", service_);
    ASSERT_TRUE(peer.waitForLine("ready"));
    auto received = std::make_shared<Events>();
    auto eventListener = Listener::anonymous();
    ASSERT_TRUE(eventListener);
    const pid_t servicePid = peer.pid();
    eventListener->setAcceptHook([received, servicePid](const std::shared_ptr<Connection>& back) {
        if (back->peer().pid() != servicePid)
            return false;  // only the service may push events
        ExportedObject object(XpcTest::eventInterface());
        object.on("event:", [received](Invocation& inv) { received->add(std::to_string(inv.args[0].asInt())); });
        back->setExportedObject(std::move(object));
        return true;
    });
    eventListener->resume();

    auto events = std::make_shared<Events>();
    auto c = connectToPeer(events);
    SyncResult r = c->callSync("subscribe:count:reply:", {Value(eventListener->endpoint()), Value(5)}, 10s);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_TRUE(r.values[0].asBool());
    ASSERT_TRUE(received->waitFor(5));
    EXPECT_EQ(received->all(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    c->invalidate();
}

TEST_F(XpcCrossProcessTest, KilledServiceFailsEveryPendingReplyExactlyOnce)
{
    Peer peer("service", service_);
    ASSERT_TRUE(peer.waitForLine("ready"));
    auto events = std::make_shared<Events>();
    auto c = connectToPeer(events);
    auto outcomes = std::make_shared<Events>();
    const int calls = 5;
    for (int i = 0; i < calls; ++i) {
        c->call("hang:reply:", {Value(i)}, [outcomes](const ValueList&) { outcomes->add("reply"); },
                [outcomes](const Error& e) { outcomes->add(errorCodeName(e.code)); });
    }
    SyncResult sync;
    std::thread waiter([&] { sync = c->callSync("hang:reply:", {Value(99)}, 30s); });
    // Every call is on the wire once an ordinary call behind them is answered.
    ASSERT_TRUE(c->callSync("echo:reply:", {Value(1)}, 10s).ok());

    const auto killedAt = std::chrono::steady_clock::now();
    peer.kill();
    waiter.join();
    EXPECT_EQ(sync.error.code, ErrorCode::Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 10s);
    ASSERT_TRUE(outcomes->waitFor(calls));
    ASSERT_TRUE(events->waitFor(1));
    std::this_thread::sleep_for(100ms);  // room for a wrong second delivery
    EXPECT_EQ(outcomes->count("Interrupted"), static_cast<size_t>(calls));
    EXPECT_EQ(outcomes->all().size(), static_cast<size_t>(calls));
    EXPECT_EQ(events->all(), std::vector<std::string>{"interrupted"}) << "a named service may come back";
    EXPECT_EQ(c->callSync("echo:reply:", {Value(1)}, 1s).error.code, ErrorCode::Interrupted);
    c->invalidate();
    ASSERT_TRUE(events->waitFor(2));
    EXPECT_EQ(events->all().back(), "invalidated");
}

TEST_F(XpcCrossProcessTest, KilledClientFailsTheServersPendingCallsExactlyOnce)
{
    auto serverEvents = std::make_shared<Events>();
    auto outcomes = std::make_shared<Events>();
    auto backConnections = std::make_shared<std::vector<std::shared_ptr<Connection>>>();
    auto backMutex = std::make_shared<std::mutex>();
    const int calls = 3;
    auto listener = Listener::forService(service_);
    ASSERT_TRUE(listener);
    listener->setAcceptHook([=](const std::shared_ptr<Connection>& c) {
        ExportedObject object(XpcTest::serviceInterface());
        object.on("register:reply:", [=](Invocation& inv) {
            // Call back into the client's exported object; it never answers.
            auto back = Connection::toEndpoint(inv.args[0].asEndpoint());
            back->setRemoteInterface(XpcTest::eventInterface());
            back->setInvalidationHandler([serverEvents] { serverEvents->add("back invalidated"); });
            back->resume();
            for (int i = 0; i < calls; ++i) {
                back->call("ack:reply:", {Value(i)}, [outcomes](const ValueList&) { outcomes->add("reply"); },
                           [outcomes](const Error& e) { outcomes->add(errorCodeName(e.code)); });
            }
            {
                std::lock_guard<std::mutex> lock(*backMutex);
                backConnections->push_back(back);
            }
            inv.reply({Value(true)});
        });
        c->setExportedObject(std::move(object));
        c->setInvalidationHandler([serverEvents] { serverEvents->add("client invalidated"); });
        return true;
    });
    listener->resume();

    Peer client("client", service_);
    ASSERT_TRUE(client.waitForLine("ready"));
    ASSERT_TRUE(client.waitForLine("held " + std::to_string(calls)));
    client.kill();

    ASSERT_TRUE(outcomes->waitFor(calls));
    ASSERT_TRUE(serverEvents->waitFor(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(outcomes->count("Interrupted"), static_cast<size_t>(calls));
    EXPECT_EQ(outcomes->all().size(), static_cast<size_t>(calls));
    EXPECT_EQ(serverEvents->count("client invalidated"), 1u);
    EXPECT_EQ(serverEvents->count("back invalidated"), 1u);
    listener->invalidate();
}

namespace {

// Resident memory of a process in KiB, from /proc/<pid>/status; -1 when unknown.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// A sanitizer's allocator keeps freed blocks back and maps shadow memory
// beside every page: resident sizes then say nothing about our buffers.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

bool residentFallsTo(pid_t pid, long limitKiB)
{
    return testsupport::waitUntil(
        [&] {
            const long now = residentKiB(pid);
            return now >= 0 && now <= limitKiB;
        },
        15s, 50ms);
}

}  // namespace

// Eight peers each send most of a 16 MiB frame and stop: the service holds
// no more than its budget for unfinished frames (the peers beyond it are
// closed), and its memory returns close to where it started once they have
// gone. A whole frame of that size, echoed, leaves nothing behind either.
TEST_F(XpcCrossProcessTest, UnfinishedLargeFramesStayWithinTheBudgetAndMemoryReturns)
{
    Peer peer("service", service_);
    ASSERT_TRUE(peer.waitForLine("ready"));
    auto events = std::make_shared<Events>();
    auto c = connectToPeer(events);
    ASSERT_TRUE(c->callSync("echo:reply:", {Value("warm")}, 10s).ok());
    const long baseline = residentKiB(peer.pid());
    ASSERT_GT(baseline, 0);
    constexpr long kBudgetKiB = static_cast<long>(FrameBudget::kDefaultLimit / 1024);
    constexpr long kSlackKiB = 24 * 1024;

    const uint32_t announced = static_cast<uint32_t>(FrameCodec::kMaxFrameSize - 1024);
    const uint8_t header[4] = {uint8_t(announced >> 24), uint8_t(announced >> 16), uint8_t(announced >> 8),
                               uint8_t(announced)};
    const std::vector<uint8_t> chunk(1024 * 1024, 0x41);
    std::vector<int> peers;
    int closed = 0;
    for (int i = 0; i < 8; ++i) {
        std::string error;
        const int fd = XpcSocket::connectPath(XpcSocket::servicePath(service_), 5s, error);
        ASSERT_GE(fd, 0) << error;
        peers.push_back(fd);
        ASSERT_TRUE(XpcTest::awaitHello(fd));
        bool open = XpcSocket::writeAll(fd, header, sizeof(header));
        for (int mib = 0; open && mib < 15; ++mib)
            open = XpcSocket::writeAll(fd, chunk.data(), chunk.size());
        closed += open ? 0 : 1;
    }
    const long holding = residentKiB(peer.pid());
    if (kResidentSizeMeaningful) {
        EXPECT_LE(holding, baseline + kBudgetKiB + kSlackKiB) << "baseline " << baseline << " KiB";
    }
    // A peer's last mebibytes may still sit in the socket's buffers when its
    // writes return, so the service can close it only after that: a peer
    // counts as closed when a write failed or the socket has since hung up.
    auto hungUp = [](int fd) {
        pollfd entry{fd, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    };
    const int failedWrites = closed;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            int hung = 0;
            for (int fd : peers)
                hung += hungUp(fd) ? 1 : 0;
            closed = std::max(failedWrites, hung);
            return closed >= 3;
        },
        10s))
        << "peers beyond the budget were kept: " << closed;
    EXPECT_TRUE(c->callSync("echo:reply:", {Value("still served")}, 10s).ok());

    for (int fd : peers)
        close(fd);
    if (kResidentSizeMeaningful) {
        EXPECT_TRUE(residentFallsTo(peer.pid(), baseline + 8 * 1024))
            << "baseline " << baseline << " KiB, now " << residentKiB(peer.pid()) << " KiB";
    }

    const Value large(Bytes(15u * 1024u * 1024u, 0x5a));
    SyncResult echoed = c->callSync("echo:reply:", {large}, 30s);
    ASSERT_TRUE(echoed.ok()) << echoed.error.message;
    EXPECT_EQ(echoed.values[0].asBytes().size(), large.asBytes().size());
    if (kResidentSizeMeaningful) {
        EXPECT_TRUE(residentFallsTo(peer.pid(), baseline + 8 * 1024))
            << "baseline " << baseline << " KiB, now " << residentKiB(peer.pid()) << " KiB";
    }
    c->invalidate();
}
