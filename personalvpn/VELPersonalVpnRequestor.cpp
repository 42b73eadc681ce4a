/*
 * Sends requests to the IKE agent's peer connection and hands the statuses it pushes back to the
 * installed handler. While no status has been handled, requests are refused and a poll thread
 * keeps asking for one: requestConnectionStatus() and schedulePoll() keep each other going.
 * Synchronous requests first take a proxy, then go through callSync(), which turns transport
 * failures into errors. State under m_mutex is copied out and the lock dropped before a logger,
 * handler or peer is called, because the mutex is not recursive.
 */
#include "personalvpn/VELPersonalVpnRequestor.h"

#include "personalvpn/VELPersonalVpnClientPeers.h"
#include "personalvpn/VELPersonalVpnProtocols.h"

using namespace OM::Xpc;

namespace {

// Transport failures of the call layer, as errors of their own domain.
constexpr const char* kTransportDomain = "OMXpcErrorDomain";

// The domain is always filled in, so the result counts as set whatever the code is. The
// description is the code's name, followed by ": " and the message when there is one.
VELPvpnError transportError(const Error& error)
{
    VELPvpnError e;
    e.domain = kTransportDomain;
    e.code = static_cast<int>(error.code);
    e.description = std::string(errorCodeName(error.code)) + (error.message.empty() ? "" : ": " + error.message);
    return e;
}

// Only a map in the first position counts as a status; an empty reply or a null there gives none.
std::optional<VELPersonalVpnRequestor::StatusMap> replyStatus(const ValueList& values)
{
    if (values.empty() || values[0].kind() != ValueKind::Map)
        return std::nullopt;
    return values[0].asMap();
}

// The error is the second reply value. A reply of {map, null} gives an unset error, and so does a
// reply with fewer than two values.
VELPvpnError replyError(const ValueList& values)
{
    return values.size() < 2 ? VELPvpnError() : VELPvpnError::fromValue(values[1]);
}

// The first proxy failure in the life of the process is an error; repeats
// are expected while an agent comes and goes and stay at info level.
std::atomic<bool> gSyncProxyFailedOnce{false};
// Kept apart from the synchronous flag, so a failed save does not push the first failed forward
// request down to info level.
std::atomic<bool> gForwardProxyFailedOnce{false};

}  // namespace

std::shared_ptr<VELPersonalVpnRequestor> VELPersonalVpnRequestor::sharedInstance()
{
    // The local static is initialised once even when several threads make the first call, and it
    // holds a reference until the process exits.
    static const std::shared_ptr<VELPersonalVpnRequestor> instance = create();
    return instance;
}

std::shared_ptr<VELPersonalVpnRequestor> VELPersonalVpnRequestor::create()
{
    // std::make_shared cannot reach the private constructor. The object must be owned by a
    // shared_ptr, because weak_from_this() is handed to the callbacks and the poll thread.
    return std::shared_ptr<VELPersonalVpnRequestor>(new VELPersonalVpnRequestor());
}

VELPersonalVpnRequestor::VELPersonalVpnRequestor() : m_connectionStatusInWords(VELPvpnKeys::kStatusInvalid) {}

VELPersonalVpnRequestor::~VELPersonalVpnRequestor()
{
    {
        // Setting the flag under the poll mutex keeps the loop from testing it, missing the
        // notification and then waiting for good.
        std::lock_guard<std::mutex> lock(m_poll->mutex);
        m_poll->stop = true;
    }
    m_poll->wake.notify_all();
    if (m_pollThread.joinable()) {
        // The poll thread may itself have dropped the last reference; it
        // keeps the poll state alive and ends on its own then.
        if (m_pollThread.get_id() == std::this_thread::get_id())
            m_pollThread.detach();
        else
            m_pollThread.join();
    }
}

// ---- properties --------------------------------------------------------

void VELPersonalVpnRequestor::setLogger(std::weak_ptr<VELPersonalVpnClientLoggerProtocol> logger)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logger = std::move(logger);
}

void VELPersonalVpnRequestor::setConnectionDescription(std::optional<std::string> description)
{
    // No value makes saveVpnServer() refuse with code 2; an empty string counts as set.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectionDescription = std::move(description);
}

std::optional<std::string> VELPersonalVpnRequestor::connectionDescription() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectionDescription;
}

VELPersonalVpnRequestor::StatusMap VELPersonalVpnRequestor::onDemandRules() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_onDemandRules;
}

