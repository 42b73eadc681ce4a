/*
 * Turns rtnetlink route messages into Change records and hands them to the user's handlers on one
 * background thread. start() subscribes the socket, fills State and only then launches run(),
 * which waits, reads a datagram and passes each message in it through parseRoute(). Both threads
 * use State without a lock, so stop() clears the atomic flag, wakes the thread and joins it before
 * it closes the socket and drops the handlers.
 */
#include "platform/route/RouteMonitor.h"

#include "common/Log.h"
#include "platform/route/NetlinkSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct RouteMonitor::State {
    NetlinkSocket socket;
    std::atomic<bool> running{false};
    ChangeHandler onChange;
    ResyncHandler onResync;
    uint32_t ownPortId = 0;
};

namespace {

std::string addressText(int family, const rtattr* rta)
{
    size_t expected = family == AF_INET6 ? sizeof(in6_addr) : sizeof(in_addr);
    // inet_ntop reads 16 bytes for IPv6 and 4 for IPv4 whatever the attribute holds, so an
    // attribute of another size gives an empty text instead of a read past its end.
    if (RTA_PAYLOAD(rta) != expected)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, RTA_DATA(rta), text, sizeof text) ? text : "";
}

bool parseRoute(const nlmsghdr& message, RouteMonitor::Change& change)
{
    if (message.nlmsg_type != RTM_NEWROUTE && message.nlmsg_type != RTM_DELROUTE)
        return false;
    // NLMSG_OK in run() has checked only that the message fits the buffer; this makes sure the
    // fixed rtmsg part is there before it is read.
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
    change.added = message.nlmsg_type == RTM_NEWROUTE;
    change.family = route->rtm_family;
    change.prefixLength = route->rtm_dst_len;
    change.table = route->rtm_table;
    change.flags = route->rtm_flags;
    change.senderPid = message.nlmsg_pid;
    // Signed, because RTA_NEXT subtracts the padded attribute size and can take it below zero,
    // which RTA_OK then treats as the end.
    int length = static_cast<int>(RTM_PAYLOAD(&message));
    for (const rtattr* rta = RTM_RTA(route); RTA_OK(rta, length); rta = RTA_NEXT(rta, length)) {
        switch (rta->rta_type) {
        case RTA_DST: change.destination = addressText(change.family, rta); break;
        case RTA_GATEWAY: change.gateway = addressText(change.family, rta); break;
        case RTA_OIF:
            if (RTA_PAYLOAD(rta) >= sizeof(uint32_t))
                std::memcpy(&change.interfaceIndex, RTA_DATA(rta), sizeof(uint32_t));
            break;
        // rtm_table has only 8 bits, so a table number above 255, say 1000, arrives whole only in
        // this attribute, which then replaces the header's value.
        case RTA_TABLE:
            if (RTA_PAYLOAD(rta) >= sizeof(uint32_t))
                std::memcpy(&change.table, RTA_DATA(rta), sizeof(uint32_t));
            break;
        default: break;
        }
    }
    return true;
}

} // namespace

RouteMonitor::RouteMonitor() : m_state(std::make_unique<State>()) {}

RouteMonitor::~RouteMonitor()
{
    stop();
}

bool RouteMonitor::start(ChangeHandler onChange, ResyncHandler onResync, Options options)
{
    if (m_thread.joinable())
        return false;
    if (!m_state->socket.openSubscription(RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE, options.receiveBuffer)) {
        OMLOG(OM::LogWarning) << "Could not open route monitoring socket, errno:" << errno << " " << std::strerror(errno);
        return false;
    }
    sockaddr_nl local{};
    socklen_t localLength = sizeof local;
    // The kernel picks the port id, so it must be read back. If that fails on the first start the
    // id stays 0, which run() does not count as this process.
    if (getsockname(m_state->socket.fd(), reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
        m_state->ownPortId = local.nl_pid;
    m_state->onChange = std::move(onChange);
    m_state->onResync = std::move(onResync);
    m_state->running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void RouteMonitor::stop()
{
    if (!m_thread.joinable())
        return;
    m_state->running = false;
    // The wake ends the thread's wait at once; the wait also times out every
    // 200 ms to look at the flag, so the join is bounded either way.
    m_state->socket.wake();
    m_thread.join();
    m_state->socket.close();
    m_state->onChange = nullptr;
    m_state->onResync = nullptr;
}

void RouteMonitor::run()
{
    OMLOG(OM::LogDebug) << "routeMonitoringFunc, enter";
    const pid_t ownPid = getpid();
    std::vector<char> buffer(256 * 1024);
    while (m_state->running) {
        if (!m_state->socket.waitReadable(200))
            continue;
        ssize_t length = recv(m_state->socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (length < 0) {
            if (errno == ENOBUFS) {
                // Changes were dropped by the kernel: report that everything
                // must be looked at again, then carry on with what follows.
                OMLOG(OM::LogWarning) << "Route monitor overflow, full re-check";
                if (m_state->onResync)
                    m_state->onResync();
            } else if (errno != EAGAIN && errno != EINTR) {
                OMLOG(OM::LogError) << "Route monitor read failed, errno:" << errno;
            }
            continue;
        }
        int remaining = static_cast<int>(length);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            // A fresh record per message: an attribute the message lacks keeps its default, such
            // as the empty destination of a default route, and nothing carries over from the
            // message before.
            Change change;
            if (!parseRoute(*message, change))
                continue;
            // A change made through a netlink socket of this process carries
            // its pid (or the port id of one of its sockets).
            change.ownProcess = change.senderPid != 0
                && (change.senderPid == static_cast<uint32_t>(ownPid) || change.senderPid == m_state->ownPortId);
            // Runs on this thread, so nothing more is read from the socket until the handler
            // returns; a slow handler lets the buffer fill and leads to the ENOBUFS branch above.
            if (m_state->onChange)
                m_state->onChange(change);
        }
    }
    OMLOG(OM::LogDebug) << "routeMonitoringFunc, exit";
}
