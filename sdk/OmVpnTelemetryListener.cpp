/*
 * Admits product processes and turns their telemetry calls into events for the dispatch. Each of
 * the three exported calls lets the channel manager build an event from its two texts, then passes
 * it through one shared step that delivers it over m_accepted.
 */
#include "sdk/OmVpnTelemetryListener.h"

#include "common/OmVpnTelemetryProtocol.h"
#include "platform/xpc/XpcConnection.h"
#include "sdk/OmVpnIpcManager.h"
#include "sdk/OmVpnLog.h"

namespace {

const char* const kTelemetryComponent = "OmVpnTelemetryListener";

} // namespace

bool OmVpnTelemetryListener::shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection)
{
    OmVpnLog::debug(kTelemetryComponent, "shouldAcceptNewConnection");
    // Logged before the check, so refused peers leave a trace too.
    OmVpnPeerChecks::logPeer(connection->peer(), kTelemetryComponent);
    if (!OmVpnPeerChecks::isProductPeer(connection)) {
        OmVpnLog::debug(kTelemetryComponent, "Not accepting new connection");
        return false;
    }
    std::weak_ptr<OmVpnTelemetryListener> weak = weak_from_this();
    // Each handler keeps its own copy of this step. It drops the event when the listener is gone,
    // when the manager returned none, or when m_accepted has been closed.
    auto handOn = [weak](const OM::Xpc::Invocation& call, std::unique_ptr<OmVpnSDK::OmVpnIpcData> event) {
        auto self = weak.lock();
        if (self && event && !self->m_accepted.isClosed())
            self->m_accepted.deliver(*call.connection, *event);
    };
    OM::Xpc::ExportedObject object(OmVpnTelemetryProtocol::interface());
    object.on(OmVpnTelemetryProtocol::kSendTelemetryEvent, [handOn](OM::Xpc::Invocation& call) {
        OmVpnLog::debug("-[OmVpnTelemetryListener sendTelemetryEvent:eventData:]", "received telemetry event");
        // The manager runs before handOn looks at the listener, so it sees the call even when the
        // event is then dropped.
        handOn(call, OmVpnIpcManager::instance().receivedTelemetryEvent(call.args[0].asString(),
                                                                         call.args[1].asString()));
    });
    object.on(OmVpnTelemetryProtocol::kSendTelemetryError, [handOn](OM::Xpc::Invocation& call) {
        OmVpnLog::debug("-[OmVpnTelemetryListener sendTelemetryError:errorData:]", "received telemetry error");
        handOn(call, OmVpnIpcManager::instance().receivedTelemetryError(call.args[0].asString(),
                                                                         call.args[1].asString(), false));
    });
    object.on(OmVpnTelemetryProtocol::kSendTelemetryFatalError, [handOn](OM::Xpc::Invocation& call) {
        OmVpnLog::debug("-[OmVpnTelemetryListener sendTelemetryFatalError:errorData:]", "received telemetry error");
        // Only the final true separates this from the non-fatal handler, which passes false.
        handOn(call, OmVpnIpcManager::instance().receivedTelemetryError(call.args[0].asString(),
                                                                         call.args[1].asString(), true));
    });
    // The handlers are in place before the connection is added, and the result of add decides
    // whether it is accepted.
    connection->setExportedObject(std::move(object));
    return m_accepted.add(connection);
}