void VELPersonalVpnRequestor::setConnectionStatusHandler(StatusHandler handler)
{
    // Installing a handler sends nothing by itself. A delivery already under way may still run the
    // handler it copied earlier.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectionStatusHandler = std::move(handler);
}

std::string VELPersonalVpnRequestor::connectionStatusInWords() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectionStatusInWords;
}

Endpoint VELPersonalVpnRequestor::telemetryListener() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_telemetryListener;
}

void VELPersonalVpnRequestor::setStatusPollInterval(std::chrono::milliseconds interval)
{
    // Takes effect at the next schedulePoll(); requests already queued keep their due time.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pollInterval = interval;
}

void VELPersonalVpnRequestor::setRequestTimeLimit(std::chrono::milliseconds limit)
{
    // callSync() reads the limit as it starts, so a call already waiting keeps the old one.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requestTimeLimit = limit;
}

void VELPersonalVpnRequestor::attachPeers(std::weak_ptr<VELPersonalVpnClientPeers> peers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Held weakly, so the requestor does not keep the peers alive; once they are gone
    // consolePeer() returns null.
    m_peers = std::move(peers);
}

std::shared_ptr<Connection> VELPersonalVpnRequestor::consolePeer() const
{
    std::shared_ptr<VELPersonalVpnClientPeers> peers;
    {
        // The lock covers only the promotion of the weak pointer, so the peers object is never
        // called with m_mutex held.
        std::lock_guard<std::mutex> lock(m_mutex);
        peers = m_peers.lock();
    }
    return peers ? peers->consolePeer() : nullptr;
}

std::string VELPersonalVpnRequestor::domain()
{
    return "VELPersonalVpnRequestor";
}

// The description stays empty, so code 1 is logged as "error (VELPersonalVpnRequestor 1)". Here 1
// means the status is pending and 2 that the connection description is missing.
VELPvpnError VELPersonalVpnRequestor::errorWith(int64_t code)
{
    VELPvpnError error;
    error.domain = domain();
    error.code = code;
    return error;
}

// ---- logging -------------------------------------------------------------

void VELPersonalVpnRequestor::logInfo(const std::string& text) const
{
    std::shared_ptr<VELPersonalVpnClientLoggerProtocol> logger;
    {
        // The logger is pinned under the lock but called after it is released, so it may call back
        // into the requestor without deadlocking.
        std::lock_guard<std::mutex> lock(m_mutex);
        logger = m_logger.lock();
    }
    if (logger)
        logger->logInfoMsg(text);
}

void VELPersonalVpnRequestor::logInfo(const std::string& text, const VELPvpnError& error) const
{
    std::shared_ptr<VELPersonalVpnClientLoggerProtocol> logger;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        logger = m_logger.lock();
    }
    if (logger)
        logger->logInfoMsg(text, error);
}

void VELPersonalVpnRequestor::logError(const std::string& text, const VELPvpnError& error) const
{
    std::shared_ptr<VELPersonalVpnClientLoggerProtocol> logger;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        logger = m_logger.lock();
    }
    if (logger)
        logger->logErrorMsg(text, error);
}

// ---- synchronous proxy ---------------------------------------------------

VELPersonalVpnRequestor::SyncProxy VELPersonalVpnRequestor::synchronousRemoteObjectProxyWithErrorHandler(ErrorHandler onError)
{
    std::shared_ptr<Connection> peer = consolePeer();
    // This code 1 is told apart from the "status pending" code 1 by its domain alone. The handler
    // runs before the empty proxy is returned, so callers only need to return.
    if (!peer) {
        VELPvpnError error;
        error.domain = VELPvpnErrorDomain;
        error.code = 1;
        error.description = "no IKE agent registered";
        logInfo("VELPvpn No Peers for synchronousRemoteObjectProxyWithErrorHandler:", error);
        if (onError)
            onError(error);
        return SyncProxy();
    }
    return SyncProxy{std::move(peer), std::move(onError)};
}

// The proxy must hold a peer, which callers test first. A transport failure runs the proxy's
// handler and gives no value; an error reported by the agent is not a failure here and stays
// inside the returned values.
std::optional<ValueList> VELPersonalVpnRequestor::callSync(const SyncProxy& proxy, const char* selector, ValueList args)
{
    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        limit = m_requestTimeLimit;
    }
    SyncResult result = proxy.peer->callSync(selector, std::move(args), limit);
    if (result.ok())
        return std::move(result.values);
    const VELPvpnError error = transportError(result.error);
    // exchange() returns the previous value, so exactly one thread sees false and logs at error
    // level, even when several calls fail together.
    if (!gSyncProxyFailedOnce.exchange(true))
        logError("VELPvpn Error for synchronousRemoteObjectProxyWithErrorHandler:", error);
    else
        logInfo("VELPvpn Error for synchronousRemoteObjectProxyWithErrorHandler:", error);
    if (proxy.onError)
        proxy.onError(error);
    return std::nullopt;
}

