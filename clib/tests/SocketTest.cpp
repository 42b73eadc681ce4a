// Sockets and the TCP and UDP stream handles against real peers on
// loopback: plain sockets of the test and a python3 UDP peer.
#include "clib/tests/StreamsTestSupport.h"
#include "om/omerror.h"
#include "om/omhandle_tcp.h"
#include "om/omhandle_udp.h"
#include "om/omsocket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clibtest::LogCapture;
using clibtest::logged;
using clibtest::NetSysOverride;

// A socket of the test bound to 127.0.0.1 (or another local address) with a
// kernel-chosen port, closed with the object.
class PlainSocket {
public:
    // The backlog matters only for SOCK_STREAM, since other types never reach listen(). A
    // constructor cannot return an error, so a failure is recorded against the running test and
    // the port stays 0.
    PlainSocket(int type, const char* address = "127.0.0.1", int backlog = 8)
    {
        m_fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        struct sockaddr_in bound = {};
        bound.sin_family = AF_INET;
        inet_pton(AF_INET, address, &bound.sin_addr);
        socklen_t length = sizeof bound;
        // The order matters: sin_port is still 0 at bind(), which lets the kernel pick a port, and
        // only getsockname() afterwards can tell which one. The chain stops at the first call that
        // fails, and a descriptor already opened is still closed by the destructor.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<struct sockaddr*>(&bound), sizeof bound) != 0 ||
            (type == SOCK_STREAM && listen(m_fd, backlog) != 0) ||
            getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&bound), &length) != 0) {
            ADD_FAILURE() << "cannot make the test's socket";
            return;
        }
        m_port = ntohs(bound.sin_port);
    }
    ~PlainSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;

    int fd() const { return m_fd; }
    int port() const { return m_port; }
    // The next connection, waiting at most 10 s; -1 when none came.
    int accept() const
    {
        // Waiting in poll() first keeps a missing connection from blocking the test for good. The
        // caller owns the returned descriptor and must close it.
        struct pollfd entry = {m_fd, POLLIN, 0};
        if (poll(&entry, 1, 10000) != 1)
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// False on a timeout (0) as well as on a poll() error (-1). An error or hangup on the descriptor
// also counts as readable, so the caller still checks what its read returns.
bool readable(int fd, int milliseconds)
{
    struct pollfd entry = {fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) == 1;
}

// A connected TCP socket object and the listener's side of it.
struct TcpPair {
    // Declared first, so it is already listening when the constructor body asks for its port.
    PlainSocket listener{SOCK_STREAM};
    om_socket* client = nullptr;
    int server = -1;

    TcpPair()
    {
        int result = -1;
        client = om_socket_tcp_connect_async("127.0.0.1", listener.port(), &result);
        // The connect may finish at once or still be under way; only the second case needs the
        // wait, whose outcome then replaces the first result.
        if (client && result == OM_ERROR_IN_PROGRESS)
            result = om_socket_connect_wait(client, 10, 0);
        EXPECT_EQ(result, 0);
        // One thread can play both sides because the kernel completes the handshake for a
        // listening socket before accept() is called.
        server = listener.accept();
        EXPECT_GE(server, 0);
    }
    ~TcpPair()
    {
        if (client)
            om_socket_destroy(client);
        if (server >= 0)
            close(server);
    }
};

// A TCP handle connected to a listener of the test, and the listener's side.
struct ConnectedTcpHandle {
    PlainSocket listener{SOCK_STREAM};
    om_handle* handle = om_handle_tcp_create();
    int server = -1;

    ConnectedTcpHandle()
    {
        // ASSERT macros cannot be used in a constructor, so a failure only leaves handle null or
        // server at -1. Each test checks both before going on.
        if (!handle)
            return;
        om_handle_set_write_timeout(handle, 10, 0);
        if (om_handle_connect(handle, "127.0.0.1", listener.port()) == 0)
            server = listener.accept();
    }
    ~ConnectedTcpHandle()
    {
        closeServer();
        if (handle)
            om_handle_destroy(handle);
    }
    void closeServer()
    {
        if (server >= 0)
            close(server);
        // Without the -1 the destructor would close the number again after a test closed it by
        // hand, and by then the number may belong to another descriptor.
        server = -1;
    }
};

TEST(ClibSocket, ConnectWaitRunsOutAndASecondWaitContinuesIt)
{
    // Backlog 0 holds one connection; with it taken the listener drops the
    // next SYN, so that connect stays under way until the queue has room.
    PlainSocket listener(SOCK_STREAM, "127.0.0.1", 0);
    // This plain blocking socket takes the single place in the queue and stays there until the
    // listener accepts it.
    const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listener.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(first, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);

    int result = -1;
    om_socket* client = om_socket_tcp_connect_async("127.0.0.1", listener.port(), &result);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(result, OM_ERROR_IN_PROGRESS);
    // Running out of time must not end the attempt: the client is kept and waited on again below,
    // without a new connect.
    EXPECT_EQ(om_socket_connect_wait(client, 0, 200000), OM_ERROR_TIMED_OUT);

    // Room in the queue: the client's next SYN gets through and the same
    // attempt completes.
    const int firstAccepted = listener.accept();
    ASSERT_GE(firstAccepted, 0);
    // The kernel resends a dropped SYN on its own timer, first after about a second and then at
    // intervals, so this wait has to be long enough for several tries.
    EXPECT_EQ(om_socket_connect_wait(client, 15, 0), 0);
    const int second = listener.accept();
    ASSERT_GE(second, 0);
    // Bytes arriving at the second accepted socket show that the completed connection really is
    // the client's.
    EXPECT_EQ(om_socket_write(client, "ok", 2), 2u);
    char text[2];
    ASSERT_TRUE(readable(second, 10000));
    ASSERT_EQ(read(second, text, 2), 2);
    EXPECT_EQ(std::string(text, 2), "ok");
    om_socket_destroy(client);
    close(first);
    close(firstAccepted);
    close(second);
}

TEST(ClibSocket, ReadWithZeroTimeoutTimesOutWithoutReceiving)
{
    TcpPair pair;
    ASSERT_EQ(write(pair.server, "hello", 5), 5);
    // Polling first makes sure the five bytes have reached the client, so the timeout below cannot
    // come from data still on its way.
    ASSERT_EQ(om_socket_poll_read(pair.client, 10, 0), 0);
    char buffer[16];
    EXPECT_EQ(om_socket_read_with_timeout(pair.client, buffer, sizeof buffer, 0, 0), 0u);
    EXPECT_EQ(om_socket_get_error(pair.client), OM_ERROR_TIMED_OUT);
    // The waiting bytes were left where they were.
    EXPECT_EQ(om_socket_read_with_timeout(pair.client, buffer, sizeof buffer, 10, 0), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // A read that succeeds also clears the timeout left by the call before it.
    EXPECT_EQ(om_socket_get_error(pair.client), 0);
    // Nothing more: one wait, then 201.
    EXPECT_EQ(om_socket_read_with_timeout(pair.client, buffer, sizeof buffer, 0, 50000), 0u);
    EXPECT_EQ(om_socket_get_error(pair.client), OM_ERROR_TIMED_OUT);
}

TEST(ClibSocket, WakeupIsNotEnabledOnAnySocket)
{
    LogCapture log;
    // The socket is neither bound nor connected, so the refusal does not depend on its state.
    om_socket* socket = om_socket_create(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(om_socket_wakeup(socket), OM_ERROR_UNSUPPORTED);
    EXPECT_TRUE(logged(log, OM_LOG_ERROR, "waking up this socket is not enabled"));
    om_socket_destroy(socket);
}

TEST(ClibTcpHandle, WriteToAResetPeerReportsTheErrorAndTheProcessLivesOn)
{
    // Passing no new action only queries the current one. If SIGPIPE were already ignored,
    // surviving the writes below would prove nothing.
    struct sigaction current;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    ASSERT_EQ(current.sa_handler, SIG_DFL) << "the test needs SIGPIPE's default action, which ends the process";

    ConnectedTcpHandle connection;
    om_handle* handle = connection.handle;
    const int server = connection.server;
    ASSERT_NE(handle, nullptr);
    ASSERT_GE(server, 0);
    // Close with a reset instead of a FIN.
    const struct linger reset = {1, 0};
    ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    // This sets the member to -1, but the local copy in server still holds the old number and must
    // not be used from here on.
    connection.closeServer();

    // The first failing write usually reports the reset itself; every later
    // one meets the closed connection (EPIPE), which would raise SIGPIPE.
    const std::string block(4096, 'x');
    std::vector<int> errors;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Early writes may succeed, because the kernel can take a block before the reset is noticed.
    // The loop therefore runs until three writes have failed, and the deadline keeps it from
    // running forever.
    while (errors.size() < 3 && std::chrono::steady_clock::now() < end) {
        // Any short count is a failure. The error is fetched straight away, before the next write
        // can change it.
        if (om_handle_write(handle, block.data(), block.size()) < block.size())
            errors.push_back(om_handle_get_error(handle));
    }
    ASSERT_EQ(errors.size(), 3u);
    for (int error : errors)
        EXPECT_TRUE(error == OM_ERROR_BROKEN_PIPE || error == OM_ERROR_CONNECTION_RESET) << error;
    // The first failure may be the reset or the closed connection, but by the third the reset has
    // been reported and only the broken pipe is left.
    EXPECT_EQ(errors.back(), OM_ERROR_BROKEN_PIPE);
}

TEST(ClibTcpHandle, EndOfStreamAndTimeoutAreQuiet)
{
    LogCapture log;
    ConnectedTcpHandle connection;
    om_handle* handle = connection.handle;
    const int server = connection.server;
    ASSERT_NE(handle, nullptr);
    ASSERT_GE(server, 0);
    char buffer[32];
    // Nothing has been sent yet, so this short timeout must run out; the longer one set further
    // down is only a safety net.
    om_handle_set_read_timeout(handle, 0, 100000);
    EXPECT_EQ(om_handle_read(handle, buffer, sizeof buffer), 0u);
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_TIMED_OUT);

    ASSERT_EQ(write(server, "line1\nline2", 11), 11);
    // A normal close sends the FIN behind the data, so all 11 bytes can still be read: 6 for
    // "line1\n" and 5 for "line2".
    connection.closeServer();
    om_handle_set_read_timeout(handle, 10, 0);
    EXPECT_EQ(om_handle_read_line(handle, buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "line1\n");
    EXPECT_EQ(om_handle_read_line(handle, buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "line2");
    // The second line has no newline, so the reader had to meet the end of the stream to know it
    // was complete. It returns the 5 bytes and reports the end in the same call.
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_END_OF_FILE);
    // The end of the stream is lasting: another read gives 0 bytes and the same error, not a
    // timeout.
    EXPECT_EQ(om_handle_read(handle, buffer, sizeof buffer), 0u);
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_END_OF_FILE);
    // Only debug notes (connecting, the socket's own wait), no failure record.
    for (const clibtest::LogRecord& record : log.records())
        EXPECT_GE(record.level, OM_LOG_DEBUG) << record.message;
}

TEST(ClibTcpHandle, UnconnectedHandlesRefuseAndConnectedOnesDoNotReconnect)
{
    PlainSocket listener(SOCK_STREAM);
    // Both kinds must behave alike here. For the UDP handle the TCP listener merely lends a port
    // number, since connecting a UDP socket sends nothing.
    for (om_handle* (*create)() : {om_handle_tcp_create, om_handle_udp_create}) {
        LogCapture log;
        om_handle* handle = create();
        ASSERT_NE(handle, nullptr);
        char buffer[4];
        EXPECT_EQ(om_handle_read(handle, buffer, sizeof buffer), 0u);
        EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(om_handle_write(handle, "x", 1), 0u);
        EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(logged(log, OM_LOG_WARNING, "this handle is not connected")) << log.all();

        ASSERT_EQ(om_handle_connect(handle, "127.0.0.1", listener.port()), 0);
        // The refusal holds even for the peer the handle is already connected to.
        EXPECT_EQ(om_handle_connect(handle, "127.0.0.1", listener.port()), OM_ERROR_BUSY);
        EXPECT_TRUE(logged(log, OM_LOG_WARNING, "this handle is already connected"));
        om_handle_destroy(handle);
    }
    // A TCP handle has no peer-name call.
    om_handle* tcp = om_handle_tcp_create();
    struct sockaddr_storage address;
    size_t length = sizeof address;
    EXPECT_EQ(om_handle_get_peer_name(tcp, reinterpret_cast<struct sockaddr*>(&address), &length),
              OM_ERROR_UNSUPPORTED);
    om_handle_destroy(tcp);
}

TEST(ClibTcpHandle, RefusedConnectLeavesNoSocketSoANewConnectMayStart)
{
    LogCapture log;
    int port = 0;
    {
        // The socket is bound and closed again within this block, which yields a port that was
        // just free and where nobody listens any more. The number is copied out before the object
        // goes.
        PlainSocket closed(SOCK_STREAM);
        port = closed.port();
    }
    om_handle* handle = om_handle_tcp_create();
    ASSERT_NE(handle, nullptr);
    om_handle_set_write_timeout(handle, 10, 0);
    const int refused = om_handle_connect(handle, "127.0.0.1", port);
    // Refused at once (the list ends) or while waiting.
    EXPECT_TRUE(refused == OM_ERROR_END_OF_FILE || refused == OM_ERROR_CONNECTION_REFUSED) << refused;
    EXPECT_TRUE(logged(log, OM_LOG_WARNING, "connection refused")) << log.all();
    // The error tells which path the connect took, and so whether the handle still holds a socket.
    // Which one occurs depends on the timing of the refusal, so both are accepted and each gets
    // its own follow-up.
    if (refused == OM_ERROR_END_OF_FILE) {
        PlainSocket listener(SOCK_STREAM);
        EXPECT_EQ(om_handle_connect(handle, "127.0.0.1", listener.port()), 0);
    } else {
        // A connect that failed while waiting keeps its socket.
        EXPECT_EQ(om_handle_connect(handle, "127.0.0.1", port), OM_ERROR_BUSY);
    }
    om_handle_destroy(handle);
}

// The python3 peer answers each datagram with the address it came from, or
// with an empty datagram when asked for one.
const char* const kUdpPeer = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print("port", s.getsockname()[1], flush=True)
while True:
    data, sender = s.recvfrom(2048)
    if data == b"empty":
        s.sendto(b"", sender)
    else:
        s.sendto(("%s %d " % sender).encode() + data, sender)
)";

// Each test gets its own peer process and port. The directory is declared before the peer and so
// is destroyed after it, because the child is given a file inside it.
class ClibUdpPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer.reset(new testsupport::Child({"/usr/bin/python3", "-c", kUdpPeer}, {}, dir.file("peer.out")));
        // The newline shows that the whole port line has arrived, so the number is not cut short.
        // The peer binds before it prints, so datagrams sent after SetUp find a receiver.
        ASSERT_TRUE(peer->waitForOutput("\n")) << peer->output();
        // Skips the five characters of "port ": from "port 40123\n" this leaves "40123\n", and
        // stoi stops at the newline.
        port = std::stoi(peer->output().substr(5));
    }

    testsupport::TempDir dir;
    std::unique_ptr<testsupport::Child> peer;
    int port = 0;
};

