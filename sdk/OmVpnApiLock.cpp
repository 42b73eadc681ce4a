/*
 * Builds a recursive lock from a plain mutex, an owner and a depth, so that a waiter can give up
 * on a condition, and runs the installed dispatcher under it. An event takes this API lock, then
 * briefly the dispatch mutex to fetch the dispatcher; installing one takes both in the same order.
 */
#include "sdk/OmVpnApiLock.h"

#include "sdk/OmVpnLog.h"

#include <memory>

namespace {

struct Dispatch {
    std::mutex mutex;
    std::shared_ptr<const OmVpnSdkEventDispatcher> dispatcher;
};

Dispatch& dispatch()
{
    static Dispatch* instance = new Dispatch;
    return *instance;
}

// Lets the dispatch mutex go before the call, so a callback may install another dispatcher without
// blocking on it; the copied pointer keeps the running one alive.
void deliverLocked(const OmVpnSDK::OmVpnIpcData& buffer)
{
    std::shared_ptr<const OmVpnSdkEventDispatcher> dispatcher;
    {
        Dispatch& d = dispatch();
        std::lock_guard<std::mutex> lock(d.mutex);
        dispatcher = d.dispatcher;
    }
    if (!dispatcher) {
        OmVpnLog::debug("OmVpnServiceEventListener", "No event dispatch, event dropped");
        return;
    }
    (*dispatcher)(buffer);
}

} // namespace

void OmVpnApiMutex::lock()
{
    lockUnless({});
}

void OmVpnApiMutex::unlock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A callback that calls the SDK takes the depth 1, 2, 1, 0. All waiters are woken at 0, since
    // a single one might abandon and leave the rest asleep.
    if (--m_depth == 0) {
        m_owner = std::thread::id();
        m_released.notify_all();
    }
}

bool OmVpnApiMutex::lockUnless(const std::function<bool()>& abandon)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_owner == self) {
        ++m_depth;
        return true;
    }
    m_released.wait(lock, [&] { return m_depth == 0 || (abandon && abandon()); });
    // Asked again even when the lock came free: a closed channel wins over a free lock.
    if (abandon && abandon())
        return false;
    m_owner = self;
    m_depth = 1;
    return true;
}

void OmVpnApiMutex::wake()
{
    // Held so that the signal cannot fall between a waiter's check and its sleep, where it would
    // be lost.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released.notify_all();
}

OmVpnApiMutex& sdkApiMutex()
{
    static OmVpnApiMutex* mutex = new OmVpnApiMutex;
    return *mutex;
}

void setSdkEventDispatcher(OmVpnSdkEventDispatcher dispatcher)
{
    auto installed = dispatcher ? std::make_shared<const OmVpnSdkEventDispatcher>(std::move(dispatcher)) : nullptr;
    // A delivery holds the API lock throughout, so the one in progress ends
    // before the old dispatcher (and what it captured) may go.
    OmVpnApiGuard api(sdkApiMutex());
    Dispatch& d = dispatch();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.dispatcher = std::move(installed);
}

void dispatchSdkEvent(const OmVpnSDK::OmVpnIpcData& buffer)
{
    OmVpnApiGuard api(sdkApiMutex());
    deliverLocked(buffer);
}

bool dispatchSdkEventUnless(const OmVpnSDK::OmVpnIpcData& buffer, const std::function<bool()>& closed)
{
    OmVpnApiMutex& api = sdkApiMutex();
    if (!api.lockUnless(closed))
        return false;
    std::lock_guard<OmVpnApiMutex> held(api, std::adopt_lock);
    // Closed while this delivery already held the lock further up its own
    // stack (a callback that stopped the channel): nothing more goes out.
    if (closed())
        return false;
    deliverLocked(buffer);
    return true;
}
