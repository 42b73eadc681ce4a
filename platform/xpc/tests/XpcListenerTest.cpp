// Listeners: named service sockets in the run folder, endpoints that can be
// connected to more than once, and a server that survives garbage.
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <thread>

#include "common/Log.h"
#include "common/LogLimits.h"
#include "platform/xpc/XpcFrameCodec.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcSendQueue.h"
#include "platform/xpc/XpcSocket.h"
#include "platform/xpc/tests/XpcTestSupport.h"
#include "tests/support/AsUser.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/WaitUntil.h"

using namespace OM::Xpc;
using namespace std::chrono_literals;

namespace {

Interface pingInterface()
{
    Interface i("PingProtocol");
    i.method("ping:reply:", {Arg::Int}, {Arg::Int});
    return i;
}

bool servePing(const std::shared_ptr<Connection>& c)
{
    ExportedObject object(pingInterface());
    object.on("ping:reply:", [](Invocation& inv) { inv.reply({Value(static_cast<long long>(inv.args[0].asInt() + 1))}); });
    c->setExportedObject(std::move(object));
    return true;
}

using testsupport::TempRoot;

int rawConnect(const Endpoint& endpoint)
{
    std::string error;
    return XpcSocket::connectAbstract(endpoint.socketName(), 2000ms, error);
}

// A raw socket once the listener admitted it, as a client of ours writes.
int admittedRawConnect(const Endpoint& endpoint)
{
    const int fd = rawConnect(endpoint);
    if (fd >= 0 && !XpcTest::awaitHello(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint8_t> frameOf(const Message& message)
{
    std::vector<uint8_t> frame;
    std::string error;
    EXPECT_TRUE(FrameCodec::encode(message, frame, error)) << error;
    return frame;
}

// True when the peer closes the socket within the limit.
bool closedByPeer(int fd)
{
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[256];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
    }
}

}  // namespace

TEST(XpcListener, NamedServiceLivesInTheRunFolder)
{
    TempRoot root;
    auto listener = Listener::forService("com.example.test");
    ASSERT_TRUE(listener);
    listener->setAcceptHook(servePing);
    listener->resume();
    const std::string path = root.path() + "/run/ombrix/com.example.test.sock";
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_TRUE(XpcSocket::servicePublished("com.example.test"));

    auto c = Connection::toService("com.example.test");
    c->resume();
    SyncResult r = c->callSync("ping:reply:", {Value(41)}, 5s);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.values[0].asInt(), 42);
    c->invalidate();

    // A second listener may not take over a live name.
    std::string error;
    EXPECT_FALSE(Listener::forService("com.example.test", &error));
    EXPECT_FALSE(error.empty());

    listener->invalidate();
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "socket file removed with its listener";
    EXPECT_FALSE(XpcSocket::servicePublished("com.example.test"));
}

TEST(XpcListener, UserServiceLivesInAPrivateUserRunFolder)
{
    TempRoot root;
    const char* oldRuntime = getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    const std::string folder = root.path() + "/run/user/4242/ombrix";
    // A folder left with wide bits is narrowed before the socket goes in.
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0777);

