// Name resolution and noise sources the test controls: each case runs in a
// child with private mount and network namespaces (loopback only, its own
// /etc/hosts or /proc).
#include "clib/crypto/omrandom_internal.h"
#include "clib/tests/PrivateNamespace.h"
#include "clib/tests/StreamsTestSupport.h"
#include "om/omaddrinfo.h"
#include "om/omerror.h"
#include "om/omfile.h"
#include "om/omhandle_tcp.h"
#include "om/omhandle_udp.h"
#include "om/omsocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using clibtest::LogCapture;
using clibtest::logged;
using clibtest::runInPrivateNamespaces;

// Each test hands a lambda to runInPrivateNamespaces, which runs it in a forked child with its own
// /etc/hosts and loopback. A gtest assertion failing in the child would not reach the parent, so
// the lambda returns an empty string on success or a description of what went wrong, and the
// parent expects "". The fixture skips the tests unless they run as root, since unshare and mount
// need it. Where the reason for a result matters, a LogCapture inside the child supplies the
// evidence.
class ClibNamespaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for namespaces";
    }
};

// A listening IPv4 socket on 127.0.0.1 with a kernel-chosen port.
int listenLoopback(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left zero in the address, so bind lets the kernel choose and getsockname reads
    // the choice back. The backlog lets a connect complete before accept is called, so a single
    // thread can play both ends.
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

TEST_F(ClibNamespaces, LocalhostEndsConnectedToIpv4WhenIpv6Refuses)
{
    const std::string failure = runInPrivateNamespaces("::1 localhost\n127.0.0.1 localhost\n", []() -> std::string {
        int port = 0;
        const int listener = listenLoopback(&port);
        if (listener < 0)
            return "no listener";
        // The resolver puts ::1 first, where nothing listens.
        om_addrinfo* lookup = om_addrinfo_create("localhost");
        struct sockaddr* address = nullptr;
        size_t length = 0;
        if (om_addrinfo_get_next(lookup, &address, &length) != 0 || address->sa_family != AF_INET6)
            return "the resolver did not give ::1 first";
        om_addrinfo_destroy(lookup);

        LogCapture log;
        om_handle* handle = om_handle_tcp_create();
        om_handle_set_write_timeout(handle, 10, 0);
        const int result = om_handle_connect(handle, "localhost", port);
        if (result != 0)
            return "connect gave " + std::to_string(result) + "\n" + log.all();
        // A successful connect alone does not show that ::1 was tried; the logged refusal does.
        if (!logged(log, OM_LOG_WARNING, "connection refused"))
            return "[::1] was not refused first\n" + log.all();
        struct sockaddr_in peer = {};
        socklen_t peerlength = sizeof peer;
        const int accepted = accept(listener, reinterpret_cast<struct sockaddr*>(&peer), &peerlength);
        int localport = 0;
        // The peer port seen by the listener must be the handle's own local port, which ties the
        // accepted connection to this handle. sin_port is in network order, hence ntohs.
        if (accepted < 0 || om_handle_get_local_port(handle, &localport) != 0 || localport != ntohs(peer.sin_port))
            return "the IPv4 listener did not get this handle's connection";
        if (om_handle_write(handle, "hi", 2) != 2)
            return "write failed";
        char text[2];
        if (read(accepted, text, 2) != 2 || std::memcmp(text, "hi", 2) != 0)
            return "the listener did not receive the bytes";
        om_handle_destroy(handle);
        close(accepted);
        close(listener);
        return "";
    });
    EXPECT_EQ(failure, "");
}

TEST_F(ClibNamespaces, NameWithOnlyIpv6AddressesCannotBeUsedForUdp)
{
    const std::string failure = runInPrivateNamespaces("::1 sixonly\n", []() -> std::string {
        LogCapture log;
        // Starting at -1 keeps a result that was never written from passing as
        // OM_ERROR_END_OF_FILE.
        int result = -1;
        om_socket* socket = om_socket_udp_connect("sixonly", 9, &result);
        // End of file here means the address list ran out: the single IPv6 entry was passed over
        // and no other was left.
        if (socket || result != OM_ERROR_END_OF_FILE)
            return "udp connect gave " + std::to_string(result) + "\n" + log.all();
        // On Linux, 28 is the size of sockaddr_in6 and 16 that of sockaddr_in, so the message
        // shows the address was refused for its size.
        if (!logged(log, OM_LOG_WARNING, "address length 28 exceeds the maximum 16 supported"))
            return "no record of the refused address\n" + log.all();
        if (om_handle_udp_connect("sixonly", 9) != nullptr ||
            !logged(log, OM_LOG_WARNING, "unable to connect, omerror 204 (end of file)"))
            return "the UDP handle connected\n" + log.all();
        return "";
    });
    EXPECT_EQ(failure, "");
}

TEST_F(ClibNamespaces, RandomWorksWithoutProc)
{
    const std::string failure = runInPrivateNamespaces("127.0.0.1 localhost\n", []() -> std::string {
        // An empty tmpfs covers /proc in the child's mount namespace only; the mounts were made
        // private beforehand, so the host keeps its own.
        if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return std::string("cannot hide /proc: ") + strerror(errno);
        for (const char* path : {"/proc/interrupts", "/proc/meminfo", "/proc/self/sched", "/proc/timer_list"})
            if (om_file_exists(path) != 0)
                return std::string(path) + " is still there";
        std::vector<unsigned char> outputs[2];
        for (std::vector<unsigned char>& output : outputs) {
            om_random* random = om_random_create();
            // 1500 bytes are more than the 1024-byte pool, so one request has to refresh the pool
            // midway, also without /proc.
            output.resize(1500);
            if (om_random_buffer(random, output.data(), output.size()) != 0 || random->seeded != 1)
                return "no output";
            om_random_destroy(random);
        }
        // Equal outputs would mean that, without /proc, two fresh contexts were seeded alike.
        if (outputs[0] == outputs[1])
            return "two contexts gave the same bytes";
        if (outputs[0] == std::vector<unsigned char>(1500, 0))
            return "the output is all zero";
        return "";
    });
    EXPECT_EQ(failure, "");
}

} // namespace
