/*
 * Sends one error or fatal record to the telemetry listener over a connection of its own.
 * sendTelemetryError() copies the stored endpoint, connect() sets up and resumes a connection to
 * it, and the closer invalidates that connection after kCloseDelay. The mutex covers only access
 * to the endpoint. installAsLogTelemetrySink() ties this to VELLog, with a flag per thread that
 * stops a record from causing another.
 */
#include "common/OmVpnTelemetryClient.h"

#include "common/DelayedRunner.h"
#include "common/Log.h"
#include "common/OmVpnTelemetryProtocol.h"
#include "common/VELLog.h"
#include "platform/xpc/XpcConnection.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Connecting to a local socket is immediate unless the listener is stuck;
// the logging thread must not hang on it.
constexpr std::chrono::milliseconds kConnectLimit{2000};

} // namespace

class OmVpnTelemetryClient::Private {
public:
    mutable std::mutex mutex;
    OM::Xpc::Endpoint endpoint;
    Closer closer;
    // Slot that scheduleOrOwn() may fill with a runner; kept here so that it lives as long as the
    // closer that uses it.
    std::unique_ptr<OM::DelayedRunner> runner;
};

OmVpnTelemetryClient& OmVpnTelemetryClient::instance()
{
    static OmVpnTelemetryClient client;
    return client;
}

OmVpnTelemetryClient::OmVpnTelemetryClient(Closer closer) : d(std::make_shared<Private>())
{
    d->closer = OM::DelayedRunner::scheduleOrOwn(std::move(closer), d->runner);
}

OmVpnTelemetryClient::~OmVpnTelemetryClient() = default;

void OmVpnTelemetryClient::setListenerEndpoint(const OM::Xpc::Endpoint& endpoint)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->endpoint = endpoint;
}

OM::Xpc::Endpoint OmVpnTelemetryClient::listenerEndpoint() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->endpoint;
}

bool OmVpnTelemetryClient::sendTelemetryError(const std::string& errorId, const std::string& errorData, bool fatal)
{
    OMLOG(OM::LogDebug) << "send telemetry error";
    // Works on a copy, so the mutex is free during connect() and a new endpoint can be set
    // meanwhile; this send still goes to the old one.
    const OM::Xpc::Endpoint endpoint = listenerEndpoint();
    if (!endpoint.isValid()) {
        OMLOG(OM::LogWarning) << "telemetry listener not ready";
        return false;
    }
    connect(endpoint).send(fatal ? OmVpnTelemetryProtocol::kSendTelemetryFatalError
                                 : OmVpnTelemetryProtocol::kSendTelemetryError,
                           {OM::Xpc::Value(errorId), OM::Xpc::Value(errorData)});
    // True means the call was handed to the connection, not that the listener received it; later
    // errors reach only the handler given to the proxy.
    return true;
}

OM::Xpc::RemoteProxy OmVpnTelemetryClient::connect(const OM::Xpc::Endpoint& endpoint)
{
    OM::Xpc::Connection::Options options;
    options.ioLimit = kConnectLimit;
    auto connection = OM::Xpc::Connection::toEndpoint(endpoint, options);
    connection->setRemoteInterface(OmVpnTelemetryProtocol::interface());
    // Both handlers and the remote interface are set before resume(), so they are in place once
    // the connection starts working.
    connection->setInterruptionHandler(
        [] { OM::Log(OM::LogWarning, "interruptionHandler") << "telemetry connection interrupted"; });
    connection->setInvalidationHandler(
        [] { OM::Log(OM::LogTrace, "invalidationHandler") << "telemetry invalidated"; });
    connection->resume();
    // The scheduled block holds the connection until it closes it.
    d->closer(kCloseDelay, [connection] { connection->invalidate(); });
    return OM::Xpc::RemoteProxy(connection, [](const OM::Xpc::Error& error) {
        OM::Log(OM::LogWarning, "connect_block_invoke") << error.message;
    });
}

void OmVpnTelemetryClient::installAsLogTelemetrySink()
{
    // Creates the static client now. Static objects are destroyed in reverse order of
    // construction, so state constructed after this call goes before the client does.
    instance();
    VELLog::setTelemetrySink([](const std::string& tag, const std::string& line, bool fatal) {
        // An error logged beneath the forwarding (by the connection it opens)
        // is not forwarded in turn: forwarding must never feed itself.
        static thread_local bool forwarding = false;
        // The flag is per thread: a nested record on this thread is skipped, while other threads
        // go on forwarding theirs.
        if (forwarding)
            return;
        forwarding = true;
        instance().sendTelemetryError(tag, line, fatal);
        forwarding = false;
    });
}