    auto listener = Listener::forUserService("com.example.agent");
    ASSERT_TRUE(listener);
    listener->setAcceptHook(servePing);
    listener->resume();
    struct stat st {};
    ASSERT_EQ(lstat((folder + "/com.example.agent.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(XpcSocket::servicePublished("com.example.agent")) << "not in the system run folder";

    auto agent = Connection::toUserService("com.example.agent");
    agent->resume();
    SyncResult r = agent->callSync("ping:reply:", {Value(1)}, 5s);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.values[0].asInt(), 2);
    agent->invalidate();
    // The same name as a system service is another socket: nobody there.
    auto system = Connection::toService("com.example.agent");
    system->resume();
    EXPECT_FALSE(system->isActive());

    for (const char* bad : {"", "..", "a/b"}) {
        EXPECT_FALSE(Listener::forUserService(bad)) << bad;
        auto c = Connection::toUserService(bad);
        c->resume();
        EXPECT_FALSE(c->isActive()) << bad;
    }
    listener->invalidate();
    if (savedRuntime.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

TEST(XpcListener, ServiceNamesAndPathsAreChecked)
{
    TempRoot root;
    for (const char* bad : {"", "..", "a/b", "../escape"}) {
        EXPECT_FALSE(Listener::forService(bad)) << bad;
        EXPECT_FALSE(XpcSocket::servicePublished(bad)) << bad;
        auto c = Connection::toService(bad);
        c->resume();
        EXPECT_FALSE(c->isActive()) << bad;
    }
    // A stale socket file (its listener died) is replaced...
    {
        std::string error;
        const std::string path = XpcSocket::servicePath("stale");
        int fd = XpcSocket::listenPath(path, error);
        ASSERT_GE(fd, 0) << error;
        close(fd);  // leaves the file behind, nobody listening
    }
    // A socket file counts as published even with nobody listening on it.
    EXPECT_TRUE(XpcSocket::servicePublished("stale"));
    auto stale = Listener::forService("stale");
    EXPECT_TRUE(stale);
    // ...but a regular file of that name is never removed.
    const std::string plain = XpcSocket::servicePath("plain");
    std::ofstream(plain) << "keep";
    EXPECT_FALSE(Listener::forService("plain"));
    EXPECT_TRUE(std::filesystem::exists(plain));
    EXPECT_FALSE(XpcSocket::servicePublished("plain"));
    EXPECT_FALSE(XpcSocket::servicePublished("absent"));
    // Nobody listening: the connection fails without hanging.
    auto c = Connection::toService("absent");
    c->resume();
    EXPECT_FALSE(c->isActive());
    EXPECT_EQ(c->callSync("ping:reply:", {Value(1)}, 5s).error.code, ErrorCode::Invalid);
}

TEST(XpcListener, EndpointCanBeConnectedToMoreThanOnce)
{
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    EXPECT_TRUE(listener->endpoint().isValid());
    EXPECT_NE(listener->endpoint(), Listener::anonymous()->endpoint());
    XpcTest::Events accepted;
    listener->setAcceptHook([&](const std::shared_ptr<Connection>& c) {
        accepted.add("accepted");
        return servePing(c);
    });
    listener->resume();
    std::vector<std::shared_ptr<Connection>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Connection::toEndpoint(listener->endpoint()));
        clients.back()->resume();
    }
    for (int i = 0; i < 3; ++i) {
        SyncResult r = clients[static_cast<size_t>(i)]->callSync("ping:reply:", {Value(i)}, 5s);
        ASSERT_TRUE(r.ok()) << r.error.message;
        EXPECT_EQ(r.values[0].asInt(), i + 1);
    }
    EXPECT_EQ(accepted.all().size(), 3u);
    for (auto& c : clients)
        c->invalidate();
    // After the listener is gone its endpoint leads nowhere.
    const Endpoint endpoint = listener->endpoint();
    listener.reset();
    auto late = Connection::toEndpoint(endpoint);
    late->resume();
    EXPECT_FALSE(late->isActive());
}

// What a server logs for each connection (its check, its loss) is bounded
// for the peer, this process, not for each connection: hundreds of
// connections, each served, log what a few do.
TEST(XpcListener, LinesOfManyConnectionsOfOnePeerAreBoundedForThatPeer)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    OM::Log::setLineSink([&](OM::LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    auto count = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // This process is the peer; its share is fresh whatever ran before.
    OM::PeerLogLimit::shared().forget();
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    listener->setAcceptHook([](const std::shared_ptr<Connection>& c) {
        OMLOG(OM::LogInfo) << "checking a peer";
        return servePing(c);
    });
    listener->resume();

    constexpr int kConnections = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kConnections; ++i) {
        auto client = Connection::toEndpoint(listener->endpoint());
        client->resume();
        const SyncResult r = client->callSync("ping:reply:", {Value(i)}, 5s);
        ASSERT_TRUE(r.ok()) << i << ": " << r.error.message;
        client->invalidate();
    }
    const OM::PeerLogLimit& share = OM::PeerLogLimit::shared();
    const auto windows = (std::chrono::steady_clock::now() - start) / share.window() + 2;
    listener.reset();
    const auto logged = count("checking a peer") + count("connection lost, client of");
    OM::Log::restoreConsoleSink();
    EXPECT_GT(logged, 0);
    EXPECT_LE(logged, static_cast<long long>(share.burst()) * windows) << "of " << 2 * kConnections << " lines";
}

TEST(XpcListener, GarbageFromAPeerClosesOnlyThatConnection)
{
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    // Shared: the last server connection ends after the test body returns.
    auto invalidated = std::make_shared<XpcTest::Events>();
    listener->setAcceptHook([invalidated](const std::shared_ptr<Connection>& c) {
        c->setInvalidationHandler([invalidated] { invalidated->add("invalidated"); });
        return servePing(c);
    });
    listener->resume();

    const uint32_t tooBig = FrameCodec::kMaxFrameSize + 1;
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"not CBOR", {0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff}},
        {"CBOR but not a message", {0, 0, 0, 1, 0x01}},
        {"frame above the limit",
         {uint8_t(tooBig >> 24), uint8_t(tooBig >> 16), uint8_t(tooBig >> 8), uint8_t(tooBig), 0xa0}},
    };
    size_t expected = 0;
    for (const Row& row : rows) {
        int fd = admittedRawConnect(listener->endpoint());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(XpcSocket::writeAll(fd, row.bytes.data(), row.bytes.size()));
        EXPECT_TRUE(closedByPeer(fd)) << row.name;
        close(fd);
        EXPECT_TRUE(invalidated->waitFor(++expected)) << row.name;
    }
    // The listener still serves well-behaved clients.
    auto c = Connection::toEndpoint(listener->endpoint());
    c->resume();
    EXPECT_TRUE(c->callSync("ping:reply:", {Value(1)}, 5s).ok());
    c->invalidate();
}

