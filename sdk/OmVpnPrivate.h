// OmVpnSDK::OmVpnPrivate: the private API beside OmVpn for the product's
// own GUI: raw requests whose JSON the GUI composes, private callbacks for
// what the SDK's dispatch does not handle, routing of chosen engine errors
// to them, and a few operations only that GUI needs. Every operation but
// instance runs under the SDK's API lock.
#pragma once

#include "OmVpnCallbacks.h"
#include "OmVpnIpcData.h"
#include "OmVpnSdkExport.h"

#include <cstddef>
#include <cstdint>

namespace OmVpnSDK {

class OMVPN_SDK_EXPORT OmVpnPrivate {
public:
    static OmVpnPrivate* instance();

    bool initialize();
    // A type 1 request with a copy of the bytes; the caller deletes the
    // response. Null, sending nothing, for no bytes.
    OmVpnIpcData* sendRequest(const uint8_t* data, size_t size);
    // Duplicates allowed: an object registered twice is called twice.
    bool registerCallbacks(IOmVpnPrivateCallbacks* callbacks);
    bool unregisterCallbacks(IOmVpnPrivateCallbacks* callbacks);
    void routeErrorThroughPrivateSdk(int code);
    void refreshClientStatus();
    bool bringOtherUiInstanceToForeground();
    const char* getClientIpcId();
    void setBackendMessageSystemNotificationShown(ClientMessage* message);
    const char* getMotdIdOfBackendMessage(ClientMessage* message);
    void enableTestMode();

    OmVpnPrivate(const OmVpnPrivate&) = delete;
    OmVpnPrivate& operator=(const OmVpnPrivate&) = delete;

private:
    OmVpnPrivate() = default;
    ~OmVpnPrivate() = default;
};

} // namespace OmVpnSDK
