// The system-error maps of the socket layer, row by row: each system call is
// made to fail with the row's value through the call table, and the code and
// the log records are checked.
#include "clib/tests/StreamsTestSupport.h"
#include "om/omaddrinfo.h"
#include "om/omerror.h"
#include "om/omsocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <string>
#include <vector>

namespace {

using clibtest::LogCapture;
using clibtest::logged;
using clibtest::NetSysOverride;

// What the replaced calls do; reset for every test.
struct Fake {
    // Handed out in this order. A colon in the text makes an IPv6 entry, anything else an IPv4
    // one.
    std::vector<std::string> addresses; // what the resolver returns
    int resolverCode = 0;
    // Put into errno only when resolverCode is not 0.
    int resolverErrno = 0;
    std::vector<int> connectErrnos;     // per call; 0 connects
    // Index of the next entry of connectErrnos, so a test that sets a new list in mid-run also
    // sets this back to 0.
    size_t connectCalls = 0;
    // Every address tried, in order, including those whose attempt failed.
    std::vector<std::string> connectedTo;
    int pollResult = 1;
    int pollErrno = 0;
    // Stays set until a test changes it, so each wait for a pending connection sees the same
    // result.
    int pendingErrno = 0;               // SO_ERROR
    // 0 delivers a single byte from an IPv6 sender.
    int receiveErrno = 0;
    int receiveCalls = 0;
    std::vector<int> sendErrnos;        // per call; 0 sends everything
    size_t sendCalls = 0;
    std::vector<int> sendFlags;
    int broadcastCalls = 0;
};

// The replacements are free functions with the signatures of the system calls, which leave no room
// for a test object, so what they share with the tests lives here.
Fake gFake;

int fakeGetaddrinfo(const char*, const char*, const struct addrinfo* hints, struct addrinfo** result)
{
    // A failing lookup returns before the result pointer is touched, so there is no list to free.
    if (gFake.resolverCode != 0) {
        errno = gFake.resolverErrno;
        return gFake.resolverCode;
    }
    struct addrinfo* head = nullptr;
    // tail points at the pointer to fill next: first head, then the ai_next of the entry just
    // added. This keeps the order of the addresses, and with no addresses the result is null.
    struct addrinfo** tail = &head;
    for (const std::string& text : gFake.addresses) {
        // calloc() leaves ai_next null, which ends the list at the last entry.
        auto* entry = static_cast<struct addrinfo*>(calloc(1, sizeof(struct addrinfo)));
        // The larger IPv6 structure is allocated for both families, so an IPv4 address fits in the
        // same block; ai_addrlen below gives the size that is really in use.
        auto* address = static_cast<struct sockaddr_in6*>(calloc(1, sizeof(struct sockaddr_in6)));
        if (text.find(':') != std::string::npos) {
            address->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text.c_str(), &address->sin6_addr);
            entry->ai_addrlen = sizeof(struct sockaddr_in6);
        } else {
            auto* v4 = reinterpret_cast<struct sockaddr_in*>(address);
            v4->sin_family = AF_INET;
            inet_pton(AF_INET, text.c_str(), &v4->sin_addr);
            entry->ai_addrlen = sizeof(struct sockaddr_in);
        }
        // Valid for IPv4 as well, because the family field has the same place in both structures.
        entry->ai_family = address->sin6_family;
        entry->ai_socktype = hints->ai_socktype;
        entry->ai_protocol = hints->ai_protocol;
        entry->ai_addr = reinterpret_cast<struct sockaddr*>(address);
        *tail = entry;
        tail = &entry->ai_next;
    }
    *result = head;
    return 0;
}

void fakeFreeaddrinfo(struct addrinfo* list)
{
    // Undoes the two allocations that fakeGetaddrinfo() makes per entry, so the two must be
    // installed together. The next pointer is read before its entry is freed.
    while (list) {
        struct addrinfo* next = list->ai_next;
        free(list->ai_addr);
        free(list);
        list = next;
    }
}

