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

} // namespace

std::recursive_mutex& sdkApiMutex()
{
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}

void setSdkEventDispatcher(OmVpnSdkEventDispatcher dispatcher)
{
    auto installed = dispatcher ? std::make_shared<const OmVpnSdkEventDispatcher>(std::move(dispatcher)) : nullptr;
    // A delivery holds the API lock throughout, so the one in progress ends
    // before the old dispatcher (and what it captured) may go.
    std::lock_guard<std::recursive_mutex> api(sdkApiMutex());
    Dispatch& d = dispatch();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.dispatcher = std::move(installed);
}

void dispatchSdkEvent(const OmVpnSDK::OmVpnIpcData& buffer)
{
    std::lock_guard<std::recursive_mutex> api(sdkApiMutex());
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
