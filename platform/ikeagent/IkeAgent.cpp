/*
 * Connects to the engine's service, registers an endpoint of its own there and answers the
 * requests that arrive on connections the engine opens back to it. Requests meet in handle, which
 * writes changes to the store first and then passes them to setState, where the status is renewed
 * and pushed to live connections. The configuration, sequence number, date and client list are
 * shared between threads under m_mutex. Status maps are built under that lock but sent after it is
 * released. start comes before any request can arrive, and stop ends the traffic.
 */
#include "platform/ikeagent/IkeAgent.h"

#include <algorithm>
#include <chrono>

#include "common/Log.h"
#include "personalvpn/VELPersonalVpnError.h"
#include "personalvpn/VELPersonalVpnProtocols.h"

using namespace OM::Xpc;

namespace {

constexpr const char* kAgentErrorDomain = "OMIkeAgentErrorDomain";

// Wall clock time, which can be set back; setState makes up for that where dates must grow.
int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Codes in use here: 1 for missing fields, 2 for a failed save, 3 for a failed removal.
Value agentError(int64_t code, const std::string& description)
{
    VELPvpnError error;
    error.domain = kAgentErrorDomain;
    error.code = code;
    error.description = description;
    return error.toValue();
}

// Converts nested arrays and maps by recursion. A kind without a JSON form becomes null in its
// place, so positions hold: an array of true, bytes and 3 gives [true, null, 3].
nlohmann::json toJson(const Value& value)
{
    switch (value.kind()) {
    case ValueKind::Bool: return value.asBool();
    case ValueKind::Int: return value.asInt();
    case ValueKind::String: return value.asString();
    case ValueKind::Array: {
        nlohmann::json a = nlohmann::json::array();
        for (const auto& v : value.asArray())
            a.push_back(toJson(v));
        return a;
    }
    case ValueKind::Map: {
        nlohmann::json m = nlohmann::json::object();
        for (const auto& [k, v] : value.asMap())
            m[k] = toJson(v);
        return m;
    }
    default: return nullptr;  // bytes and endpoints have no place in rules
    }
}

}  // namespace

IkeAgent::IkeAgent(std::string stateFolder) : m_store(std::move(stateFolder))
{
    // An absent or unusable file leaves the configuration empty, so the agent starts as "invalid".
    // The sequence begins at 0 again after a restart, and the date is the time of this start.
    m_configuration = m_store.load();
    m_date = nowMicros();
}

bool IkeAgent::start(const std::string& engineService)
{
    m_engine = Connection::toService(engineService);
    m_engine->setRemoteInterface(VELRegisterToPersonalVpnAppProtocol());
    // Interruption and invalidation both count as loss, and nothing here resets the flag. The
    // handlers are set before resume(), so an early loss is not missed.
    auto lost = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_engineLost = true;
    };
    m_engine->setInterruptionHandler(lost);
    m_engine->setInvalidationHandler(lost);
    m_engine->resume();
    if (!m_engine->isActive()) {
        OMLOG(OM::LogError) << "cannot reach the engine service " << engineService;
        return false;
    }
    {
        // Only the engine's own process may talk to our endpoint: it is the
        // one that connects back when we register.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must be set before the endpoint is registered below: the engine may connect back while
        // that call is still waiting, and acceptEngine compares against this value.
        m_enginePeer = m_engine->peer();
    }

    std::string error;
    m_listener = Listener::anonymous(&error);
    if (!m_listener) {
        OMLOG(OM::LogError) << "cannot open the endpoint: " << error;
        return false;
    }
    // The hook is in place before the listener runs, so no connection gets past the check.
    m_listener->setAcceptHook([this](const std::shared_ptr<Connection>& c) { return acceptEngine(c); });
    m_listener->resume();

    SyncResult result = m_engine->callSync(VELPvpnSelectors::kAddListenerEndpoint, {Value(m_listener->endpoint())},
                                           std::chrono::seconds(10));
    if (!result.ok()) {
        OMLOG(OM::LogError) << "registration failed: " << result.error.message;
        return false;
    }
    // The call can succeed and still carry a refusal: result.ok() covers the delivery, the second
    // value the engine's own answer.
    const VELPvpnError refusal = VELPvpnError::fromValue(result.values[1]);
    if (refusal) {
        OMLOG(OM::LogError) << "registration refused: " << refusal.localizedDescription();
        return false;
    }
    OMLOG(OM::LogInfo) << "registered";
    return true;
}