TEST_F(ClibUdpPeer, RoundTripNamesBothEnds)
{
    om_handle* handle = om_handle_udp_connect("127.0.0.1", port);
    ASSERT_NE(handle, nullptr);
    om_handle_set_read_timeout(handle, 10, 0);
    ASSERT_EQ(om_handle_write(handle, "ping", 4), 4u);
    char buffer[128];
    const size_t got = om_handle_read(handle, buffer, sizeof buffer);
    int localport = 0;
    ASSERT_EQ(om_handle_get_local_port(handle, &localport), 0);
    EXPECT_EQ(std::string(buffer, got), "127.0.0.1 " + std::to_string(localport) + " ping");

    // The peer name is the sender of that datagram: the python3 peer.
    struct sockaddr_storage address;
    size_t length = sizeof address;
    ASSERT_EQ(om_handle_get_peer_name(handle, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
    // The length goes in as the room available and comes back as the size of the address stored.
    ASSERT_EQ(length, sizeof(struct sockaddr_in));
    const auto* sender = reinterpret_cast<const struct sockaddr_in*>(&address);
    EXPECT_EQ(sender->sin_family, AF_INET);
    EXPECT_EQ(ntohs(sender->sin_port), port);
    EXPECT_EQ(ntohl(sender->sin_addr.s_addr), INADDR_LOOPBACK);

    // A buffer too small for the address: 34 and no length.
    length = 8;
    EXPECT_EQ(om_handle_get_peer_name(handle, reinterpret_cast<struct sockaddr*>(&address), &length),
              OM_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(length, 0u);
    om_handle_destroy(handle);
}

TEST_F(ClibUdpPeer, ZeroLengthDatagramReadsAsEndOfFile)
{
    LogCapture log;
    om_handle* handle = om_handle_udp_connect("127.0.0.1", port);
    ASSERT_NE(handle, nullptr);
    om_handle_set_read_timeout(handle, 10, 0);
    // The text "empty" asks the peer for a datagram without data. Getting the end-of-file error
    // and not a timeout shows that the datagram did arrive.
    ASSERT_EQ(om_handle_write(handle, "empty", 5), 5u);
    char buffer[16];
    EXPECT_EQ(om_handle_read(handle, buffer, sizeof buffer), 0u);
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_END_OF_FILE);
    EXPECT_FALSE(log.has("unable to read from udp socket, error 204 (end of file)")) << log.all();
    om_handle_destroy(handle);
}

// The call table holds a plain function pointer, which cannot carry a test's own state, so the
// count lives here and is reset before each part.
int gBroadcastCalls = 0;

// Forwards to the default table and not to the installed one, which would lead back to this
// function without end.
int countingSetsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    if (level == SOL_SOCKET && name == SO_BROADCAST)
        ++gBroadcastCalls;
    return om_netsys_default()->setsockopt(fd, level, name, value, length);
}

TEST(ClibUdpHandle, BroadcastIsSwitchedOnForTheLimitedAddressOrOnRefusal)
{
    NetSysOverride calls;
    // The replacement is entered before the table is installed, so it is in place for every socket
    // the test opens.
    calls.table().setsockopt = countingSetsockopt;
    calls.install();
    LogCapture log;

    // Connecting sends nothing; only the limited broadcast address asks for
    // broadcast at once.
    gBroadcastCalls = 0;
    om_handle* limited = om_handle_udp_connect("255.255.255.255", 9);
    ASSERT_NE(limited, nullptr);
    EXPECT_EQ(gBroadcastCalls, 1);
    om_handle_destroy(limited);

    // The loopback network's own broadcast address: the first send is
    // refused, switches broadcast on and goes out on the retry.
    PlainSocket receiver(SOCK_DGRAM, "0.0.0.0");
    gBroadcastCalls = 0;
    om_handle* handle = om_handle_udp_connect("127.255.255.255", receiver.port());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(gBroadcastCalls, 0);
    // The refusal and the retry stay hidden from the caller, who sees an ordinary full write; only
    // the counter and the log show them.
    EXPECT_EQ(om_handle_write(handle, "all", 3), 3u);
    EXPECT_EQ(gBroadcastCalls, 1);
    EXPECT_TRUE(logged(log, OM_LOG_WARNING, "sendto() returned EACCES")) << log.all();
    ASSERT_TRUE(readable(receiver.fd(), 10000));
    char buffer[8];
    EXPECT_EQ(recv(receiver.fd(), buffer, sizeof buffer, 0), 3);
    om_handle_destroy(handle);
}

} // namespace