namespace {

// An accept hook that holds every peer until released (at most 10 s).
struct HeldHook {
    std::mutex mutex;
    std::condition_variable changed;
    size_t checking = 0;
    std::vector<uid_t> users;  // of the peers, in the order they came
    bool release = false;

    bool operator()(const std::shared_ptr<Connection>& c)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++checking;
        users.push_back(c->peer().uid());
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return release; });
        lock.unlock();
        return servePing(c);
    }
    bool waitChecking(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return checking >= n; });
    }
    void releaseAll()
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
};

std::shared_ptr<Connection> client(const Listener& listener)
{
    auto c = Connection::toEndpoint(listener.endpoint());
    c->resume();
    return c;
}

}  // namespace

// Peers of one user still waiting for their check are bounded in number and
// in time: one more is refused without reaching the hook, and a check past
// its time refuses its peer even though the hook admits it afterwards.
TEST(XpcListener, ChecksOfOneUserAreBoundedInNumberAndTime)
{
    auto heldListener = [](std::shared_ptr<HeldHook> hook, Listener::Limits limits) {
        auto listener = Listener::anonymous();
        listener->setLimits(limits);
        listener->setAcceptHook([hook](const std::shared_ptr<Connection>& c) { return (*hook)(c); });
        listener->resume();
        return listener;
    };
    {
        auto hook = std::make_shared<HeldHook>();
        Listener::Limits limits;
        limits.maxUncheckedPerUid = 2;
        auto listener = heldListener(hook, limits);
        auto first = client(*listener);
        auto second = client(*listener);
        ASSERT_TRUE(hook->waitChecking(2));
        auto third = client(*listener);
        EXPECT_FALSE(third->callSync("ping:reply:", {Value(1)}, 5s).ok());
        hook->releaseAll();
        EXPECT_TRUE(first->callSync("ping:reply:", {Value(1)}, 5s).ok());
        EXPECT_TRUE(second->callSync("ping:reply:", {Value(1)}, 5s).ok());
        EXPECT_EQ(hook->checking, 2u) << "the peer over the limit reached the hook";
        for (auto& c : {first, second, third})
            c->invalidate();
    }
    {
        auto hook = std::make_shared<HeldHook>();
        Listener::Limits limits;
        limits.checkLimit = 300ms;
        auto listener = heldListener(hook, limits);
        auto slow = client(*listener);
        ASSERT_TRUE(hook->waitChecking(1));
        EXPECT_FALSE(slow->callSync("ping:reply:", {Value(1)}, 10s).ok());
        hook->releaseAll();  // the hook admits it now: too late
        EXPECT_FALSE(slow->callSync("ping:reply:", {Value(1)}, 5s).ok());
        // The next peer is still served. Its check gets the usual limit:
        // on a loaded machine an ordinary check may outlast the short one.
        listener->setLimits(Listener::Limits());
        auto later = client(*listener);
        EXPECT_TRUE(later->callSync("ping:reply:", {Value(1)}, 5s).ok());
        slow->invalidate();
        later->invalidate();
    }
}

