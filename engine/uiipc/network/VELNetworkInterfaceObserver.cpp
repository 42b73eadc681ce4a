/*
 * Turns change notifications of the dynamic store into calls of one stored callback. The callback
 * and the notifier live in a shared private object, so work posted to the main thread can outlast
 * the observer that posted it. start() and stop() go through runOnMainThread, which copies the
 * process-wide queue under a mutex, then runs the work inline or posts it and waits. The notifier
 * is given the same queue's post function for its own deliveries. The started flag records the
 * request, the notifier whether listening succeeded.
 */
#include "engine/uiipc/network/VELNetworkInterfaceObserver.h"

#include "common/Log.h"
#include "platform/sysconfig/DynamicStoreNotifier.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

class VELNetworkInterfaceObserverPrivate {
public:
    // Assigned before the notifier is opened, so the first notification already finds it.
    VELNetworkInterfaceObserver::Callback callback;
    std::unique_ptr<DynamicStoreNotifier> store;  // listening when set
    std::atomic<bool> started{false};
};

namespace {

std::mutex g_queueMutex;
VELNetworkInterfaceObserver::MainQueue g_mainQueue;

// Returns a copy, so no lock is held while the queue's functions run. Posted start work calls
// mainQueue() itself.
VELNetworkInterfaceObserver::MainQueue mainQueue()
{
    std::lock_guard<std::mutex> lock(g_queueMutex);
    return g_mainQueue;
}

// Runs `work` on the main thread and returns when it has run. The wait is
// bounded so a main thread that no longer turns cannot hang the caller.
void runOnMainThread(const std::function<void()>& work)
{
    auto queue = mainQueue();
    // On the main thread the work has to run inline: waiting there for a job posted to the same
    // thread would last until the timeout.
    if (!queue.post || !queue.isCurrent || queue.isCurrent()) {
        work();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    // Shared with the posted work, because after a timeout this frame is gone while late work
    // still locks the mutex and sets the flag.
    auto done = std::make_shared<Done>();
    queue.post([work, done] {
        work();
        std::lock_guard<std::mutex> lock(done->mutex);
        done->finished = true;
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->mutex);
    if (!done->cv.wait_for(lock, std::chrono::seconds(10), [&] { return done->finished; }))
        OMLOG(OM::LogError) << "main thread did not run the network observer work in time";
}

// Opens the change notifications; returns the notifier or none, with the
// status code: 0, the platform's error code, or 1001 when it gives none.
std::unique_ptr<DynamicStoreNotifier> CreateIPAddressListChangeCallbackSCF(
    const std::shared_ptr<VELNetworkInterfaceObserverPrivate>& d, int& status)
{
    auto notifier = std::make_unique<DynamicStoreNotifier>();
    // Weak, since the private object owns the notifier and the notifier holds this callback; a
    // shared pointer would close an ownership cycle.
    std::weak_ptr<VELNetworkInterfaceObserverPrivate> context = d;
    auto queue = mainQueue();
    auto IPConfigChangedCallback = [context](const std::vector<std::string>&) {
        auto owner = context.lock();
        if (!owner)
            return;
        OM::Log(OM::LogInfo, "IPConfigChangedCallback") << "network change detected";
        if (owner->callback)
            owner->callback(VELNetworkInterfaceObserver::ChangeArgs{});
    };
    // Cleared first, so that a stale value from an earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    if (!notifier->start(IPConfigChangedCallback, queue.post)) {
        status = errno ? errno : 1001;
        OMLOG(OM::LogError) << "SCDynamicStoreCreateRunLoopSource:" << status;
        return nullptr;
    }
    status = 0;
    return notifier;
}

} // namespace

void VELNetworkInterfaceObserver::setMainQueue(MainQueue queue)
{
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_mainQueue = std::move(queue);
}

VELNetworkInterfaceObserver::VELNetworkInterfaceObserver() : d(std::make_shared<VELNetworkInterfaceObserverPrivate>()) {}

VELNetworkInterfaceObserver::~VELNetworkInterfaceObserver()
{
    stop();
    d.reset();
}

void VELNetworkInterfaceObserver::start(Callback callback)
{
    if (d->store)
        stop();
    // Set after stop(), which clears it. It stays true when opening the notifier fails;
    // isListening() shows that difference.
    d->started = true;
    auto d = this->d;
    runOnMainThread([d, callback] {
        d->callback = callback;
        int status = 0;
        d->store = CreateIPAddressListChangeCallbackSCF(d, status);
        if (!d->store)
            OM::Log(OM::LogError, "start_block_invoke") << "Failed to listen for network interface changes";
        else
            OM::Log(OM::LogDebug, "start_block_invoke") << "Listening for changes";
    });
}

void VELNetworkInterfaceObserver::stop()
{
    // Cleared before the early return, so stopping without a notifier still resets the flag.
    d->started = false;
    if (!d->store)
        return;
    auto d = this->d;
    runOnMainThread([d] {
        OM::Log(OM::LogDebug, "stop") << "stop() dispatched";
        if (d->store)
            d->store->stop();
        d->store.reset();
    });
}

bool VELNetworkInterfaceObserver::isStarted() const
{
    return d->started;
}

bool VELNetworkInterfaceObserver::isListening() const
{
    return d->store && d->store->isRunning();
}
