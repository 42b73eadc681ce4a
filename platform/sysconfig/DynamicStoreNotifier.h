// DynamicStoreNotifier: tells its user when the IPv4 or IPv6 state of a
// network service changes (an address added or removed, a default router
// added, changed or removed), from rtnetlink change messages.
//
// The messages that arrive together (one wake-up of the reading thread)
// form one batch, and each batch gives one callback with the state keys it
// touched (DynamicStore::serviceStateKey). Changes of other routes, links
// or neighbours give none. When the kernel dropped messages (ENOBUFS) the
// callback comes with an empty key list: the whole state must be read
// again.
//
// The callback is handed to the caller's queue (`post`), for example the
// main run loop; without a queue it runs on the notifier's own thread.
// stop() is bounded and safe to call when not running; after it returns no
// further batch is posted.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class DynamicStoreNotifier {
public:
    using Callback = std::function<void(const std::vector<std::string>& changedKeys)>;
    using Post = std::function<void(std::function<void()>)>;

    DynamicStoreNotifier();
    ~DynamicStoreNotifier();
    DynamicStoreNotifier(const DynamicStoreNotifier&) = delete;
    DynamicStoreNotifier& operator=(const DynamicStoreNotifier&) = delete;

    // Listens in the caller's network namespace. False (errno set) when the
    // socket cannot be made or when already started.
    bool start(Callback callback, Post post = nullptr);
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

private:
    void run();

    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
