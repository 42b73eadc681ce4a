// OmVpnTelemetryClient: forwards error and fatal log records to the telemetry
// listener whose endpoint a client handed over.
//
// Without an endpoint every send is refused (false, one warning). With one,
// each send opens its own short-lived connection, queues one one-way call and
// returns: the logging thread never waits for delivery. A delivery failure
// is only logged. Each connection is closed 5 seconds after its send by the
// closer, which holds it until then; the closer is a seam so tests can run
// the closing themselves.
//
// All members are safe from any thread. The send path logs only at levels 3
// and lower, so forwarding never forwards its own lines.
#pragma once

#include "platform/xpc/XpcEndpoint.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace OM::Xpc {
class Connection;
class RemoteProxy;
} // namespace OM::Xpc

class OmVpnTelemetryClient {
public:
    // Runs `close` once `delay` has passed.
    using Closer = std::function<void(std::chrono::milliseconds delay, std::function<void()> close)>;
    static constexpr std::chrono::milliseconds kCloseDelay{5000};

    static OmVpnTelemetryClient& instance();

    // A client with its own closer (tests); instance() uses a closer thread.
    explicit OmVpnTelemetryClient(Closer closer = {});
    ~OmVpnTelemetryClient();
    OmVpnTelemetryClient(const OmVpnTelemetryClient&) = delete;
    OmVpnTelemetryClient& operator=(const OmVpnTelemetryClient&) = delete;

    // Stores the endpoint, replacing the previous one; an invalid one clears it.
    void setListenerEndpoint(const OM::Xpc::Endpoint& endpoint);
    // The stored endpoint; invalid when none is set.
    OM::Xpc::Endpoint listenerEndpoint() const;

    // True when a send was started, false when no endpoint is known.
    bool sendTelemetryError(const std::string& errorId, const std::string& errorData, bool fatal);

    // Makes the process-wide client the log's telemetry sink (VELLog), so
    // the fatal and error records that log set-up forwards reach it. Called
    // before the log is set up; the client is made first, so it outlives the
    // log state that calls it.
    static void installAsLogTelemetrySink();

    class Private;

private:
    OM::Xpc::RemoteProxy connect(const OM::Xpc::Endpoint& endpoint);

    std::shared_ptr<Private> d;
};
