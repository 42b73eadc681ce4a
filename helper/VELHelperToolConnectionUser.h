// VELHelperToolConnectionUser: the object the helper exports on a client
// connection of the user role (every accepted client but the engine's
// service user). It carries out the user commands of its table and checks a
// client's authorization for commands that need a right.
//
// One object per accepted connection; it knows the helper through a weak
// reference (mainHelper), so it never keeps the helper alive, and the peer
// as the connection's check saw it. Commands run on the connection's own
// queue.
#pragma once

#include "helper/VELHelperToolPeerCheck.h"
#include "platform/authorization/AuthorizationStatus.h"
#include "platform/xpc/XpcExportedObject.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class VELHelperTool;
namespace OM {
class Authorization;
}

class VELHelperToolConnectionUser : public std::enable_shared_from_this<VELHelperToolConnectionUser> {
public:
    explicit VELHelperToolConnectionUser(VELHelperToolPeer peer);
    virtual ~VELHelperToolConnectionUser();

    void setMainHelper(std::weak_ptr<VELHelperTool> helper);
    std::shared_ptr<VELHelperTool> mainHelper() const;
    const VELHelperToolPeer& peer() const { return m_peer; }

    // The connection's exported object: the role's table with the commands
    // this object carries out. A command of the table without a handler yet
    // is refused to the caller as not implemented.
    OM::Xpc::ExportedObject exportedObject();

    // errAuthorizationSuccess when the peer holds the command's right;
    // errAuthorizationParam (-50) for authorization data that is not exactly
    // 32 bytes, before anything else is asked; otherwise the authorization
    // module's status.
    OM::AuthorizationStatus checkAuthorization(const std::vector<uint8_t>& authorization,
                                               const std::string& command) const;
    // The same for a command that carries no authorization data: the peer's
    // process is asked about as the connection identified it.
    OM::AuthorizationStatus checkPeerAuthorization(const std::string& command) const;

protected:
    virtual OM::Xpc::Interface interface() const;
    virtual void addHandlers(OM::Xpc::ExportedObject& object);
    // Whether the peer is the engine, the one client that opens the main
    // keychain with its secret and hands over updates without an
    // administrator's consent.
    virtual bool servesEngine() const { return false; }

private:
    void getVersionAndEndpoint(OM::Xpc::Invocation& invocation);
    void initWithCertificateForMigration(OM::Xpc::Invocation& invocation);
    void setupApp(OM::Xpc::Invocation& invocation);
    void updateWithPkg(OM::Xpc::Invocation& invocation);
    void gatherDiagnostics(OM::Xpc::Invocation& invocation);
    void startVpnService(OM::Xpc::Invocation& invocation);
    // Registers the client's event listener at `endpoint`, in the place of
    // the one this client connection registered before; it leaves the
    // helper's list when its connection is invalidated or interrupted, or
    // when the helper keeps no more of its user's (VELHelperTool).
    void addListenerEndPoint(const OM::Xpc::Endpoint& endpoint);
    // Whether the peer holds the command's right (an administrator's
    // consent): commands that act as root on the whole system are refused to
    // anyone else (logged under `function`, with the status in `status`).
    bool isAuthorized(const std::vector<uint8_t>& authorization, const char* command, const char* function,
                      OM::AuthorizationStatus* status = nullptr) const;
    static OM::AuthorizationStatus askForRight(OM::Authorization& reference, const std::string& command);

    const VELHelperToolPeer m_peer;
    // Names this client connection among the helper's event connections.
    const uint64_t m_clientId;
    mutable std::mutex m_mutex;
    std::weak_ptr<VELHelperTool> m_mainHelper;
};
