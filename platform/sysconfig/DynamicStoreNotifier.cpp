/*
 * Turns rtnetlink address and default-route messages into batches of state keys. start() opens the
 * socket and starts a thread on run(), which drains the socket, maps messages to keys with
 * keyFor() and delivers them through the caller's queue or directly. The thread and the batches it
 * queues share one State by shared_ptr, so a queued batch can still run after the notifier is
 * gone.
 */
#include "platform/sysconfig/DynamicStoreNotifier.h"

#include "common/Log.h"
#include "platform/route/NetlinkSocket.h"
#include "platform/sysconfig/DynamicStore.h"

#include <cerrno>
#include <cstring>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

// running is atomic because stop() clears it while run() and queued batches read it. callback and
// post are written before the thread starts, so reading them needs no lock.
struct DynamicStoreNotifier::State {
    NetlinkSocket socket;
    std::atomic<bool> running{false};
    Callback callback;
    Post post;
};

namespace {

std::string interfaceName(unsigned index)
{
    char name[IF_NAMESIZE] = {};
    // A link that is already gone has no name any more; its index keeps the
    // key distinct.
    return if_indextoname(index, name) ? std::string(name) : "if" + std::to_string(index);
}

// The state key a change message touches, or "" for messages that do not
// change a service's IPv4 or IPv6 state.
std::string keyFor(const nlmsghdr& message)
{
    switch (message.nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        // nlmsg_len counts the header too, so the payload is read only once a whole ifaddrmsg is
        // known to fit.
        if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return {};
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
        if (address->ifa_family != AF_INET && address->ifa_family != AF_INET6)
            return {};
        return DynamicStore::serviceStateKey(interfaceName(address->ifa_index), address->ifa_family == AF_INET6);
    }
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
        if (message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return {};
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
        // Only the default route is part of a service's state (its router).
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST
            || (route->rtm_family != AF_INET && route->rtm_family != AF_INET6))
            return {};
        // rtm_table has only eight bits; a table number such as 1000 comes in RTA_TABLE, which
        // therefore overrides it before the check for the main table.
        unsigned table = route->rtm_table, oif = 0;
        int length = static_cast<int>(RTM_PAYLOAD(&message));
        for (const rtattr* rta = RTM_RTA(route); RTA_OK(rta, length); rta = RTA_NEXT(rta, length)) {
            if (rta->rta_type == RTA_TABLE && RTA_PAYLOAD(rta) >= 4)
                std::memcpy(&table, RTA_DATA(rta), 4);
            else if (rta->rta_type == RTA_OIF && RTA_PAYLOAD(rta) >= 4)
                std::memcpy(&oif, RTA_DATA(rta), 4);
        }
        if (table != RT_TABLE_MAIN)
            return {};
        return DynamicStore::serviceStateKey(interfaceName(oif), route->rtm_family == AF_INET6);
    }
    default:
        return {};
    }
}

} // namespace

DynamicStoreNotifier::DynamicStoreNotifier() : m_state(std::make_shared<State>()) {}

DynamicStoreNotifier::~DynamicStoreNotifier()
{
    // A std::thread destroyed while still joinable would terminate the process.
    stop();
}

bool DynamicStoreNotifier::start(Callback callback, Post post)
{
    if (m_thread.joinable()) {
        errno = EALREADY;
        return false;
    }
    const uint32_t groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (!m_state->socket.openSubscription(groups, 1024 * 1024))
        return false;
    m_state->callback = std::move(callback);
    m_state->post = std::move(post);
    // Set before the thread exists, or run() could find it false and return at once.
    m_state->running = true;
    // The new thread inherits the caller's network namespace, so if_indextoname() looks names up
    // where the socket listens.
    m_thread = std::thread([this] { run(); });
    return true;
}

void DynamicStoreNotifier::stop()
{
    if (!m_thread.joinable())
        return;
    // Cleared before wake(), so the woken loop sees it. The socket is closed only after join(),
    // when run() no longer uses its descriptor.
    m_state->running = false;
    m_state->socket.wake();
    m_thread.join();
    m_state->socket.close();
    // A new state for a later start: batches already handed to the queue
    // hold the old one and see it stopped, so they call nothing.
    m_state = std::make_shared<State>();
}

void DynamicStoreNotifier::run()
{
    std::shared_ptr<State> state = m_state;
    std::vector<char> buffer(64 * 1024);
    while (state->running) {
        if (!state->socket.waitReadable(200))
            continue;
        // A set, so two IPv4 addresses added to m1 in one batch give its key once.
        std::set<std::string> keys;
        bool overflow = false;
        // Drain what is queued now: that is one batch.
        for (;;) {
            ssize_t length = recv(state->socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (length < 0) {
                // ENOBUFS reports lost messages, not an empty queue, so reading goes on. Other
                // errors, such as EAGAIN for a drained queue, end the batch.
                if (errno == ENOBUFS) {
                    overflow = true;
                    continue;
                }
                break;
            }
            int remaining = static_cast<int>(length);
            for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
                 message = NLMSG_NEXT(message, remaining)) {
                std::string key = keyFor(*message);
                if (!key.empty())
                    keys.insert(key);
            }
        }
        // An empty list tells the callback to read everything again, so a batch without a relevant
        // change must not be delivered.
        if (!overflow && keys.empty())
            continue;
        std::vector<std::string> changed;
        if (overflow)
            OMLOG(OM::LogWarning) << "Change messages lost, full re-read";
        else
            changed.assign(keys.begin(), keys.end());
        // Holds copies and not `this`; running is checked when the batch runs, which may be after
        // stop().
        auto deliver = [state, changed] {
            if (state->running && state->callback)
                state->callback(changed);
        };
        if (state->post)
            state->post(deliver);
        else
            deliver();
    }
}
