// VELNetworkInterfaceObserver: calls one callback whenever the IPv4 or IPv6
// state of a network service changes (platform/sysconfig's notifier; one
// batch of changes, one callback). No filtering or debouncing of its own.
//
// Set-up, tear-down and the callback belong to the engine's main thread:
// the process installs its main queue once (setMainQueue); start and stop
// called elsewhere hand their work to it and wait for it (bounded), called
// on it they run inline. Without an installed queue the work runs on the
// calling thread and the callback on the notifier's thread.
#pragma once

#include <functional>
#include <memory>

class VELNetworkInterfaceObserverPrivate;

class VELNetworkInterfaceObserver {
public:
    struct ChangeArgs {};
    using Callback = std::function<void(const ChangeArgs&)>;

    struct MainQueue {
        std::function<bool()> isCurrent;                       // the caller is the main thread
        std::function<void(std::function<void()>)> post;       // runs work there, later
    };
    static void setMainQueue(MainQueue queue);

    VELNetworkInterfaceObserver();
    ~VELNetworkInterfaceObserver();
    VELNetworkInterfaceObserver(const VELNetworkInterfaceObserver&) = delete;
    VELNetworkInterfaceObserver& operator=(const VELNetworkInterfaceObserver&) = delete;

    void start(Callback callback);
    void stop();

    bool isStarted() const;
    // True while change notifications are being received.
    bool isListening() const;

private:
    std::shared_ptr<VELNetworkInterfaceObserverPrivate> d;
};
