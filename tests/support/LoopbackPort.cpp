/*
 * Each function here makes a fresh IPv4 TCP socket and gets its address from one shared helper.
 * The port finder and the refusing object both bind and then read back the port the kernel gave;
 * the first closes its socket at once, the second keeps it until destruction.
 */
#include "tests/support/LoopbackPort.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks bind for any free port. The cast wraps, so 65536 would become 0 too.
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

} // namespace

int unusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    // The address still holds port 0 after bind; getsockname fills in the real one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool acceptsOnLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopback(port);
    // Succeeds once the kernel queues the connection, even before the peer calls accept().
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

RefusingLoopbackPort::RefusingLoopbackPort(int port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    const int on = 1;
    sockaddr_in address = loopback(port);
    socklen_t length = sizeof address;
    // Reuse must be set before bind to count for it. If a step fails, port() stays 0.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
        && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

RefusingLoopbackPort::~RefusingLoopbackPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace testsupport
