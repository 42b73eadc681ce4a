/*
 * Holds the type, the two codes and the bytes of one message behind a private object, so the
 * header exposes none of the storage. The accessors read and write that object directly, without a
 * lock.
 */
#include "sdk/OmVpnIpcData.h"

#include <vector>

namespace OmVpnSDK {

class OmVpnIpcDataPrivate {
public:
    OmVpnIpcData::MessageType messageType = OmVpnIpcData::UiRequest;
    OmVpnIpcData::IpcErrorCode errorCode = OmVpnIpcData::NoError;
    int32_t returnCode = 0;
    std::vector<uint8_t> data;
};

OmVpnIpcData::OmVpnIpcData() = default;

// There is no setter for the type; afterwards only assignment can change it.
OmVpnIpcData::OmVpnIpcData(MessageType type)
{
    d->messageType = type;
}

// Defaulted here because the private class is complete only in this file.
OmVpnIpcData::OmVpnIpcData(const OmVpnIpcData& other) = default;
OmVpnIpcData::OmVpnIpcData(OmVpnIpcData&& other) noexcept = default;
OmVpnIpcData& OmVpnIpcData::operator=(const OmVpnIpcData& other) = default;
OmVpnIpcData& OmVpnIpcData::operator=(OmVpnIpcData&& other) noexcept = default;
OmVpnIpcData::~OmVpnIpcData() = default;

OmVpnIpcData* OmVpnIpcData::createUiRequest() { return new OmVpnIpcData(UiRequest); }
// OmVpnIpcManager::sendRequest picks the call that returns bytes by this type; any other type gets
// only a number back.
OmVpnIpcData* OmVpnIpcData::createUiRequestRequiringResponse() { return new OmVpnIpcData(UiRequestRequiringResponse); }
OmVpnIpcData* OmVpnIpcData::createPublicUiResponse() { return new OmVpnIpcData(PublicUiResponse); }
OmVpnIpcData* OmVpnIpcData::createPrivateUiResponse() { return new OmVpnIpcData(PrivateUiResponse); }

const uint8_t* OmVpnIpcData::getData(size_t& size) const
{
    size = d->data.size();
    // An empty vector may still return a non-null pointer, so null is given explicitly.
    return d->data.empty() ? nullptr : d->data.data();
}

bool OmVpnIpcData::setData(const uint8_t* data, size_t size)
{
    // A filled buffer therefore cannot be emptied through this method.
    if (data == nullptr || size == 0)
        return false;
    // The source must not point into this buffer's own bytes, which assign may overwrite or free.
    d->data.assign(data, data + size);
    return true;
}

void OmVpnIpcData::setErrorCode(IpcErrorCode code) { d->errorCode = code; }
OmVpnIpcData::IpcErrorCode OmVpnIpcData::errorCode() const { return d->errorCode; }
void OmVpnIpcData::setReturnCode(int32_t code) { d->returnCode = code; }
int32_t OmVpnIpcData::returnCode() const { return d->returnCode; }
OmVpnIpcData::MessageType OmVpnIpcData::getMessageType() const { return d->messageType; }
// The bytes play no part: NoError with return code 5 fails, while an empty buffer with both codes
// 0 succeeds.
bool OmVpnIpcData::isSuccess() const { return d->errorCode == NoError && d->returnCode == 0; }

} // namespace OmVpnSDK
