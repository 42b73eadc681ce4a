// The local socket server and its connections against plain client sockets
// of the test: listening rules, rejection, disconnects, stops that must
// return while a worker blocks, chunking and failed writes.
#include "engine/protocols/localsocket/IVELLocalSocketObserver.h"
#include "engine/protocols/localsocket/IVELLocalSocketServerObserver.h"
#include "engine/protocols/localsocket/VELLocalSocket.h"
#include "engine/protocols/localsocket/VELLocalSocketServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

int connectTo(const std::string& path, int* error = nullptr)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (error)
            *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits at most `limit` for the peer to send something or end the stream;
// the read's result (0 at the end), or -2 when nothing happened in time.
ssize_t readWithin(int fd, char* buffer, size_t size, std::chrono::milliseconds limit)
{
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const ssize_t n = ::read(fd, buffer, size);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : n;
}

// Lowers the process's descriptor limit so that at most `spare` new
// descriptors can be made, and gives the old limit back when it goes.
class FewDescriptors {
public:
    explicit FewDescriptors(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        // The lowest free number: every one below it is taken.
        const int lowestFree = ::dup(2);
        ::close(lowestFree);
        rlimit lowered = m_old;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~FewDescriptors() { restore(); }
    bool ok() const { return m_ok; }
    void restore()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_NOFILE, &m_old);
        m_ok = false;
    }

private:
    rlimit m_old{};
    bool m_ok = false;
};

// Keeps or refuses connections as told, and records what each kept socket
// receives.
class Recorder : public IVELLocalSocketServerObserver, public IVELLocalSocketObserver {
public:
    std::atomic<bool> accept{true};

    bool newConnection(std::shared_ptr<VELLocalSocket> socket) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_offered;
            if (!accept)
                return false;
        }
        // Not under our mutex: the worker's callbacks take it with the
        // socket's lock held.
        if (!socket->startReceiveWorkerThread(this))
            return false;
        // Kept once its worker runs: a test that sees the socket may stop
        // that worker, and a stop before the start would find none.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_sockets.push_back(socket);
        return true;
    }
    void dataReceived(VELLocalSocket&, const std::vector<uint8_t>& bytes) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_chunks.push_back(bytes);
    }
    void socketDisconnected(VELLocalSocket&) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_disconnects;
    }

    int offered() const { std::lock_guard<std::mutex> g(m_mutex); return m_offered; }
    int disconnects() const { std::lock_guard<std::mutex> g(m_mutex); return m_disconnects; }
    size_t kept() const { std::lock_guard<std::mutex> g(m_mutex); return m_sockets.size(); }
    std::vector<std::vector<uint8_t>> chunks() const { std::lock_guard<std::mutex> g(m_mutex); return m_chunks; }
    std::string received() const
    {
        std::string all;
        for (const auto& c : chunks())
            all.append(c.begin(), c.end());
        return all;
    }
    std::shared_ptr<VELLocalSocket> socket(size_t i) const { std::lock_guard<std::mutex> g(m_mutex); return m_sockets.at(i); }
    void dropSockets()
    {
        std::vector<std::shared_ptr<VELLocalSocket>> sockets;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            sockets.swap(m_sockets);
        }
    }

private:
    mutable std::mutex m_mutex;
    int m_offered = 0;
    int m_disconnects = 0;
    std::vector<std::shared_ptr<VELLocalSocket>> m_sockets;
    std::vector<std::vector<uint8_t>> m_chunks;
};

class LocalSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_dir.path().c_str(), 0755);
        m_path = m_dir.file("mgmt.sock");
        m_server = std::make_unique<VELLocalSocketServer>(&m_recorder);
    }
    void TearDown() override
    {
        m_server.reset();
        m_recorder.dropSockets();
    }

    testsupport::TempDir m_dir;
    std::string m_path;
    Recorder m_recorder;
    std::unique_ptr<VELLocalSocketServer> m_server;
};

