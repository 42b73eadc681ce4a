// RouteMonitor: reports every change of the kernel's routing tables from a
// thread of its own, over an rtnetlink socket subscribed to the IPv4 and
// IPv6 route groups.
//
// When the kernel drops messages because the socket's buffer overflowed
// (ENOBUFS), the lost changes cannot be recovered one by one; the monitor
// calls the resync handler instead, so its user re-checks the whole routing
// state, and keeps monitoring. Only stop() ends the thread; stop() is
// bounded and must not run on the monitor's own thread (that is, not from
// a handler).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class RouteMonitor {
public:
    struct Change {
        bool added = true;          // RTM_NEWROUTE (added or replaced) or RTM_DELROUTE
        int family = 0;             // AF_INET or AF_INET6
        std::string destination;    // empty for a default route
        int prefixLength = 0;
        std::string gateway;        // empty when the route has no next hop
        unsigned interfaceIndex = 0;
        unsigned table = 0;
        uint32_t flags = 0;         // rtm_flags
        uint32_t senderPid = 0;     // port id of the process that made the change
        bool ownProcess = false;    // made by this process
    };
    using ChangeHandler = std::function<void(const Change&)>;
    using ResyncHandler = std::function<void()>;

    struct Options {
        int receiveBuffer = 4 * 1024 * 1024;
    };

    RouteMonitor();
    ~RouteMonitor();
    RouteMonitor(const RouteMonitor&) = delete;
    RouteMonitor& operator=(const RouteMonitor&) = delete;

    // Opens the socket in the caller's network namespace and starts the
    // thread. False (errno set, nothing running) when the socket cannot be
    // made; false as well when already running.
    bool start(ChangeHandler onChange, ResyncHandler onResync, Options options);
    bool start(ChangeHandler onChange, ResyncHandler onResync) { return start(std::move(onChange), std::move(onResync), Options{}); }
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

private:
    void run();

    struct State;
    std::unique_ptr<State> m_state;
    std::thread m_thread;
};
