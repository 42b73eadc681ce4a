#include "common/OmVpnTelemetryClient.h"

#include "common/Log.h"
#include "common/OmVpnTelemetryProtocol.h"
#include "common/VELLog.h"
#include "platform/xpc/XpcConnection.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Runs each scheduled block once its time has come, on one thread of its own;
// at shutdown the blocks still waiting run at once, so every connection is
// closed before the process ends.
class DelayedRunner {
public:
    ~DelayedRunner()
    {
        std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> left;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            left.swap(m_due);
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        for (auto& entry : left)
            entry.second();
    }

    void schedule(std::chrono::milliseconds delay, std::function<void()> block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) {
            block();
            return;
        }
        m_due.emplace(std::chrono::steady_clock::now() + delay, std::move(block));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            if (m_due.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto first = m_due.begin();
            if (std::chrono::steady_clock::now() < first->first) {
                m_wake.wait_until(lock, first->first);
                continue;
            }
            auto block = std::move(first->second);
            m_due.erase(first);
            lock.unlock();
            block();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_due;
    bool m_stop = false;
    std::thread m_thread;
};

// Connecting to a local socket is immediate unless the listener is stuck;
// the logging thread must not hang on it.
constexpr std::chrono::milliseconds kConnectLimit{2000};

} // namespace

class OmVpnTelemetryClient::Private {
public:
    mutable std::mutex mutex;
    OM::Xpc::Endpoint endpoint;
    Closer closer;
    std::unique_ptr<DelayedRunner> runner;
};

OmVpnTelemetryClient& OmVpnTelemetryClient::instance()
{
    static OmVpnTelemetryClient client;
    return client;
}

OmVpnTelemetryClient::OmVpnTelemetryClient(Closer closer) : d(std::make_shared<Private>())
{
    if (!closer) {
        d->runner = std::make_unique<DelayedRunner>();
        DelayedRunner* runner = d->runner.get();
        closer = [runner](std::chrono::milliseconds delay, std::function<void()> close) {
            runner->schedule(delay, std::move(close));
        };
    }
    d->closer = std::move(closer);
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
    const OM::Xpc::Endpoint endpoint = listenerEndpoint();
    if (!endpoint.isValid()) {
        OMLOG(OM::LogWarning) << "telemetry listener not ready";
        return false;
    }
    connect(endpoint).send(fatal ? OmVpnTelemetryProtocol::kSendTelemetryFatalError
                                 : OmVpnTelemetryProtocol::kSendTelemetryError,
                           {OM::Xpc::Value(errorId), OM::Xpc::Value(errorData)});
    return true;
}

OM::Xpc::RemoteProxy OmVpnTelemetryClient::connect(const OM::Xpc::Endpoint& endpoint)
{
    OM::Xpc::Connection::Options options;
    options.ioLimit = kConnectLimit;
    auto connection = OM::Xpc::Connection::toEndpoint(endpoint, options);
    connection->setRemoteInterface(OmVpnTelemetryProtocol::interface());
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
    instance();
    VELLog::setTelemetrySink([](const std::string& tag, const std::string& line, bool fatal) {
        // An error logged beneath the forwarding (by the connection it opens)
        // is not forwarded in turn: forwarding must never feed itself.
        static thread_local bool forwarding = false;
        if (forwarding)
            return;
        forwarding = true;
        instance().sendTelemetryError(tag, line, fatal);
        forwarding = false;
    });
}