// ---- requests ------------------------------------------------------------

void VELPersonalVpnRequestor::saveVpnServer(const std::string& server, const std::string& localId, bool onDemand,
                                            const SaveCompletion& completion)
{
    // Capturing by reference works because every use happens before this function returns:
    // callSync() and the proxy's handler both run within it.
    auto complete = [&completion](const std::optional<StatusMap>& status, const VELPvpnError& error) {
        if (completion)
            completion(status, error);
    };
    // Both local checks come before the proxy is taken, so a refused save never reaches the agent
    // and completes with code 1 or 2.
    if (m_connectionStatusPending) {
        logInfo("VELPvpn. Connection status pending. Cannot connect.");
        complete(std::nullopt, errorWith(1));
        return;
    }
    const StatusMap remoteConfig{{VELPvpnKeys::kLocalIdentifier, Value(localId)}};
    const std::optional<std::string> description = connectionDescription();
    if (!description) {
        logInfo("VELPvpn. Connection Description is not set. Cannot connect.");
        complete(std::nullopt, errorWith(2));
        return;
    }
    SyncProxy proxy = synchronousRemoteObjectProxyWithErrorHandler(
        [&complete](const VELPvpnError& error) { complete(std::nullopt, error); });
    if (!proxy)
        return;
    logInfo("VELPvpn saveVpnServer. Request sent.");
    std::optional<ValueList> reply = callSync(
        proxy, VELPvpnSelectors::kSaveVpnServer,
        {Value(server), Value(*description), Value(remoteConfig), Value(onDemand), Value(onDemandRules())});
    if (!reply)
        return;  // the proxy's handler has completed the call
    const VELPvpnError error = replyError(*reply);
    if (error)
        logInfo("VELPvpn saveVpnServer. Error received:", error);
    else
        logInfo("VELPvpn saveVpnServer. Response received.");
    // The agent's status and error are passed on together, so a completion can receive both.
    complete(replyStatus(*reply), error);
}

// Shared body of disconnect and remove. It returns true only when the agent answered without an
// error, or when there was nothing to remove. Refusals before sending leave *reply untouched.
bool VELPersonalVpnRequestor::sendStatusRequest(const char* what, const char* selector, std::optional<StatusMap>* reply)
{
    const std::string name(what);
    if (m_connectionStatusPending) {
        logInfo("VELPvpn. Connection status pending. Cannot " + name + ".");
        return false;
    }
    // With no handler, a transport failure shows only as a missing result. The peer is checked
    // before the "invalid" shortcut below, so a removal without an agent fails even if no
    // configuration exists.
    SyncProxy proxy = synchronousRemoteObjectProxyWithErrorHandler(nullptr);
    if (!proxy)
        return false;
    // This path succeeds without sending and without writing to *reply.
    if (name == "removeConfiguration" && connectionStatusInWords() == VELPvpnKeys::kStatusInvalid)
        return true;  // nothing to remove
    // The short name serves the refusal text ("Cannot disconnect."), the longer label the request
    // logs.
    const std::string label = name == "disconnect" ? "disconnectFromVpnServer" : name;
    logInfo("VELPvpn " + label + ". Request sent.");
    std::optional<ValueList> values = callSync(proxy, selector, {});
    if (!values) {
        // No answer from the agent: nothing is known to have happened.
        if (reply)
            *reply = std::nullopt;
        return false;
    }
    const VELPvpnError error = replyError(*values);
    if (error)
        logInfo("VELPvpn " + label + ". Error received:", error);
    else
        logInfo("VELPvpn " + label + ". Response received.");
    if (reply)
        *reply = replyStatus(*values);
    return !error;
}

bool VELPersonalVpnRequestor::disconnectFromVpnServer(std::optional<StatusMap>* reply)
{
    return sendStatusRequest("disconnect", VELPvpnSelectors::kDisconnect, reply);
}

bool VELPersonalVpnRequestor::removeConfiguration(std::optional<StatusMap>* reply)
{
    return sendStatusRequest("removeConfiguration", VELPvpnSelectors::kRemoveConfiguration, reply);
}

