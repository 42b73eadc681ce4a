/*
 * Serves one connected peer: it builds the object exported to that peer, routes each command to a
 * method, and checks administrator rights on the peer's behalf. The peer's identity is fixed at
 * construction, while the main helper is attached separately and held weakly, so methods must
 * fetch it through the accessor and cope with null. Authorization checks, with or without a block
 * sent by the client, end in the same request for the right that belongs to the command.
 */
#include "helper/VELHelperToolConnectionUser.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "helper/VELHelperTool.h"
#include "helper/VELHelperToolAuth.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/authorization/Authorization.h"

#include <atomic>

using namespace OM::Xpc;
namespace S = VELHelperToolSelectors;

namespace {

// The atomic increment gives connections created on different threads distinct ids, starting at 1.
uint64_t nextClientId()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

} // namespace

VELHelperToolConnectionUser::VELHelperToolConnectionUser(VELHelperToolPeer peer)
    : m_peer(std::move(peer)), m_clientId(nextClientId())
{
}

VELHelperToolConnectionUser::~VELHelperToolConnectionUser() = default;

void VELHelperToolConnectionUser::setMainHelper(std::weak_ptr<VELHelperTool> helper)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mainHelper = std::move(helper);
}

// Turns the weak reference into an owning one under the same mutex as the setter. The result is
// null before a helper is set and after it is destroyed; otherwise the caller's copy keeps the
// helper alive while it is used.
std::shared_ptr<VELHelperTool> VELHelperToolConnectionUser::mainHelper() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mainHelper.lock();
}

Interface VELHelperToolConnectionUser::interface() const
{
    return VELHelperToolProtocolUser();
}

ExportedObject VELHelperToolConnectionUser::exportedObject()
{
    // Both calls are virtual, so a derived class supplies its own interface and handlers here. The
    // object must already be owned by a shared_ptr, because registering handlers calls
    // shared_from_this.
    ExportedObject object(interface());
    addHandlers(object);
    return object;
}

void VELHelperToolConnectionUser::addHandlers(ExportedObject& object)
{
    // The handlers keep this object alive for as long as the connection
    // exports it.
    auto self = shared_from_this();
    object.on(S::kGetVersionAndEndpoint, [self](Invocation& invocation) { self->getVersionAndEndpoint(invocation); });
    object.on(S::kInitWithCertificateForMigration,
              [self](Invocation& invocation) { self->initWithCertificateForMigration(invocation); });
    object.on(S::kSetupApp, [self](Invocation& invocation) { self->setupApp(invocation); });
    object.on(S::kUpdateWithPkg, [self](Invocation& invocation) { self->updateWithPkg(invocation); });
    object.on(S::kGatherDiagnostics, [self](Invocation& invocation) { self->gatherDiagnostics(invocation); });
    object.on(S::kStartVpnService, [self](Invocation& invocation) { self->startVpnService(invocation); });
    // Unlike the other handlers, this one passes on only the endpoint argument and not the
    // invocation, so the method it calls cannot reply.
    object.on(S::kAddListenerEndPoint,
              [self](Invocation& invocation) { self->addListenerEndPoint(invocation.args[0].asEndpoint()); });
}

void VELHelperToolConnectionUser::getVersionAndEndpoint(Invocation& invocation)
{
    const auto helper = mainHelper();
    const Endpoint endpoint = helper ? helper->endpoint() : Endpoint();
    // A reply is sent even without a helper or a valid endpoint: the version comes first and an
    // empty value takes the endpoint's place.
    invocation.reply({Value(getVersion()), endpoint.isValid() ? Value(endpoint) : Value()});
}

OM::AuthorizationStatus VELHelperToolConnectionUser::checkAuthorization(const std::vector<uint8_t>& authorization,
                                                                        const std::string& command) const
{
    // A malformed block never reaches the authorization services.
    if (authorization.size() != OM::kAuthorizationExternalFormLength)
        return OM::errAuthorizationParam;
    std::shared_ptr<OM::Authorization> reference;
    // The subject comes from the identity stored for the connection, not from the block the client
    // sent. The start time accompanies the pid because the system can reuse a pid for a later
    // process.
    const OM::AuthorizationStatus created = OM::Authorization::createFromExternalForm(
        authorization.data(), authorization.size(),
        OM::AuthorizationSubject{m_peer.uid, m_peer.gid, m_peer.pid, m_peer.startTime}, reference);
    if (created != OM::errAuthorizationSuccess)
        return created;
    // The reference is released when it goes out of scope, whatever the answer.
    return askForRight(*reference, command);
}

OM::AuthorizationStatus VELHelperToolConnectionUser::askForRight(OM::Authorization& reference,
                                                                 const std::string& command)
{
    // The selector is first translated to its right, so setupApp's selector asks for the name
    // ending in ".set-up". The flags let the user be prompted during the call, which may therefore
    // take as long as the answer does.
    return reference.copyRights(VELHelperToolAuth::authorizationRightForCommand(command),
                                OM::kAuthorizationFlagInteractionAllowed | OM::kAuthorizationFlagExtendRights);
}

OM::AuthorizationStatus VELHelperToolConnectionUser::checkPeerAuthorization(const std::string& command) const
{
    // The external form carries no authority of its own: a reference speaks
    // for the peer as the connection identified it, so a command that sends
    // none is asked about the same way.
    OM::Authorization reference(OM::AuthorizationSubject{m_peer.uid, m_peer.gid, m_peer.pid, m_peer.startTime},
                                OM::AuthorizationExternalForm{});
    return askForRight(reference, command);
}