bool IkeAgent::engineLost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engineLost;
}

void IkeAgent::stop()
{
    // The listener goes first, so that no new client joins the list while it is being emptied. It
    // is null when start never got as far as opening it.
    if (m_listener)
        m_listener->invalidate();
    // The connections are collected under the lock but invalidated outside it. invalidate() waits
    // for the connection's threads, and one of them may itself be waiting for m_mutex in a
    // handler, which would block both for good.
    std::vector<std::shared_ptr<Connection>> clients;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& weak : m_clients) {
            if (auto c = weak.lock())
                clients.push_back(std::move(c));
        }
        m_clients.clear();
    }
    // Each invalidate() returns once the connection's threads are done with
    // it, so nothing of ours still runs when the process exits.
    for (const auto& c : clients)
        c->invalidate();
    if (m_engine)
        m_engine->invalidate();
}

bool IkeAgent::acceptEngine(const std::shared_ptr<Connection>& connection)
{
    const PeerCredentials peer = connection->peer();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A missing process handle on either side counts as a stranger, so nothing is accepted
        // before start has pinned the engine.
        const bool engine = peer.process() && m_enginePeer.process() &&
                            peer.process()->isSameProcess(*m_enginePeer.process()) && peer.uid() == m_enginePeer.uid();
        if (!engine) {
            OMLOG(OM::LogWarning) << "refused connection from pid " << static_cast<int>(peer.pid());
            return false;
        }
        // Held weakly, so this list does not keep a closed connection alive; setState drops the
        // dead entries.
        m_clients.push_back(connection);
    }
    ExportedObject object(VELPersonalVpnServerProtocol());
    // The five selectors share one handler, which tells them apart by name. It captures `this`, so
    // the agent must outlive the connections.
    for (const char* selector : {VELPvpnSelectors::kForwardStatus, VELPvpnSelectors::kRemoveConfiguration,
                                 VELPvpnSelectors::kSaveVpnServer, VELPvpnSelectors::kDisconnect,
                                 VELPvpnSelectors::kSetTelemetryEndpoint})
        object.on(selector, [this](Invocation& invocation) { handle(invocation); });
    connection->setExportedObject(std::move(object));
    connection->setRemoteInterface(VELPersonalVpnClientProtocol());
    return true;
}

ValueMap IkeAgent::statusLocked() const
{
    const bool configured = m_configuration.has_value();
    return ValueMap{
        {VELPvpnKeys::kStatusName, Value(configured ? "disconnected" : VELPvpnKeys::kStatusInvalid)},
        {VELPvpnKeys::kStatusNumber, Value(configured ? 1 : 0)},
        {VELPvpnKeys::kSequenceNumber, Value(static_cast<long long>(m_sequence))},
        {VELPvpnKeys::kDate, Value(static_cast<long long>(m_date))},
        {VELPvpnKeys::kIsEnabled, Value(configured)},
        {VELPvpnKeys::kIsOnDemandEnabled, Value(configured && m_configuration->onDemandEnabled)},
    };
}

ValueMap IkeAgent::currentStatus() const
{
    // Takes the lock itself, so it must not be called with m_mutex held; code that holds it uses
    // statusLocked.
    std::lock_guard<std::mutex> lock(m_mutex);
    return statusLocked();
}

void IkeAgent::setState(std::optional<IkeAgentConfiguration> configuration)
{
    ValueMap status;
    std::vector<std::shared_ptr<Connection>> clients;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The old values are read before the assignment below replaces them.
        const bool wasConfigured = m_configuration.has_value();
        const bool wasOnDemand = wasConfigured && m_configuration->onDemandEnabled;
        m_configuration = std::move(configuration);
        const bool onDemand = m_configuration && m_configuration->onDemandEnabled;
        // Just presence and the on-demand flag decide whether clients are told. Saving server "b"
        // over "a" with the same flag replaces the configuration but leaves sequence and date
        // alone and pushes nothing.
        if (wasConfigured == m_configuration.has_value() && wasOnDemand == onDemand)
            return;  // same status: nothing to tell
        ++m_sequence;
        // Keeps the date strictly growing even if the clock goes back: with m_date at 500 and the
        // clock at 300, the new date is 501.
        m_date = std::max(nowMicros(), m_date + 1);
        status = statusLocked();
        // One pass does two jobs: it removes dead or inactive connections and collects the live
        // ones as strong references, which keep them alive for the pushes after the lock is
        // released.
        m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                       [&clients](const std::weak_ptr<Connection>& w) {
                                           auto c = w.lock();
                                           if (c && c->isActive())
                                               clients.push_back(c);
                                           return !c || !c->isActive();
                                       }),
                        m_clients.end());
    }
    OMLOG(OM::LogInfo) << "status " << status[VELPvpnKeys::kStatusName].asString();
    for (const auto& c : clients)
        push(c, status);
}