// ---- status --------------------------------------------------------------

void VELPersonalVpnRequestor::requestConnectionStatus()
{
    // This test ends the polling chain: once a status has been handled, the next round returns
    // here and schedules nothing more.
    if (!m_connectionStatusPending)
        return;
    std::shared_ptr<Connection> peer = consolePeer();
    if (!peer)
        return;
    bool haveHandler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        haveHandler = static_cast<bool>(m_connectionStatusHandler);
    }
    // Without a handler nothing is asked, but the next round is still scheduled. With the default
    // 5000 ms, a handler installed 2 s after this round is first served by the round 3 s later.
    if (haveHandler)
        askToForwardConnectionStatus(peer);
    schedulePoll();
}

// Sends without waiting. The reply is only checked for an error and logged; the status itself is
// taken from didReceiveVpnStatus().
void VELPersonalVpnRequestor::askToForwardConnectionStatus(const std::shared_ptr<Connection>& peer)
{
    if (!peer)
        return;
    // The callbacks hold a weak pointer, so an unanswered request does not keep the requestor
    // alive; a late answer is dropped.
    std::weak_ptr<VELPersonalVpnRequestor> weak = weak_from_this();
    auto onError = [weak](const Error& e) {
        auto self = weak.lock();
        if (!self)
            return;
        const VELPvpnError error = transportError(e);
        if (!gForwardProxyFailedOnce.exchange(true))
            self->logError("VELPvpn forwardConnectionStatus. Proxy Error:", error);
        else
            self->logInfo("VELPvpn forwardConnectionStatus. Proxy Error:", error);
    };
    logInfo("VELPvpn forwardConnectionStatus. Request sent.");
    peer->call(
        VELPvpnSelectors::kForwardStatus, {},
        [weak](const ValueList& values) {
            auto self = weak.lock();
            if (!self)
                return;
            const VELPvpnError error = replyError(values);
            if (error)
                self->logInfo("VELPvpn forwardConnectionStatus. Error received:", error);
            else
                self->logInfo("VELPvpn forwardConnectionStatus. Response received.");
        },
        onError);
}

void VELPersonalVpnRequestor::didReceiveVpnStatus(const StatusMap& status, const std::function<void()>& ack)
{
    logInfo("VELPvpn Received connection status");
    auto name = status.find(VELPvpnKeys::kStatusName);
    // Without a text name nothing changes: the status stays pending, the handler is not called and
    // neither is ack.
    if (name == status.end() || name->second.kind() != ValueKind::String) {
        logInfo("VELPvpn Received connection status with no value for connectionStatusName");
        return;
    }
    StatusHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connectionStatusInWords = name->second.asString();
        // The handler is copied so it can run without the lock, which lets it read properties or
        // replace itself.
        handler = m_connectionStatusHandler;
    }
    if (handler) {
        // Cleared before the handler runs, so a request made from inside it passes the pending
        // check. With no handler the words are still updated and the push acknowledged, but the
        // status stays pending and polling goes on.
        m_connectionStatusPending = false;
        handler(status);
    } else {
        logInfo("VELPvpn connection status handler not available.");
    }
    if (ack)
        ack();
}

ExportedObject VELPersonalVpnRequestor::exportedObject()
{
    ExportedObject object(VELPersonalVpnClientProtocol());
    // The exported object holds the requestor weakly, so a connection that keeps the object does
    // not prolong the requestor's life.
    std::weak_ptr<VELPersonalVpnRequestor> weak = weak_from_this();
    object.on(VELPvpnSelectors::kDidReceiveStatus, [weak](Invocation& invocation) {
        auto self = weak.lock();
        if (!self)
            return;  // the agent's call is answered with NoReply
        // The reply is copied into the acknowledgement closure, which sends an empty reply, as the
        // client protocol declares.
        Reply reply = invocation.reply;
        self->didReceiveVpnStatus(invocation.args[0].asMap(), [reply] { reply({}); });
    });
    return object;
}

// ---- telemetry -----------------------------------------------------------

bool VELPersonalVpnRequestor::setTelemetryListenerEndpoint(const Endpoint& endpoint)
{
    // An invalid endpoint is refused and the stored one kept.
    if (!endpoint.isValid())
        return false;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Endpoint and pending flag change together under the lock. The lock is released before
        // updateTelemetryListenerEndpoint(), which takes it again through telemetryListener().
        if (endpoint != m_telemetryListener) {
            m_telemetryListener = endpoint;
            m_telemetryListenerPending = true;
            changed = true;
        }
    }
    if (!changed) {
        logInfo("VELPvpn setTelemetryListenerEndpoint. Telemetry listener not changed.");
        return true;
    }
    logInfo("VELPvpn setTelemetryListenerEndpoint. New telemetry listener detected.");
    return updateTelemetryListenerEndpoint();
}

