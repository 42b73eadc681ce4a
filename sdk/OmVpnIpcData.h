// OmVpnSDK::OmVpnIpcData: one serialized engine message crossing the SDK's
// boundary, with its message type, an error code and a return code.
//
// Requests the SDK sends and the responses and events it receives each
// travel in one. The SDK itself never sets an error code; the return codes
// the engine channel sets are those of OmVpnIpcManager::sendRequest. A
// buffer is a plain value: not synchronized, one thread at a time.
#pragma once

#include "OmVpnPrivatePtr.h"
#include "OmVpnSdkExport.h"

#include <cstddef>
#include <cstdint>

namespace OmVpnSDK {

class OmVpnIpcDataPrivate;

class OMVPN_SDK_EXPORT OmVpnIpcData {
public:
    enum MessageType : int32_t {
        UiRequest = 1,                  // answered with a return code only
        PublicUiResponse = 2,           // a response, or an event carrying a catalogue message
        PrivateUiResponse = 3,          // an event carrying JSON for the product's own GUI
        UiRequestRequiringResponse = 4, // answered with response bytes
    };
    enum IpcErrorCode : int32_t {
        NoError = 0,
    };

    // Type 1, both codes 0, no bytes.
    OmVpnIpcData();
    explicit OmVpnIpcData(MessageType type);
    OmVpnIpcData(const OmVpnIpcData& other);
    OmVpnIpcData(OmVpnIpcData&& other) noexcept;
    OmVpnIpcData& operator=(const OmVpnIpcData& other);
    OmVpnIpcData& operator=(OmVpnIpcData&& other) noexcept;
    virtual ~OmVpnIpcData();

    // New heap buffers of type 1, 4, 2 and 3; the caller deletes them.
    static OmVpnIpcData* createUiRequest();
    static OmVpnIpcData* createUiRequestRequiringResponse();
    static OmVpnIpcData* createPublicUiResponse();
    static OmVpnIpcData* createPrivateUiResponse();

    // The bytes (valid while this object lives unchanged) and their count;
    // null and 0 when empty.
    const uint8_t* getData(size_t& size) const;
    // Replaces the bytes with a copy; false, changing nothing, for a null
    // pointer or a count of 0.
    bool setData(const uint8_t* data, size_t size);

    void setErrorCode(IpcErrorCode code);
    IpcErrorCode errorCode() const;
    void setReturnCode(int32_t code);
    int32_t returnCode() const;
    MessageType getMessageType() const;
    // Both codes 0.
    bool isSuccess() const;

private:
    OmVpnPrivatePtr<OmVpnIpcDataPrivate> d;
};

} // namespace OmVpnSDK
