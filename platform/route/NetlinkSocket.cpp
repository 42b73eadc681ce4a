/*
 * Talks rtnetlink over one raw socket, either for requests and their replies or for listening to
 * multicast changes. A request is built in one buffer of header, payload and attributes, sent, and
 * its replies matched by sequence number until an end marker, an error reply or, outside a dump,
 * the first message. A subscription adds an eventfd polled together with the socket, so another
 * thread can end the wait. Opening first closes what was open, and both descriptors are -1 while
 * closed.
 */
#include "platform/route/NetlinkSocket.h"

#include "common/Log.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

NetlinkSocket::~NetlinkSocket()
{
    close();
}

bool NetlinkSocket::open(uint32_t groups, int receiveBuffer)
{
    close();
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0)
        return false;
    if (receiveBuffer > 0) {
        // The forced form ignores rmem_max; plain SO_RCVBUF is the fallback
        // for a process without CAP_NET_ADMIN.
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // close() may overwrite errno, and the caller reads it for the reason bind failed.
        int saved = errno;
        close();
        errno = saved;
        return false;
    }
    return true;
}

bool NetlinkSocket::openSubscription(uint32_t groups, int receiveBuffer)
{
    if (!open(groups, receiveBuffer))
        return false;
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        int saved = errno;
        close();
        errno = saved;
        return false;
    }
    return true;
}

void NetlinkSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_fd = -1;
    m_wakeFd = -1;
}

bool NetlinkSocket::waitReadable(int timeoutMs)
{
    pollfd waitFor[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    // Without a wake handle only the first entry is polled.
    const int ready = poll(waitFor, m_wakeFd >= 0 ? 2 : 1, timeoutMs);
    // A wake alone gives false, just as a timeout does. The eventfd is never read, so after one
    // wake() each later wait returns at once too, until the socket is closed and opened again.
    return ready > 0 && (waitFor[0].revents & (POLLIN | POLLERR));
}

void NetlinkSocket::wake()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && write(m_wakeFd, &one, sizeof one) < 0)
        OMLOG(OM::LogWarning) << "Could not wake the netlink listener, errno:" << errno;
}

int NetlinkSocket::request(uint16_t type, uint16_t flags, const void* payload, size_t payloadLength,
                           const std::function<void(const nlmsghdr&)>& onMessage,
                           std::chrono::milliseconds timeout,
                           const std::vector<std::pair<uint16_t, std::string>>& attributes,
                           bool* kernelAnswer)
{
    if (kernelAnswer)
        *kernelAnswer = false;
    if (m_fd < 0)
        return EBADF;
    // NLMSG_SPACE pads the payload, so the first attribute starts aligned. A 12-byte rtmsg takes
    // 16 + 12 = 28 bytes; a 4-byte address attribute adds 8, making nlmsg_len 36.
    std::vector<char> buffer(NLMSG_SPACE(payloadLength), 0);
    std::memcpy(NLMSG_DATA(buffer.data()), payload, payloadLength);
    for (const auto& attribute : attributes) {
        size_t offset = buffer.size();
        buffer.resize(offset + RTA_SPACE(attribute.second.size()), 0);
        // Taken only after the resize, which may move the buffer; the header pointer below waits
        // for the last attribute for the same reason.
        auto* rta = reinterpret_cast<rtattr*>(buffer.data() + offset);
        rta->rta_type = attribute.first;
        // The length leaves out the padding that RTA_SPACE reserved.
        rta->rta_len = RTA_LENGTH(attribute.second.size());
        std::memcpy(RTA_DATA(rta), attribute.second.data(), attribute.second.size());
    }
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    header->nlmsg_len = static_cast<uint32_t>(buffer.size());
    header->nlmsg_type = type;
    header->nlmsg_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST);
    header->nlmsg_seq = ++m_sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return errno ? errno : EIO;

    // NLM_F_DUMP is two bits, so both must be set; one alone does not make a dump.
    const bool dump = (flags & NLM_F_DUMP) == NLM_F_DUMP;
    // One deadline covers all receives, so interrupted calls and stale replies cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<char> reply(64 * 1024);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        pollfd waitFor{m_fd, POLLIN, 0};
        int ready = poll(&waitFor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready == 0 ? ETIMEDOUT : errno;
        ssize_t length = recv(m_fd, reply.data(), reply.size(), 0);
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno;
        }
        // One datagram may hold several messages, and a dump may span several datagrams: the inner
        // loop walks one, the outer loop fetches the next.
        int remaining = static_cast<int>(length);
        for (auto* message = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_seq != m_sequence)
                continue; // a late answer to an earlier, timed-out request
            if (message->nlmsg_type == NLMSG_DONE)
                return 0;
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return EIO;
                // Error 0 is an acknowledgement and ends the request as a success; otherwise the
                // kernel sends a negated errno, so -101 is returned as 101.
                if (kernelAnswer)
                    *kernelAnswer = error->error != 0;
                return error->error == 0 ? 0 : -error->error;
            }
            onMessage(*message);
            if (!dump)
                return 0;
        }
    }
}