bool VELPersonalVpnRequestor::updateTelemetryListenerEndpoint()
{
    const Endpoint endpoint = telemetryListener();
    if (!endpoint.isValid()) {
        logInfo("VELPvpn updateTelemetryListenerEndpoint. Telemetry listener not available.");
        return false;
    }
    // False here means that nothing was sent, not that the hand-over failed.
    if (!m_telemetryListenerPending) {
        logInfo("VELPvpn updateTelemetryListenerEndpoint. Telemetry listener already set");
        return false;
    }
    SyncProxy proxy = synchronousRemoteObjectProxyWithErrorHandler(nullptr);
    if (!proxy)
        return false;
    logInfo("VELPvpn updateTelemetryListenerEndpoint. Request sent.");
    std::optional<ValueList> values = callSync(proxy, VELPvpnSelectors::kSetTelemetryEndpoint, {Value(endpoint)});
    if (!values)
        return false;  // still pending: the next registration sends it again
    const VELPvpnError error = replyError(*values);
    if (error) {
        logInfo("VELPvpn updateTelemetryListenerEndpoint. Error received:", error);
        return false;
    }
    logInfo("VELPvpn updateTelemetryListenerEndpoint. Response received.");
    // Reached only after the agent accepted the endpoint; a transport failure or an error reply
    // leaves the flag set, so a later call sends it again.
    m_telemetryListenerPending = false;
    return true;
}

// ---- agent presence ------------------------------------------------------

void VELPersonalVpnRequestor::ikeAgentConnected()
{
    // Only raises the two flags and sends nothing; requestConnectionStatus() and
    // updateTelemetryListenerEndpoint() do the sending. The last known status words are kept.
    logInfo("VELPvpn ikeAgentConnected.");
    m_connectionStatusPending = true;
    m_telemetryListenerPending = true;
}

void VELPersonalVpnRequestor::ikeAgentDropped()
{
    // Raises the same flags as a connection, since what the departed agent reported or was given
    // does not hold for the next one.
    logInfo("VELPvpn ikeAgentDropped.");
    m_connectionStatusPending = true;
    m_telemetryListenerPending = true;
}

// ---- delayed status requests ---------------------------------------------

void VELPersonalVpnRequestor::schedulePoll()
{
    std::chrono::milliseconds interval;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        interval = m_pollInterval;
    }
    {
        // The interval was copied in its own scope, so m_mutex and the poll mutex are never held
        // together here.
        std::lock_guard<std::mutex> lock(m_poll->mutex);
        if (m_poll->stop)
            return;
        // A multiset keeps requests that fall on the same instant as separate entries.
        m_poll->due.insert(std::chrono::steady_clock::now() + interval);
        // The thread starts with the first delayed request. It gets the shared poll state and a
        // weak pointer, so it does not keep the requestor alive and can outlive it.
        if (!m_pollThread.joinable())
            m_pollThread = std::thread(&VELPersonalVpnRequestor::pollLoop, m_poll, weak_from_this());
    }
    // Wakes the loop even if it is already waiting, since the new entry may be due sooner, for
    // example after the interval was shortened.
    m_poll->wake.notify_all();
}

// Static, and works only on the shared state, because the requestor may be destroyed while the
// loop runs.
void VELPersonalVpnRequestor::pollLoop(std::shared_ptr<PollState> state, std::weak_ptr<VELPersonalVpnRequestor> weak)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->stop) {
        if (state->due.empty()) {
            state->wake.wait(lock);
            continue;
        }
        const auto due = *state->due.begin();
        // Waits can end early, through a new entry, a stop or a spurious wake, so the loop starts
        // over and looks at the earliest entry again.
        if (std::chrono::steady_clock::now() < due) {
            state->wake.wait_until(lock, due);
            continue;
        }
        state->due.erase(state->due.begin());
        // The mutex must be free here: requestConnectionStatus() takes it again through
        // schedulePoll(), and so does the destructor if self turns out to be the last reference.
        // The if statement ends self's life before the lock is retaken.
        lock.unlock();
        if (auto self = weak.lock())
            self->requestConnectionStatus();
        lock.lock();
    }
}