size_t openDescriptors()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// A burst of one user (a client that sends each event over a connection of
// its own) waits for its checks instead of being refused, and another user
// who comes after it does not wait for the whole burst: users take turns.
TEST(XpcListener, ABurstOfOneUserIsCheckedAndOtherUsersTakeTurnsWithIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    constexpr uid_t kOther = 65534;
    constexpr size_t kBurst = 20;
    auto hook = std::make_shared<HeldHook>();
    Listener::Limits limits;
    limits.checkThreads = 1;  // one check at a time: the order is the turns'
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    listener->setLimits(limits);
    listener->setAcceptHook([hook](const std::shared_ptr<Connection>& c) { return (*hook)(c); });
    listener->resume();

    std::vector<int> burst{rawConnect(listener->endpoint())};
    ASSERT_TRUE(hook->waitChecking(1));  // holds the only check thread
    const size_t before = openDescriptors();
    for (size_t i = 1; i < kBurst; ++i)
        burst.push_back(rawConnect(listener->endpoint()));
    // The other user connects after the burst and waits for its hello.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = listener->endpoint().socketName();
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int otherResult = -1;
    std::thread other([&] {
        otherResult = testsupport::runAsUser(kOther, [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
                return 1;
            pollfd p{fd, POLLIN, 0};
            char byte;
            return ::poll(&p, 1, 20000) == 1 && ::read(fd, &byte, 1) == 1 ? 0 : 2;
        });
    });
    // Every connection is accepted (our end of each is a descriptor of this
    // process) before the held check goes on.
    const size_t expected = before + 2 * (kBurst - 1) + 1;
    EXPECT_TRUE(testsupport::waitUntil([&] { return openDescriptors() >= expected; }, 10s)) << openDescriptors();
    hook->releaseAll();
    for (int fd : burst) {
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(fd >= 0 && XpcTest::awaitHello(fd)) << "a connection of the burst was refused";
    }
    other.join();
    EXPECT_EQ(otherResult, 0) << "the other user was not admitted";
    std::lock_guard<std::mutex> lock(hook->mutex);
    ASSERT_EQ(hook->users.size(), kBurst + 1);
    const auto turn = std::find(hook->users.begin(), hook->users.end(), kOther) - hook->users.begin();
    // The held check, then one of the burst's whose turn came before, then
    // the other user's.
    EXPECT_EQ(turn, 2);
    for (int fd : burst)
        if (fd >= 0)
            close(fd);
}