TEST_F(LocalSocketTest, ListenReplacesALeftoverFileRestrictsTheModeAndListensOnce)
{
    {
        // A socket file left behind by an earlier run.
        VELLocalSocketServer earlier(&m_recorder);
        ASSERT_TRUE(earlier.listen(m_path));
    }
    struct stat st {};
    ASSERT_EQ(0, ::lstat(m_path.c_str(), &st));

    ASSERT_TRUE(m_server->listen(m_path));
    ASSERT_EQ(0, ::lstat(m_path.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_FALSE(m_server->listen(m_path)) << "a listening server listens once";

    const int fd = connectTo(m_path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(waitUntil([&] { return m_recorder.kept() == 1; }, 5s));
    ::close(fd);
}

TEST_F(LocalSocketTest, AnotherUnprivilegedUserCannotConnect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as nobody";
    ASSERT_TRUE(m_server->listen(m_path));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        int error = 0;
        const int fd = connectTo(m_path, &error);
        ::_exit(fd >= 0 ? 0 : (error == EACCES ? 13 : 101));
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(13, WEXITSTATUS(status)) << "nobody must be refused with EACCES";
    EXPECT_EQ(0, m_recorder.offered());
}

TEST_F(LocalSocketTest, PathsMustFitTheSocketAddressWhole)
{
    const size_t limit = VELLocalSocketServer::maxPathLength();
    EXPECT_EQ(sizeof(sockaddr_un::sun_path) - 1, limit);
    const std::string folder = m_dir.path() + "/";
    struct Case {
        const char* name;
        std::string path;
        bool listens;
    };
    const Case cases[] = {
        {"longest that fits", folder + std::string(limit - folder.size(), 'a'), true},
        {"one byte too long", folder + std::string(limit + 1 - folder.size(), 'b'), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        VELLocalSocketServer server(&m_recorder);
        EXPECT_EQ(c.listens, server.listen(c.path)) << c.name;
        if (!c.listens && !c.path.empty()) {
            // Never shortened: no file under a cut name appears.
            struct stat st {};
            EXPECT_NE(0, ::lstat(c.path.substr(0, limit).c_str(), &st)) << c.name;
        }
    }
}

TEST_F(LocalSocketTest, ARejectedPeerSeesTheShutdownAndAcceptingGoesOn)
{
    ASSERT_TRUE(m_server->listen(m_path));
    m_recorder.accept = false;
    const int rejected = connectTo(m_path);
    ASSERT_GE(rejected, 0);
    char byte = 0;
    EXPECT_EQ(0, readWithin(rejected, &byte, 1, 5s)) << "the rejected peer sees the end of the stream";
    ::close(rejected);

    m_recorder.accept = true;
    const int kept = connectTo(m_path);
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.kept() == 1; }, 5s));
    ASSERT_EQ(2, ::write(kept, "hi", 2));
    EXPECT_TRUE(waitUntil([&] { return m_recorder.received() == "hi"; }, 5s));
    ::close(kept);
}

// Out of descriptors for a moment, accept fails (Linux takes the new
// connection's number before it waits, so it fails at once); a connection
// that comes meanwhile stays queued and is accepted once descriptors are
// free again, with the failure logged once.
TEST_F(LocalSocketTest, AcceptingGoesOnAfterTheProcessRanOutOfDescriptors)
{
    testsupport::LogRecorder log;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    {
        // One descriptor left: the listening socket's.
        FewDescriptors limit(1);
        ASSERT_TRUE(limit.ok());
        const bool listening = m_server->listen(m_path);
        const bool failed = listening && log.waitFor("no socket from accept", 10s);
        const bool connected = listening && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        limit.restore();
        ASSERT_TRUE(listening) << log.text();
        ASSERT_TRUE(failed) << log.text();
        ASSERT_TRUE(connected);
    }
    ASSERT_TRUE(waitUntil([&] { return m_recorder.kept() == 1; }, 10s)) << log.text();
    EXPECT_TRUE(m_server->isListening());
    EXPECT_EQ(1u, log.count("no socket from accept")) << log.text();
    EXPECT_TRUE(log.contains("accepting again")) << log.text();
    EXPECT_FALSE(log.contains("peer not identified")) << log.text();
    ASSERT_EQ(2, ::write(fd, "hi", 2));
    EXPECT_TRUE(waitUntil([&] { return m_recorder.received() == "hi"; }, 5s));
    ::close(fd);
}

// A failure accept cannot get over (here the listening socket shut down
// behind the server's back) ends listening where the owner sees it, and the
// same server listens again.
TEST_F(LocalSocketTest, AnAcceptFailureThatCannotPassEndsListeningAndListenWorksAgain)
{
    testsupport::LogRecorder log;
    ASSERT_TRUE(m_server->listen(m_path));
    const int listening = testsupport::listeningDescriptorOf(m_path);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(0, ::shutdown(listening, SHUT_RDWR));
    ASSERT_TRUE(waitUntil([&] { return !m_server->isListening(); }, 10s)) << log.text();
    EXPECT_TRUE(log.contains(OM::LogError, "no socket from accept, listening ends"));
    EXPECT_EQ(-1, testsupport::listeningDescriptorOf(m_path)) << "the dead socket is closed";

    ASSERT_TRUE(m_server->listen(m_path)) << log.text();
    EXPECT_TRUE(m_server->isListening());
    const int fd = connectTo(m_path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(waitUntil([&] { return m_recorder.kept() == 1; }, 10s));
    ::close(fd);
}

TEST_F(LocalSocketTest, PeerClosingIsReportedOnceAfterItsData)
{
    ASSERT_TRUE(m_server->listen(m_path));
    const int fd = connectTo(m_path);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.kept() == 1; }, 5s));
    ASSERT_EQ(3, ::write(fd, "end", 3));
    ::close(fd);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.disconnects() == 1; }, 5s));
    EXPECT_EQ("end", m_recorder.received());
    // The worker has ended: stopping now neither blocks nor reports again.
    m_recorder.socket(0)->stopReceiveWorkerThread();
    EXPECT_EQ(1, m_recorder.disconnects());
}