int fakeConnect(int, const struct sockaddr* address, socklen_t)
{
    // INET6_ADDRSTRLEN has room for the longer of the two text forms, so one buffer serves both
    // families.
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    gFake.connectedTo.push_back(text);
    // Calls past the end of the list connect. With {EPERM, 0} the first call fails, and the second
    // and later ones succeed.
    const int error = gFake.connectCalls < gFake.connectErrnos.size() ? gFake.connectErrnos[gFake.connectCalls] : 0;
    ++gFake.connectCalls;
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

int fakePoll(struct pollfd* fds, nfds_t count, int)
{
    // The first descriptor is ready for whatever it was asked about and the others for nothing.
    // This is filled in even when pollResult is 0 or -1, so the result alone has to decide what
    // the caller reports.
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = i == 0 ? (fds[i].events & (POLLIN | POLLOUT)) : 0;
    errno = gFake.pollErrno;
    return gFake.pollResult;
}

int fakeGetsockopt(int, int level, int name, void* value, socklen_t* length)
{
    // Only the question for the pending error of a socket, with room for an int, is answered.
    // Other queries fail, so they cannot pass for a connection result.
    if (level != SOL_SOCKET || name != SO_ERROR || *length != sizeof(int))
        return -1;
    std::memcpy(value, &gFake.pendingErrno, sizeof(int));
    return 0;
}

ssize_t fakeRecvfrom(int, void* buffer, size_t, int, struct sockaddr* address, socklen_t* length)
{
    // Counted before the outcome is chosen, so failed receives count too and a test can see a
    // retry.
    ++gFake.receiveCalls;
    if (gFake.receiveErrno != 0) {
        errno = gFake.receiveErrno;
        return -1;
    }
    // An IPv6 sender: the system fills what fits and reports the full length.
    struct sockaddr_in6 sender = {};
    sender.sin6_family = AF_INET6;
    sender.sin6_port = htons(5353);
    // The length is the room on entry and the sender's size on return. With room for 16 bytes, 16
    // are copied while 28 is reported; family and port lie in the first 4 bytes and survive the
    // cut.
    std::memcpy(address, &sender, std::min<size_t>(*length, sizeof sender));
    *length = sizeof sender;
    std::memcpy(buffer, "x", 1);
    return 1;
}

// Shared by send() and sendto(), so both draw on one list of errors and one call counter. The
// flags are recorded before the outcome is chosen, which lets a test check failing sends as well.
ssize_t fakeSendResult(size_t length, int flags)
{
    gFake.sendFlags.push_back(flags);
    const int error = gFake.sendCalls < gFake.sendErrnos.size() ? gFake.sendErrnos[gFake.sendCalls] : 0;
    ++gFake.sendCalls;
    if (error == 0)
        return static_cast<ssize_t>(length);
    errno = error;
    return -1;
}

ssize_t fakeSend(int, const void*, size_t length, int flags)
{
    return fakeSendResult(length, flags);
}

ssize_t fakeSendto(int, const void*, size_t length, int flags, const struct sockaddr*, socklen_t)
{
    return fakeSendResult(length, flags);
}

int fakeSetsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    // Counts requests for the broadcast option and then hands every option to the default table's
    // call, so options are still really set on the socket.
    if (level == SOL_SOCKET && name == SO_BROADCAST)
        ++gFake.broadcastCalls;
    return om_netsys_default()->setsockopt(fd, level, name, value, length);
}

std::string withValue(const char* format, int value)
{
    // A format without a conversion is fine: snprintf() ignores the extra argument. "connect()
    // returned error %d" with EINTR becomes "connect() returned error 4".
    char text[256];
    snprintf(text, sizeof text, format, value);
    return text;
}

class ClibErrorMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state is global, so without this reset the errors and counters of one test would
        // carry over into the next.
        gFake = Fake();
        om_netsys& t = calls.table();
        t.getaddrinfo = fakeGetaddrinfo;
        t.freeaddrinfo = fakeFreeaddrinfo;
        t.connect = fakeConnect;
        t.poll = fakePoll;
        t.getsockopt = fakeGetsockopt;
        t.recvfrom = fakeRecvfrom;
        t.send = fakeSend;
        t.sendto = fakeSendto;
        t.setsockopt = fakeSetsockopt;
        // Installed once all replacements are in the table, so no call can meet a half-filled one.
        calls.install();
    }

    NetSysOverride calls;
    LogCapture log;
};

// One system error with the library's code for it, and the level and text of its log record.
// withValue() puts sysvalue into the text where it has a %d.
struct Row {
    int sysvalue;
    int code;
    int level;
    const char* message;
    const char* detail = nullptr;
};