// Two listeners sharing one budget hold at most so many connections of a
// user and in all: those beyond are refused as they come, and a connection
// that ends gives its place back.
TEST(XpcListener, ConnectionsBeyondTheSharedBudgetAreRefusedUntilOneEnds)
{
    auto first = Listener::anonymous();
    auto second = Listener::anonymous();
    ASSERT_TRUE(first && second);
    Listener::Limits limits;
    limits.maxConnectionsPerUid = 3;
    limits.maxConnections = 5;
    for (Listener* l : {first.get(), second.get()}) {
        l->setLimits(limits);
        l->setAcceptHook(servePing);
    }
    second->shareConnectionBudget(*first);
    first->resume();
    second->resume();
    std::vector<int> held;
    for (const Endpoint& endpoint : {first->endpoint(), second->endpoint(), first->endpoint()})
        held.push_back(admittedRawConnect(endpoint));
    for (int fd : held)
        EXPECT_GE(fd, 0);
    // This user's fourth, on either listener, is closed unread.
    for (const Endpoint& endpoint : {first->endpoint(), second->endpoint()}) {
        const int refused = admittedRawConnect(endpoint);
        EXPECT_LT(refused, 0);
        if (refused >= 0)
            close(refused);
    }
    EXPECT_EQ(first->connectionsHeld(), 3u);
    close(held.back());
    held.pop_back();
    // The place comes back once the listener saw the connection end.
    int again = -1;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        again = admittedRawConnect(second->endpoint());
        return again >= 0;
    }, 10s));
    if (again >= 0)
        held.push_back(again);
    EXPECT_EQ(second->connectionsHeld(), 3u);
    if (geteuid() == 0) {
        // Another user's count on its own, and the total over both.
        const int other = testsupport::runAsUser(65534, [&] {
            int admitted = 0;
            for (int n = 0; n < 3; ++n)
                admitted += admittedRawConnect(first->endpoint()) >= 0 ? 1 : 0;
            return admitted;
        });
        EXPECT_EQ(other, 2) << "five in all";
    }
    for (int fd : held)
        close(fd);
}

// A peer that does not read: the messages queued for it never hold up the
// sender; once its queue is full the connection ends, and later messages
// are refused at once.
// A peer that takes its first "event:" and does not return from it until
// released: nothing more is read from its connection meanwhile.
struct StuckPeer {
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
    };
    std::shared_ptr<XpcTest::Events> stuck = std::make_shared<XpcTest::Events>();
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    Interface events{"EventProtocol"};

    explicit StuckPeer(Listener& listener)
    {
        events.oneWay("event:", {Arg::Bytes});
        listener.setAcceptHook([events = events, stuck = stuck, gate = gate](const std::shared_ptr<Connection>& c) {
            ExportedObject object(events);
            object.on("event:", [stuck, gate](Invocation&) {
                stuck->add("stuck");
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->released.wait(lock, [&] { return gate->release; });
            });
            c->setExportedObject(std::move(object));
            return true;
        });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->release = true;
        }
        gate->released.notify_all();
    }
};

TEST(XpcSendQueue, APeerThatDoesNotReadIsDroppedWithoutHoldingUpTheSender)
{
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    StuckPeer peer(*listener);
    const auto& stuck = peer.stuck;
    const Interface& events = peer.events;
    listener->resume();
    auto connection = Connection::toEndpoint(listener->endpoint());
    connection->setRemoteInterface(events);
    connection->resume();
    ASSERT_TRUE(connection->isActive());
    ASSERT_TRUE(connection->waitUntilGreeted(10s));
    SendQueue queue(connection, 8);
    const Bytes payload(4096, 'x');
    // The first message stops the peer's reading.
    ASSERT_TRUE(queue.send("event:", {Value(payload)}));
    ASSERT_TRUE(stuck->waitFor(1));
    std::chrono::steady_clock::duration longest{};
    size_t accepted = 0;
    bool refused = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        const auto before = std::chrono::steady_clock::now();
        refused = !queue.send("event:", {Value(payload)});
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        accepted += refused ? 0 : 1;
        if (!refused && accepted % 8 == 0)
            std::this_thread::sleep_for(1ms);  // the writer's turn
    }
    EXPECT_TRUE(refused) << accepted << " messages taken";
    EXPECT_TRUE(queue.overflowed());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !connection->isActive(); }, 5s));
    EXPECT_FALSE(queue.send("event:", {Value(payload)}));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 200)
        << "ms the sender waited for one message";
    peer.release();
    listener->invalidate();
}