TEST_F(LocalSocketTest, StoppingReturnsWhileWorkersBlockInReadAndAccept)
{
    ASSERT_TRUE(m_server->listen(m_path));
    const int fd = connectTo(m_path);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.kept() == 1; }, 5s));

    // The receive worker is blocked in read: the stop returns after the join,
    // and the observer hears nothing, not even a disconnect.
    m_recorder.socket(0)->stopReceiveWorkerThread();
    EXPECT_EQ(-1, m_recorder.socket(0)->descriptor());
    char byte = 0;
    EXPECT_EQ(0, readWithin(fd, &byte, 1, 5s)) << "the peer sees the shutdown";
    EXPECT_EQ(0, m_recorder.disconnects());
    EXPECT_TRUE(m_recorder.chunks().empty());
    ::close(fd);

    // The accept worker is blocked in accept: the stop wakes it.
    m_server->stopAcceptWorkerThread();
    int error = 0;
    EXPECT_LT(connectTo(m_path, &error), 0);
    EXPECT_EQ(ECONNREFUSED, error);
}

TEST_F(LocalSocketTest, TenThousandBytesArriveInOrderInChunksOfAtMost4096)
{
    ASSERT_TRUE(m_server->listen(m_path));
    const int fd = connectTo(m_path);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.kept() == 1; }, 5s));
    std::string sent(10000, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('A' + (i * 7) % 26);
    ASSERT_EQ(static_cast<ssize_t>(sent.size()), ::write(fd, sent.data(), sent.size()));
    ASSERT_TRUE(waitUntil([&] { return m_recorder.received().size() == sent.size(); }, 5s));
    EXPECT_EQ(sent, m_recorder.received());
    const auto chunks = m_recorder.chunks();
    EXPECT_GE(chunks.size(), 3u);
    for (const auto& c : chunks) {
        EXPECT_GE(c.size(), 1u);
        EXPECT_LE(c.size(), 4096u);
    }
    ::close(fd);
}

TEST_F(LocalSocketTest, WritesReachThePeerAndFailOnceItHasGone)
{
    ASSERT_TRUE(m_server->listen(m_path));
    const int fd = connectTo(m_path);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.kept() == 1; }, 5s));
    const auto socket = m_recorder.socket(0);
    ASSERT_TRUE(socket->writeData({'o', 'k', '\n'}));
    char buffer[8] = {};
    EXPECT_EQ(3, readWithin(fd, buffer, sizeof(buffer), 5s));
    EXPECT_EQ("ok\n", std::string(buffer, 3));

    ::close(fd);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.disconnects() == 1; }, 5s));
    EXPECT_FALSE(socket->writeData({'x'}));
}

} // namespace
