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
    OmVpnPeerChecks::logPeer(connection->peer(), kTelemetryComponent);
    if (!OmVpnPeerChecks::isSignedPeer(connection)) {
        OmVpnLog::debug(kTelemetryComponent, "Not accepting new connection");
        return false;
    }
    OM::Xpc::ExportedObject object(OmVpnTelemetryProtocol::interface());
    object.on(OmVpnTelemetryProtocol::kSendTelemetryEvent, [](OM::Xpc::Invocation& call) {
        OmVpnLog::debug("-[OmVpnTelemetryListener sendTelemetryEvent:eventData:]", "received telemetry event");
        OmVpnIpcManager::instance().handleReceivedTelemetryEvent(call.args[0].asString(), call.args[1].asString());
    });
    object.on(OmVpnTelemetryProtocol::kSendTelemetryError, [](OM::Xpc::Invocation& call) {
        OmVpnLog::debug("-[OmVpnTelemetryListener sendTelemetryError:errorData:]", "received telemetry error");
        OmVpnIpcManager::instance().handleReceivedTelemetryError(call.args[0].asString(), call.args[1].asString(),
                                                                 false);
    });
    object.on(OmVpnTelemetryProtocol::kSendTelemetryFatalError, [](OM::Xpc::Invocation& call) {
        OmVpnLog::debug("-[OmVpnTelemetryListener sendTelemetryFatalError:errorData:]", "received telemetry error");
        OmVpnIpcManager::instance().handleReceivedTelemetryError(call.args[0].asString(), call.args[1].asString(),
                                                                 true);
    });
    connection->setExportedObject(std::move(object));
    m_accepted.add(connection);
    return true;
}
