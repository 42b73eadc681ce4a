/*
 * Admits the engine's connections and turns the messages they push into typed buffers for the
 * dispatch. An admitted connection gets an exported object and is entered in m_accepted, which
 * also does the delivery and tells whether the listener has been closed.
 */
#include "sdk/OmVpnServiceEventListener.h"

#include "ipc/VELServiceProtocols.h"
#include "platform/xpc/XpcConnection.h"
#include "sdk/OmVpnIpcData.h"
#include "sdk/OmVpnLog.h"

using OmVpnSDK::OmVpnIpcData;

namespace {

const char* const kListenerComponent = "OmVpnServiceEventListener";

} // namespace

bool OmVpnServiceEventListener::shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection)
{
    // The peer check comes first, so a refused peer never gets an exported object.
    if (!OmVpnPeerChecks::isEngine(connection, kListenerComponent)) {
        OmVpnLog::error(kListenerComponent, "Not accepting new connection");
        return false;
    }
    // The handler must not keep the listener alive. If the listener is gone, lock gives null and
    // the call is ignored. The listener has to be owned by a shared_ptr, or this pointer is empty
    // from the start.
    std::weak_ptr<OmVpnServiceEventListener> weak = weak_from_this();
    OM::Xpc::ExportedObject object(VELServiceProtocols::serviceEventInterface());
    object.on(VELServiceProtocols::kEventSelector, [weak](OM::Xpc::Invocation& call) {
        if (auto self = weak.lock())
            self->onOmVpnServiceEventMessage(*call.connection, call.args[0].asBytes(), call.args[1].asInt());
    });
    connection->setExportedObject(std::move(object));
    return m_accepted.add(connection);
}

std::unique_ptr<OmVpnIpcData> OmVpnServiceEventListener::eventBuffer(const std::vector<uint8_t>& message,
                                                                     int64_t messageType)
{
    // An unknown type is treated as private rather than refused.
    auto buffer = std::make_unique<OmVpnIpcData>(messageType == OmVpnIpcData::PublicUiResponse
                                                     ? OmVpnIpcData::PublicUiResponse
                                                     : OmVpnIpcData::PrivateUiResponse);
    if (!buffer->setData(message.data(), message.size())) {
        OmVpnLog::debug(kListenerComponent, "Empty event message dropped");
        return nullptr;
    }
    return buffer;
}

void OmVpnServiceEventListener::onOmVpnServiceEventMessage(const OM::Xpc::Connection& connection,
                                                           const std::vector<uint8_t>& message, int64_t messageType)
{
    if (m_accepted.isClosed())
        return;
    if (const auto buffer = eventBuffer(message, messageType))
        m_accepted.deliver(connection, *buffer);
}