TEST_F(ClibErrorMap, Connect)
{
    // Each row runs twice, once failing inside connect() and once through SO_ERROR after a
    // connection in progress. Both ways must give the same record, but only the second hands the
    // row's code to the caller.
    const Row rows[] = {
        {EPERM, 1, 7, "connect() returned EPERM"},
        {EINTR, 4, 13, "connect() returned error %d"},
        {EBADF, 208, 6, "INTERNAL ERROR: connect() returned EBADF"},
        {EACCES, 13, 7, "connect() returned EACCES"},
        {EFAULT, 208, 6, "INTERNAL ERROR: connect() returned EFAULT"},
        {EAGAIN, 202, 7, "connect() returned error %d"},
        {EALREADY, 202, 7, "connect() returned error %d"},
        {EAFNOSUPPORT, 202, 7, "connect() returned error %d"},
        {EADDRINUSE, 202, 7, "connect() returned error %d"},
        {ENOTSOCK, 208, 6, "INTERNAL ERROR: connect() returned ENOTSOCK"},
        {ENETUNREACH, 101, 7, "connect() returned network unreachable"},
        {EISCONN, 208, 6, "INTERNAL ERROR: connect() returned EISCONN"},
        {ETIMEDOUT, 110, 7, "connect() returned timeout"},
        {ECONNREFUSED, 111, 7, "connection refused"},
        {EHOSTUNREACH, 202, 6, "connect() returned an unhandled error %d"},
    };
    // A single address makes a failed attempt use up the list, and an IPv4 one keeps the EPERM row
    // away from the special handling of IPv6.
    gFake.addresses = {"192.0.2.1"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sysvalue);
        const std::string record = withValue(row.message, row.sysvalue);
        // Failing at once: the row's record; the one address tried, the list
        // ends.
        log.clear();
        // The counter goes back to 0 along with each new list; otherwise the call would lie past
        // its end and connect.
        gFake.connectCalls = 0;
        gFake.connectErrnos = {row.sysvalue};
        int result = -1;
        om_socket* socket = om_socket_tcp_connect_async("host", 80, &result);
        EXPECT_EQ(socket, nullptr);
        // The same for every row: the error of an attempt that fails at once appears only in the
        // log, not in the result.
        EXPECT_EQ(result, OM_ERROR_END_OF_FILE);
        EXPECT_TRUE(logged(log, row.level, record)) << log.all();

        // Failing while waiting: the row's code is what the wait reports
        // (1 is never kept, so the end of the list shows instead).
        log.clear();
        gFake.connectCalls = 0;
        // EINPROGRESS leaves the attempt open and a socket is returned. The wait then finds it
        // ready through fakePoll() and reads the row's error as SO_ERROR: ECONNREFUSED, for
        // example, comes back as 111.
        gFake.connectErrnos = {EINPROGRESS};
        gFake.pendingErrno = row.sysvalue;
        socket = om_socket_tcp_connect_async("host", 80, &result);
        ASSERT_NE(socket, nullptr);
        EXPECT_EQ(result, OM_ERROR_IN_PROGRESS);
        EXPECT_TRUE(logged(log, 13, "connection in progress")) << log.all();
        EXPECT_EQ(om_socket_connect_wait(socket, 5, 0), row.code == 1 ? OM_ERROR_END_OF_FILE : row.code);
        EXPECT_TRUE(logged(log, row.level, record)) << log.all();
        om_socket_destroy(socket);
    }
}

