/*
 * Forwards the GUI's private operations to the SDK's singletons, holding the API lock for the
 * whole of each call, so a request that waits for its answer keeps other users of that lock
 * waiting too. Operations that need nothing from OmVpnImpl themselves still call its instance()
 * first where the SDK must exist before they go on.
 */
#include "sdk/OmVpnPrivate.h"

#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnImpl.h"
#include "sdk/OmVpnIpcManager.h"
#include "sdk/OmVpnValueAccess.h"

#include <memory>

namespace OmVpnSDK {

namespace {
using Lock = OmVpnApiGuard;
}

OmVpnPrivate* OmVpnPrivate::instance()
{
    // The local static is built once, on the first call, even when threads race for it. The
    // destructor is private, so callers cannot delete the object.
    static OmVpnPrivate object;
    return &object;
}

bool OmVpnPrivate::initialize()
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance();
    return true;
}

OmVpnIpcData* OmVpnPrivate::sendRequest(const uint8_t* data, size_t size)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance();
    std::unique_ptr<OmVpnIpcData> request(OmVpnIpcData::createUiRequest());
    // When the bytes are refused nothing is sent, and the unique_ptr frees the request, as it does
    // after a send.
    if (!request->setData(data, size))
        return nullptr;
    return OmVpnIpcManager::instance().sendRequest(*request);
}

bool OmVpnPrivate::registerCallbacks(IOmVpnPrivateCallbacks* callbacks)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().addPrivateCallbacks(callbacks);
    return true;
}

bool OmVpnPrivate::unregisterCallbacks(IOmVpnPrivateCallbacks* callbacks)
{
    Lock api(sdkApiMutex());
    // Unlike registering, which answers true in any case, this passes on the result of the
    // removal.
    return OmVpnImpl::instance().removePrivateCallbacks(callbacks);
}

void OmVpnPrivate::routeErrorThroughPrivateSdk(int code)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().routeErrorThroughPrivateSdk(code);
}

void OmVpnPrivate::refreshClientStatus()
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().refreshClientStatus();
}

bool OmVpnPrivate::bringOtherUiInstanceToForeground()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().bringOtherUiInstanceToForeground();
}

const char* OmVpnPrivate::getClientIpcId()
{
    Lock api(sdkApiMutex());
    return OmVpnImpl::instance().getClientIpcId();
}

void OmVpnPrivate::setBackendMessageSystemNotificationShown(ClientMessage* message)
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().setBackendMessageSystemNotificationShown(message);
}

const char* OmVpnPrivate::getMotdIdOfBackendMessage(ClientMessage* message)
{
    Lock api(sdkApiMutex());
    // A null message gives a null id instead of being dereferenced.
    return message ? OmVpnValueAccess::motdId(*message).c_str() : nullptr;
}

void OmVpnPrivate::enableTestMode()
{
    Lock api(sdkApiMutex());
    OmVpnImpl::instance().enableTestMode();
}

} // namespace OmVpnSDK