// Does not wait for the acknowledgement. A failed push is logged and not repeated.
void IkeAgent::push(const std::shared_ptr<Connection>& connection, const ValueMap& status)
{
    connection->call(
        VELPvpnSelectors::kDidReceiveStatus, {Value(status)}, [](const ValueList&) {},
        [](const Error& e) { OMLOG(OM::LogWarning) << "status not acknowledged: " << e.message; });
}

// Each branch replies once, with the status first and then an error or an empty value.
void IkeAgent::handle(Invocation& invocation)
{
    const std::string& selector = invocation.selector;
    OMLOG(OM::LogInfo) << "request " << selector;
    if (selector == VELPvpnSelectors::kForwardStatus) {
        // One snapshot serves both the reply and the push, so the two cannot differ. The push goes
        // to the asking connection alone.
        const ValueMap status = currentStatus();
        invocation.reply({Value(status), Value()});
        push(invocation.connection, status);
        return;
    }
    if (selector == VELPvpnSelectors::kSaveVpnServer) {
        IkeAgentConfiguration c;
        c.server = invocation.args[0].asString();
        c.localizedDescription = invocation.args[1].asString();
        const ValueMap& remote = invocation.args[2].asMap();
        auto id = remote.find(VELPvpnKeys::kLocalIdentifier);
        // An absent identifier or one of another kind leaves the field empty, and the check below
        // then refuses the request.
        if (id != remote.end() && id->second.kind() == ValueKind::String)
            c.localIdentifier = id->second.asString();
        c.onDemandEnabled = invocation.args[3].asBool();
        c.onDemandRules = toJson(invocation.args[4]);
        if (c.server.empty() || c.localIdentifier.empty() || c.localizedDescription.empty()) {
            invocation.reply({Value(currentStatus()), agentError(1, "server, description and local identifier are required")});
            return;
        }
        // The file is written before the state in memory changes, so after a failed save the agent
        // still reports the old configuration.
        if (!m_store.save(c)) {
            invocation.reply({Value(currentStatus()), agentError(2, "cannot store the configuration")});
            return;
        }
        OMLOG(OM::LogInfo) << "saved configuration for " << c.server;
        // Moves `c` away, so the log line above has to come first. Pushes to the clients are
        // issued before this request gets its reply.
        setState(std::move(c));
        invocation.reply({Value(currentStatus()), Value()});
        return;
    }
    if (selector == VELPvpnSelectors::kDisconnect) {
        // No tunnel is ever up here: disconnecting leaves the saved state.
        invocation.reply({Value(currentStatus()), Value()});
        return;
    }
    if (selector == VELPvpnSelectors::kRemoveConfiguration) {
        // Also succeeds when no file exists. setState then finds no change and pushes nothing, and
        // the caller still gets a reply without an error.
        if (!m_store.remove()) {
            invocation.reply({Value(currentStatus()), agentError(3, "cannot remove the configuration")});
            return;
        }
        setState(std::nullopt);
        invocation.reply({Value(currentStatus()), Value()});
        return;
    }
    if (selector == VELPvpnSelectors::kSetTelemetryEndpoint) {
        {
            // The lock is confined to this block because currentStatus() below takes the same
            // mutex, which is not recursive.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_telemetry = invocation.args[0].asEndpoint();
        }
        OMLOG(OM::LogInfo) << "telemetry endpoint " << invocation.args[0].asEndpoint().hex();
        invocation.reply({Value(currentStatus()), Value()});
    }
}
