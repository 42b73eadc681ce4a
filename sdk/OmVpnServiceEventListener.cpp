#include "sdk/OmVpnServiceEventListener.h"

#include "ipc/VELServiceProtocols.h"
#include "platform/xpc/XpcConnection.h"
#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnIpcData.h"
#include "sdk/OmVpnLog.h"

#include <mutex>

using OmVpnSDK::OmVpnIpcData;

namespace {

const char* const kListenerComponent = "OmVpnServiceEventListener";

} // namespace

bool OmVpnServiceEventListener::shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection)
{
    if (!OmVpnPeerChecks::runsAsServiceUser(connection->peer(), kListenerComponent))
        return false;
    if (!OmVpnPeerChecks::isSignedPeer(connection)) {
        OmVpnLog::error(kListenerComponent, "Not accepting new connection");
        return false;
    }
    OM::Xpc::ExportedObject object(VELServiceProtocols::serviceEventInterface());
    object.on(VELServiceProtocols::kEventSelector, [](OM::Xpc::Invocation& call) {
        onOmVpnServiceEventMessage(call.args[0].asBytes(), call.args[1].asInt());
    });
    connection->setExportedObject(std::move(object));
    m_accepted.add(connection);
    return true;
}

void OmVpnServiceEventListener::onOmVpnServiceEventMessage(const std::vector<uint8_t>& message, int64_t messageType)
{
    std::lock_guard<std::recursive_mutex> api(sdkApiMutex());
    OmVpnIpcData buffer(messageType == OmVpnIpcData::PublicUiResponse ? OmVpnIpcData::PublicUiResponse
                                                                      : OmVpnIpcData::PrivateUiResponse);
    if (!buffer.setData(message.data(), message.size())) {
        OmVpnLog::debug(kListenerComponent, "Empty event message dropped");
        return;
    }
    dispatchSdkEvent(buffer);
}