// A peer that does not read, sent fewer messages than fill its queue: the
// write that waits on its full socket makes no progress for the connection's
// I/O limit, and then the connection ends, is logged as one whose peer read
// nothing, runs its invalidation handler and takes no more messages. The
// sender never waits, and the messages still queued are not tried one by
// one.
TEST(XpcSendQueue, AWriteThatMakesNoProgressForTheLimitEndsTheConnection)
{
    OM::PeerLogLimit::shared().forget();
    testsupport::LogRecorder log;
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    StuckPeer peer(*listener);
    const auto& stuck = peer.stuck;
    const Interface& events = peer.events;
    listener->resume();
    Connection::Options options;
    options.ioLimit = 1000ms;
    auto connection = Connection::toEndpoint(listener->endpoint(), options);
    connection->setRemoteInterface(events);
    auto ended = std::make_shared<XpcTest::Events>();
    connection->setInvalidationHandler([ended] { ended->add("invalidated"); });
    connection->resume();
    ASSERT_TRUE(connection->waitUntilGreeted(10s));
    constexpr size_t kCapacity = 1000;
    SendQueue queue(connection, kCapacity);
    const Bytes payload(64 * 1024, 'x');
    ASSERT_TRUE(queue.send("event:", {Value(payload)}));
    ASSERT_TRUE(stuck->waitFor(1));
    // Far more than the socket holds, far fewer than the queue.
    constexpr int kMessages = 100;
    std::chrono::steady_clock::duration longest{};
    for (int n = 0; n < kMessages; ++n) {
        const auto before = std::chrono::steady_clock::now();
        const bool queued = queue.send("event:", {Value(payload)});
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        // On a slow (instrumented) machine the limit may run out before the
        // last of them is queued: refused then, never earlier.
        if (!queued) {
            EXPECT_FALSE(connection->isActive()) << n;
            break;
        }
    }
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 200)
        << "ms the sender waited for one message";
    EXPECT_TRUE(ended->waitFor(1, 60s));
    EXPECT_FALSE(connection->isActive());
    EXPECT_FALSE(queue.overflowed());
    const std::string lost = "connection lost, " + connection->describe() + ": ";
    EXPECT_TRUE(log.contains(OM::LogInfo, lost + "the peer read nothing for 1000 ms")) << log.text();
    EXPECT_EQ(log.count(lost), 1u) << log.text();
    EXPECT_TRUE(queue.waitUntilWritten(10s));
    EXPECT_LE(log.count("one-way call not sent"), 1u);
    EXPECT_FALSE(queue.send("event:", {Value(payload)}));
    peer.release();
    listener->invalidate();
}

// Admitted connections of one user that sit idle are bounded: admitting one
// more closes the one idle the longest.
TEST(XpcListener, IdleConnectionsOfOneUserBeyondTheLimitAreClosedOldestFirst)
{
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    Listener::Limits limits;
    limits.maxIdlePerUid = 2;
    limits.idleAfter = 0ms;  // every connection counts as idle between calls
    listener->setLimits(limits);
    listener->setAcceptHook(servePing);
    listener->resume();
    auto closed = std::make_shared<XpcTest::Events>();
    std::vector<std::shared_ptr<Connection>> clients;
    for (int i = 0; i < 3; ++i) {
        auto c = Connection::toEndpoint(listener->endpoint());
        c->setInvalidationHandler([closed, i] { closed->add("closed " + std::to_string(i)); });
        c->resume();
        ASSERT_TRUE(c->callSync("ping:reply:", {Value(i)}, 5s).ok()) << i;
        clients.push_back(c);
    }
    ASSERT_TRUE(closed->waitFor(1));
    EXPECT_EQ(closed->all(), std::vector<std::string>{"closed 0"});
    EXPECT_TRUE(clients[1]->callSync("ping:reply:", {Value(1)}, 5s).ok());
    EXPECT_TRUE(clients[2]->callSync("ping:reply:", {Value(2)}, 5s).ok());
    for (auto& c : clients)
        c->invalidate();
}

