/*
 * Opens a connection to each agent that registers and keeps the accepted ones in a list under a
 * mutex. A registration passes the user check, then the check of the process behind the endpoint,
 * and only then enters the list and triggers a status request. Losses come back through the
 * connection's handlers, which remove the peer. Connections are torn down outside the mutex,
 * because their handlers take it.
 */
#include "personalvpn/VELPersonalVpnClientPeers.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/VELCodeSignature.h"
#include "personalvpn/VELPersonalVpnProtocols.h"
#include "platform/session/ConsoleUser.h"

using namespace OM::Xpc;

namespace {

VELPvpnError registrationError(int64_t code, const std::string& description)
{
    VELPvpnError error;
    error.domain = VELPvpnErrorDomain;
    error.code = code;
    error.description = description;
    return error;
}

}  // namespace

std::shared_ptr<VELPersonalVpnClientPeers> VELPersonalVpnClientPeers::sharedInstance()
{
    static const std::shared_ptr<VELPersonalVpnClientPeers> instance = create(VELPersonalVpnRequestor::sharedInstance());
    return instance;
}

std::shared_ptr<VELPersonalVpnClientPeers> VELPersonalVpnClientPeers::create(std::shared_ptr<VELPersonalVpnRequestor> requestor)
{
    // The constructor is private, so make_shared cannot reach it. The requestor is attached
    // afterwards because it needs the finished shared pointer, which does not exist inside the
    // constructor.
    std::shared_ptr<VELPersonalVpnClientPeers> peers(new VELPersonalVpnClientPeers(std::move(requestor)));
    peers->m_requestor->attachPeers(peers);
    return peers;
}

VELPersonalVpnClientPeers::VELPersonalVpnClientPeers(std::shared_ptr<VELPersonalVpnRequestor> requestor)
    : m_requestor(std::move(requestor))
{
}

void VELPersonalVpnClientPeers::setAgentRequirement(const std::string& requirement)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requirement = requirement;
}

VELPvpnError VELPersonalVpnClientPeers::addListenerEndpoint(const Endpoint& endpoint, uid_t agentUid)
{
    const std::shared_ptr<VELPersonalVpnRequestor> requestor = m_requestor;
    requestor->logInfo("VELPvpn received request for addListenerEndpoint");
    if (!endpoint.isValid())
        return registrationError(3, "no endpoint");

    // Any local user may run a signed agent; only root's or the console
    // user's may receive the console's VPN settings.
    if (agentUid != 0) {
        const std::optional<uid_t> console = ConsoleUser::currentUid();
        // With nobody at the console only root passes. If the console user is 501, an agent of 502
        // is refused; the exact reason goes to the log and the caller gets a general one.
        if (!console || *console != agentUid) {
            requestor->logInfo("VELPvpn addListenerEndpoint refused IKE agent",
                               registrationError(2, "user " + std::to_string(agentUid)
                                                        + " is neither root nor the console user"));
            return registrationError(2, "IKE agent refused or unreachable");
        }
    }

    std::string requirement;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_invalidated) {
            requestor->logInfo("VELPvpn addListenerEndpoint after invalidate: not recorded");
            return registrationError(4, "peer registry invalidated");
        }
        // The copy lets the peer check run without the lock. A requirement set later applies to
        // later registrations only.
        requirement = m_requirement;
    }

    std::shared_ptr<Connection> connection = Connection::toEndpoint(endpoint);
    connection->setExportedObject(requestor->exportedObject());
    connection->setRemoteInterface(VELPersonalVpnServerProtocol());
    // The connection holds its own handlers, so a strong pointer in them would keep it alive
    // forever.
    std::weak_ptr<Connection> weakConnection = connection;
    connection->setPeerRequirement([weakConnection, requirement, agentUid](const PeerCredentials& agent) {
        if (agent.uid() != agentUid)
            return false;  // another user's listener behind the endpoint
        return checkSignatureWithConnection(weakConnection.lock(), requirement);
    });
    // The registry is held strongly by the handlers: it outlives its peers.
    std::shared_ptr<VELPersonalVpnClientPeers> self = shared_from_this();
    connection->setInvalidationHandler([self, weakConnection] { self->dropped(weakConnection.lock(), false); });
    connection->setInterruptionHandler([self, weakConnection] { self->dropped(weakConnection.lock(), true); });
    connection->resume();

    bool recorded = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A failed or refused resume has already invalidated the connection;
        // its handler found nothing to remove, so it is simply not added.
        if (connection->isActive() && !m_invalidated) {
            m_peers.push_back(connection);
            recorded = true;
        }
    }
    if (!recorded) {
        const Error why = connection->failure();
        requestor->logInfo("VELPvpn addListenerEndpoint refused IKE agent",
                           registrationError(2, why.message.empty() ? "not reachable" : why.message));
        connection->setInvalidationHandler(nullptr);
        connection->setInterruptionHandler(nullptr);
        // Outside our lock: invalidate() waits for the connection's handlers,
        // and the invalidation handler already queued takes that lock.
        connection->invalidate();
        return registrationError(2, "IKE agent refused or unreachable");
    }

    requestor->ikeAgentConnected();
    requestor->requestConnectionStatus();
    requestor->updateTelemetryListenerEndpoint();
    return VELPvpnError();
}

// Serves both handlers. Clearing the invalidation handler keeps an interruption followed by an
// invalidation from being reported as two drops.
void VELPersonalVpnClientPeers::dropped(const std::shared_ptr<Connection>& connection, bool interrupted)
{
    m_requestor->logInfo(interrupted ? "VELPvpn addListenerEndpoint received interrupt"
                                     : "VELPvpn addListenerEndpoint received invalidation");
    m_requestor->ikeAgentDropped();
    if (!connection)
        return;
    connection->setInvalidationHandler(nullptr);
    bool remaining = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_peers.erase(std::remove(m_peers.begin(), m_peers.end(), connection), m_peers.end());
        remaining = !m_peers.empty();
    }
    // Without this the status would stay pending until the older agent
    // happened to push a change, refusing every request meanwhile.
    if (remaining)
        m_requestor->requestConnectionStatus();
}

void VELPersonalVpnClientPeers::handleRegistration(Invocation& invocation)
{
    // A call without a connection gets the highest user id, which cannot pass for root's 0.
    const uid_t uid = invocation.connection ? invocation.connection->peer().uid() : static_cast<uid_t>(-1);
    const VELPvpnError error = addListenerEndpoint(invocation.args[0].asEndpoint(), uid);
    invocation.reply({Value(), error.toValue()});
}

std::shared_ptr<Connection> VELPersonalVpnClientPeers::consolePeer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peers.empty() ? nullptr : m_peers.back();
}

std::vector<std::shared_ptr<Connection>> VELPersonalVpnClientPeers::peers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Callers get a copy, so they can walk it while peers come and go.
    return m_peers;
}

void VELPersonalVpnClientPeers::invalidate()
{
    std::vector<std::shared_ptr<Connection>> peers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Emptying the list and setting the flag under one lock leaves no gap: a concurrent
        // registration is either in the swapped list or sees the flag.
        peers.swap(m_peers);
        m_invalidated = true;
    }
    for (const auto& peer : peers) {
        // Handlers go first, so a deliberate teardown is not reported to the requestor as a lost
        // agent.
        peer->setInvalidationHandler(nullptr);
        peer->setInterruptionHandler(nullptr);
        peer->invalidate();
    }
}