TEST_F(ClibErrorMap, ConnectKeepsTheFirstRealFailureAcrossAddresses)
{
    gFake.addresses = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
    // The first address starts in progress and the wait reads ECONNREFUSED for it. The second
    // fails at once with ENETUNREACH, the third starts in progress and is refused again, and then
    // the list ends. The refusal of the first address is what the caller gets.
    gFake.connectErrnos = {EINPROGRESS, ENETUNREACH, EINPROGRESS};
    gFake.pendingErrno = ECONNREFUSED;
    int result = -1;
    om_socket* socket = om_socket_tcp_connect_async("host", 80, &result);
    ASSERT_NE(socket, nullptr);
    ASSERT_EQ(result, OM_ERROR_IN_PROGRESS);
    // The first refusal, not the unreachable network nor the list's end.
    EXPECT_EQ(om_socket_connect_wait(socket, 5, 0), OM_ERROR_CONNECTION_REFUSED);
    // The refusal is remembered but does not stop the search: the remaining addresses are still
    // tried, in order.
    EXPECT_EQ(gFake.connectedTo, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
    // The attempt is over.
    EXPECT_EQ(om_socket_connect_wait(socket, 5, 0), OM_ERROR_BAD_HANDLE);
    EXPECT_TRUE(logged(log, 6, "invalid call, no connect context present"));
    om_socket_destroy(socket);
}

TEST_F(ClibErrorMap, NotPermittedToIpv6SkipsTheOtherIpv6Addresses)
{
    gFake.addresses = {"2001:db8::1", "2001:db8::2", "192.0.2.1"};
    gFake.connectErrnos = {EPERM, 0};
    int result = -1;
    om_socket* socket = om_socket_tcp_connect_async("host", 80, &result);
    ASSERT_NE(socket, nullptr);
    // The connection was made at once, so the result is 0 rather than OM_ERROR_IN_PROGRESS.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gFake.connectedTo, (std::vector<std::string>{"2001:db8::1", "192.0.2.1"}));
    EXPECT_TRUE(logged(log, 9, "connect() was not permitted to an IPv6 address, skip trying any other IPv6 addresses"))
        << log.all();
    om_socket_destroy(socket);
}

TEST_F(ClibErrorMap, Receive)
{
    const Row rows[] = {
        {EINTR, 4, 13, "recv() returned EINTR"},
        {EBADF, 208, 6, "INTERNAL ERROR: recv() returned EBADF"},
        {ENOMEM, 12, 7, "recv() returned not enough memory"},
        {EFAULT, 208, 6, "INTERNAL ERROR: recv() returned EFAULT"},
        {EINVAL, 208, 6, "INTERNAL ERROR: recv() returned EINVAL"},
        {EAGAIN, 11, 13, "recv() returned EWOULDBLOCK"},
        {ENOTSOCK, 208, 6, "INTERNAL ERROR: recv() returned ENOTSOCK"},
        {ECONNRESET, 104, 7, "recv() returned ECONNRESET"},
        {ENOTCONN, 208, 6, "INTERNAL ERROR: recv() returned ENOTCONN"},
        {ECONNREFUSED, 208, 7, "INTERNAL ERROR: recv() returned connection refused"},
        {EIO, 202, 6, "recv() returned an unhandled error %d"},
    };
    // One socket serves all rows, so each failure must also replace the error code left by the row
    // before.
    om_socket* socket = om_socket_create(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(socket, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sysvalue);
        log.clear();
        gFake.receiveCalls = 0;
        gFake.receiveErrno = row.sysvalue;
        char buffer[16];
        // fakePoll() reports the socket as readable without waiting, so the timeout never runs,
        // not even in the would-block row.
        EXPECT_EQ(om_socket_read_with_timeout(socket, buffer, sizeof buffer, 5, 0), 0u);
        EXPECT_EQ(om_socket_get_error(socket), row.code);
        // Would-block waits once first; every other failure is tried once
        // more; either way two receives, the second one logged as failed.
        EXPECT_EQ(gFake.receiveCalls, 2);
        EXPECT_TRUE(logged(log, row.level, withValue(row.message, row.sysvalue))) << log.all();
        EXPECT_TRUE(logged(log, 7, "om_socket_recvfrom() returned error " + std::to_string(row.code) + " (" +
                                   om_error_string(row.code) + ")"))
            << log.all();
    }
    om_socket_destroy(socket);
}

TEST_F(ClibErrorMap, SenderLongerThanTheSlotIsNotHandedOutWhole)
{
    // An AF_INET socket keeps the sender in a slot sized for an IPv4 address, while fakeRecvfrom()
    // answers with a longer IPv6 one.
    om_socket* socket = om_socket_create(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(socket, nullptr);
    char buffer[4];
    // The read comes first, because receiving the datagram is what fills in the peer asked for
    // below.
    ASSERT_EQ(om_socket_read_with_timeout(socket, buffer, sizeof buffer, 5, 0), 1u);
    struct sockaddr_storage address;
    // On entry the room in address, on return the length of the name handed out.
    size_t length = sizeof address;
    ASSERT_EQ(om_socket_get_peer_name(socket, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
    // Only the 16 bytes the slot holds, never the 28 the system reported.
    EXPECT_EQ(length, 16u);
    om_socket_destroy(socket);
}

TEST_F(ClibErrorMap, SendAndSendto)
{
    // The lists are compared whole and in order, so a missing or additional level 7 record fails
    // the row. EAGAIN expects none at all. The datagram list for EACCES names sendto() twice,
    // because that refusal is retried once.
    struct SendRow {
        int sysvalue;
        int code;
        std::vector<std::string> records; // level 7 each
        std::vector<std::string> datagramRecords;
    } rows[] = {
        {EACCES, 13, {"unable to write to socket, error 13", "send() returned EACCES"},
         {"sendto() returned EACCES", "unable to write to socket, error 13", "sendto() returned EACCES"}},
        {EPIPE, 32, {"unable to write to socket, error 32"}, {"unable to write to socket, error 32"}},
        {EAGAIN, 11, {}, {}},
        {ECONNRESET, 104, {"unable to write to socket, error 104 (ECONNRESET)", "unable to write to socket, error 104"},
         {"unable to write to socket, error 104 (ECONNRESET)", "unable to write to socket, error 104"}},
        {EMSGSIZE, 202, {"an unmapped error value 90", "unable to write to socket, error 90"},
         {"an unmapped error value 90", "unable to write to socket, error 90"}},
    };
    om_socket* stream = om_socket_create(AF_INET, SOCK_STREAM, 0);
    om_socket* datagram = om_socket_create(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(datagram, nullptr);
    for (const SendRow& row : rows) {
        SCOPED_TRACE(row.sysvalue);
        for (om_socket* socket : {stream, datagram}) {
            const bool isStream = socket == stream;
            log.clear();
            gFake.sendCalls = 0;
            gFake.sendFlags.clear();
            // Two entries, because a datagram refused with EACCES is sent again. With only one,
            // the retry would lie past the end of the list and succeed.
            gFake.sendErrnos = {row.sysvalue, row.sysvalue};
            EXPECT_EQ(om_socket_write(socket, "data", 4), 0u);
            EXPECT_EQ(om_socket_get_error(socket), row.code);
            std::vector<std::string> messages;
            // Only level 7 is compared as a list; the level 10 records about the retry are looked
            // for on their own below.
            for (const clibtest::LogRecord& r : log.records())
                if (r.level == 7)
                    messages.push_back(r.message);
            EXPECT_EQ(messages, isStream ? row.records : row.datagramRecords) << log.all();
            // Only a datagram is retried with broadcast enabled; a stream reports EACCES after its
            // first attempt.
            if (!isStream && row.sysvalue == EACCES) {
                EXPECT_TRUE(logged(log, 10, "trying to enable sending to broadcast address")) << log.all();
                EXPECT_TRUE(logged(log, 10, "retrying sendto()")) << log.all();
            }
            // Never SIGPIPE: every send asks for the error instead.
            for (int flags : gFake.sendFlags)
                EXPECT_NE(flags & MSG_NOSIGNAL, 0);
        }
    }
    // A refused datagram switches broadcast on and goes out on the retry.
    gFake.sendCalls = 0;
    // The first send is refused and the second takes all 4 bytes, so the caller sees a plain
    // success.
    gFake.sendErrnos = {EACCES, 0};
    // The EACCES row has already raised this counter on the same socket. Starting again from 0
    // shows that a new refusal asks for the option once more, and just once.
    gFake.broadcastCalls = 0;
    EXPECT_EQ(om_socket_write(datagram, "data", 4), 4u);
    // Success also clears the code that the last failing row left on the socket.
    EXPECT_EQ(om_socket_get_error(datagram), 0);
    EXPECT_EQ(gFake.broadcastCalls, 1);
    om_socket_destroy(stream);
    om_socket_destroy(datagram);
}

TEST_F(ClibErrorMap, Poll)
{
    // sysvalue matters only when result is -1. A result of 0 means that the time ran out, which
    // gives 201, and 1 means ready, which gives 0.
    struct PollRow {
        int result;
        int sysvalue;
        int code;
        const char* record; // level 6, or nullptr
    } rows[] = {
        {1, 0, 0, nullptr},
        {0, 0, 201, nullptr},
        {-1, EINTR, 4, nullptr},
        {-1, ENOMEM, 12, nullptr},
        {-1, EFAULT, 208, nullptr},
        {-1, EINVAL, 208, nullptr},
        {-1, EBADF, 202, "poll() returned an unhandled error 9"},
    };
    om_socket* socket = om_socket_create(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(socket, nullptr);
    for (const PollRow& row : rows) {
        SCOPED_TRACE(row.sysvalue);
        log.clear();
        gFake.pollResult = row.result;
        gFake.pollErrno = row.sysvalue;
        // The code is both returned and kept on the socket. Writing and reading go through the
        // same map, so both directions must agree in every row.
        EXPECT_EQ(om_socket_poll_write(socket, 1, 0), row.code);
        EXPECT_EQ(om_socket_get_error(socket), row.code);
        EXPECT_EQ(om_socket_poll_read(socket, 1, 0), row.code);
        if (row.record) {
            EXPECT_TRUE(logged(log, 6, row.record)) << log.all();
        } else {
            // Covers both polls above: neither the timeout nor the mapped failures may leave a
            // record, only the unhandled value does.
            EXPECT_TRUE(log.records().empty()) << log.all();
        }
    }
    om_socket_destroy(socket);
}

TEST_F(ClibErrorMap, Resolver)
{
    // Different resolver errors can share a code, as EAI_FAMILY, EAI_SERVICE and EAI_SOCKTYPE do
    // with 205, so the text in the log is what tells them apart.
    struct ResolverRow {
        int sysvalue;
        int code;
        const char* text;
        const char* before; // level 6 record before the common one, or nullptr
    } rows[] = {
        {EAI_ADDRFAMILY, 217, "EAI_ADDRFAMILY; no network addresses in requested family", nullptr},
        {EAI_AGAIN, 218, "EAI_AGAIN; temporary failure in name resolution", nullptr},
        {EAI_BADFLAGS, 22, "EAI_BADFLAGS; invalid value for ai_flags provided", nullptr},
        {EAI_FAIL, 219, "EAI_FAIL; permanent failure in name resolution", nullptr},
        {EAI_FAMILY, 205, "EAI_FAMILY; unsupported ai_family", nullptr},
        {EAI_MEMORY, 12, "EAI_MEMORY; not enough memory", nullptr},
        {EAI_NODATA, 207, "EAI_NODATA; no network addresses defined", nullptr},
        {EAI_NONAME, 210, "EAI_NONAME; name does not resolve", nullptr},
        {EAI_SERVICE, 205, "EAI_SERVICE; service is not supported for ai_socktype", nullptr},
        {EAI_SOCKTYPE, 205, "EAI_SOCKTYPE; specified ai_socktype is not supported", nullptr},
        {EAI_SYSTEM, 202, "EAI_SYSTEM; other system error occurred", "system error occurred in getaddrinfo(), errno 24"},
        {-4242, 202, "unknown error", "unsupported error code -4242 from getaddrinfo() call"},
    };
    for (const ResolverRow& row : rows) {
        SCOPED_TRACE(row.text);
        log.clear();
        gFake.resolverCode = row.sysvalue;
        // Set for every row, but only the EAI_SYSTEM row expects it in a record, as errno 24: that
        // is the one resolver code that refers to errno.
        gFake.resolverErrno = EMFILE;
        // Creating the lookup succeeds even though the resolver is set to fail; the error comes
        // out of om_addrinfo_get_next().
        om_addrinfo* lookup = om_addrinfo_create("host");
        ASSERT_NE(lookup, nullptr);
        struct sockaddr unused;
        // Address and length start with values that are not empty, so the checks for null and 0
        // prove that the failing call cleared them.
        struct sockaddr* address = &unused;
        size_t length = 99;
        EXPECT_EQ(om_addrinfo_get_next(lookup, &address, &length), row.code);
        EXPECT_EQ(address, nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_TRUE(logged(log, 7, "getaddrinfo() returned error " + std::to_string(row.sysvalue) + " (" + row.text + ")"))
            << log.all();
        if (row.before) {
            EXPECT_TRUE(logged(log, 6, row.before)) << log.all();
        }
        om_addrinfo_destroy(lookup);
    }
}

} // namespace