// Bytes on an admitted connection that another process sends (a child that
// inherited the socket) end the connection unread; the admitted process
// itself is served.
TEST(XpcListener, BytesFromAnotherProcessThanThePeerCloseTheConnection)
{
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    auto notes = std::make_shared<XpcTest::Events>();
    auto admitted = std::make_shared<XpcTest::Events>();
    listener->setAcceptHook([notes, admitted](const std::shared_ptr<Connection>& c) {
        Interface i("NoteProtocol");
        i.oneWay("note:", {Arg::String}).method("ping:reply:", {Arg::Int}, {Arg::Int});
        ExportedObject object(i);
        object.on("note:", [notes](Invocation& inv) { notes->add(inv.args[0].asString()); });
        object.on("ping:reply:", [](Invocation& inv) { inv.reply({inv.args[0]}); });
        c->setExportedObject(std::move(object));
        admitted->add("admitted");
        return true;
    });
    listener->resume();
    auto note = [](const std::string& text) {
        return frameOf(Message{MessageKind::OneWay, 0, "note:", {Value(text)}, ErrorCode::None, {}});
    };
    const std::vector<uint8_t> fromChild = note("child");
    const std::vector<uint8_t> fromUs = note("parent");
    const int fd = admittedRawConnect(listener->endpoint());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(admitted->waitFor(1));
    const pid_t child = fork();
    if (child == 0) {
        _exit(XpcSocket::writeAll(fd, fromChild.data(), fromChild.size()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(closedByPeer(fd));
    close(fd);
    // Our own bytes on a connection of our own are served.
    const int own = admittedRawConnect(listener->endpoint());
    ASSERT_GE(own, 0);
    ASSERT_TRUE(XpcSocket::writeAll(own, fromUs.data(), fromUs.size()));
    ASSERT_TRUE(notes->waitFor(1));
    EXPECT_EQ(notes->all(), std::vector<std::string>{"parent"});
    close(own);
}

// A peer is judged by the program it runs when the listener pins it, so
// every byte served must come after that: a peer that wrote before the
// listener's hello (a program that wrote and then exec'd another under the
// same pid would look just like this) is refused with its bytes unread,
// whether they were there before its check or came during it. A peer that
// waits for the hello is served.
TEST(XpcListener, PeerThatWritesBeforeItsHelloIsRefusedUnread)
{
    struct Row {
        const char* name;
        bool writeDuringCheck;  // else before the listener looks at all
    };
    const Row rows[] = {{"before the check", false}, {"during the check", true}};
    const std::vector<uint8_t> call =
        frameOf(Message{MessageKind::Call, 1, "ping:reply:", {Value(1)}, ErrorCode::None, {}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto listener = Listener::anonymous();
        ASSERT_TRUE(listener);
        auto hook = std::make_shared<HeldHook>();
        auto served = std::make_shared<XpcTest::Events>();
        listener->setAcceptHook([hook, served, held = row.writeDuringCheck](const std::shared_ptr<Connection>& c) {
            served->add("checked");
            if (!held)
                return servePing(c);
            return (*hook)(c);
        });
        const int fd = rawConnect(listener->endpoint());
        ASSERT_GE(fd, 0);
        if (!row.writeDuringCheck) {
            ASSERT_TRUE(XpcSocket::writeAll(fd, call.data(), call.size()));
        }
        listener->resume();
        if (row.writeDuringCheck) {
            ASSERT_TRUE(hook->waitChecking(1));
            ASSERT_TRUE(XpcSocket::writeAll(fd, call.data(), call.size()));
            hook->releaseAll();
        }
        // Closed with nothing sent back: no hello, no reply (a socket closed
        // with our bytes unread reports that as a reset).
        char byte;
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        const ssize_t n = recv(fd, &byte, 1, 0);
        const int why = errno;
        EXPECT_TRUE(n == 0 || (n < 0 && why == ECONNRESET)) << n << " " << strerror(why);
        close(fd);
        EXPECT_EQ(served->all(), row.writeDuringCheck ? std::vector<std::string>{"checked"}
                                                      : std::vector<std::string>{})
            << "the hook judged a peer whose bytes were already waiting";

        // The same call written after the hello is answered.
        const int greeted = admittedRawConnect(listener->endpoint());
        ASSERT_GE(greeted, 0);
        setsockopt(greeted, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ASSERT_TRUE(XpcSocket::writeAll(greeted, call.data(), call.size()));
        uint8_t header[4];
        ASSERT_EQ(recv(greeted, header, sizeof(header), MSG_WAITALL), 4);
        std::vector<uint8_t> payload(FrameCodec::readHeader(header));
        ASSERT_EQ(recv(greeted, payload.data(), payload.size(), MSG_WAITALL), static_cast<ssize_t>(payload.size()));
        Message reply;
        std::string error;
        ASSERT_TRUE(FrameCodec::decodePayload(payload.data(), payload.size(), reply, error)) << error;
        EXPECT_EQ(reply.kind, MessageKind::Reply);
        EXPECT_EQ(reply.args, (ValueList{Value(2)}));
        close(greeted);
        listener->invalidate();
    }
}

// A client writes nothing before it is admitted: what it sends meanwhile
// (calls and one-way messages alike) waits for the hello and then goes
// out in order, so a slow check costs it time, not its calls.
TEST(XpcListener, ClientCallsMadeBeforeItIsAdmittedGoOutInOrderAfterTheHello)
{
    auto listener = Listener::anonymous();
    ASSERT_TRUE(listener);
    auto hook = std::make_shared<HeldHook>();
    auto notes = std::make_shared<XpcTest::Events>();
    listener->setAcceptHook([hook, notes](const std::shared_ptr<Connection>& c) {
        (*hook)(c);
        Interface i("NoteProtocol");
        i.oneWay("note:", {Arg::String}).method("ping:reply:", {Arg::Int}, {Arg::Int});
        ExportedObject object(i);
        object.on("note:", [notes](Invocation& inv) { notes->add(inv.args[0].asString()); });
        object.on("ping:reply:", [notes](Invocation& inv) {
            notes->add("ping " + std::to_string(inv.args[0].asInt()));
            inv.reply({inv.args[0]});
        });
        c->setExportedObject(std::move(object));
        return true;
    });
    listener->resume();
    auto c = client(*listener);
    ASSERT_TRUE(hook->waitChecking(1));
    XpcTest::Events replies;
    c->call("ping:reply:", {Value(1)}, [&](const ValueList& v) { replies.add(std::to_string(v[0].asInt())); },
            [&](const Error& e) { replies.add("error " + e.message); });
    c->send("note:", {Value("between")});
    c->call("ping:reply:", {Value(2)}, [&](const ValueList& v) { replies.add(std::to_string(v[0].asInt())); },
            [&](const Error& e) { replies.add("error " + e.message); });
    hook->releaseAll();
    ASSERT_TRUE(replies.waitFor(2));
    EXPECT_EQ(replies.all(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(notes->all(), (std::vector<std::string>{"ping 1", "between", "ping 2"}));
    c->invalidate();
}

// The client side believes nothing its server sends before the hello: a
// reply written at once does not answer the call, the connection ends.
TEST(XpcListener, ClientTakesNoFrameBeforeTheHello)
{
    std::string error;
    const Endpoint endpoint = Endpoint::random();
    const int server = XpcSocket::listenAbstract(endpoint.socketName(), error);
    ASSERT_GE(server, 0) << error;
    auto c = Connection::toEndpoint(endpoint);
    c->resume();
    ASSERT_TRUE(c->isActive());
    const int accepted = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    XpcTest::Events outcome;
    c->call("ping:reply:", {Value(1)}, [&](const ValueList&) { outcome.add("reply"); },
            [&](const Error& e) { outcome.add(errorCodeName(e.code)); });
    const std::vector<uint8_t> reply = frameOf(Message{MessageKind::Reply, 1, {}, {Value(2)}, ErrorCode::None, {}});
    ASSERT_TRUE(XpcSocket::writeAll(accepted, reply.data(), reply.size()));
    ASSERT_TRUE(outcome.waitFor(1));
    EXPECT_EQ(outcome.all(), std::vector<std::string>{"Interrupted"});
    EXPECT_FALSE(c->isActive());
    c->invalidate();
    close(accepted);
    close(server);
}
