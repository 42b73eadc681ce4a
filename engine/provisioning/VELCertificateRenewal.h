// VELCertificateRenewal: renews the client certificate once half of its
// validity has passed on the backend clock (VELBackendTime).
//
// The helper makes a key in the temporary keychain; its public key goes to
// "/vel-prov/0/a/renew"; the helper then makes that key and the renewed
// certificate the client identity, which goes into the HTTPS session. The
// old identity stays in use until then; a failed attempt is retried at the
// agent's next check.
//
// An expired certificate cannot be renewed (the backend no longer accepts
// it), so it leads to a new credentials request instead of a check that
// fails forever. After a renewal the IPsec identity is checked again: it
// must carry the renewed certificate's common name.
#pragma once

#include "engine/provisioning/PvpnError.h"
#include "engine/provisioning/VELCredentialsContext.h"

#include <functional>
#include <memory>
#include <vector>

class VELBackendTime;

class VELCertificateRenewal : public std::enable_shared_from_this<VELCertificateRenewal> {
public:
    VELCertificateRenewal(std::shared_ptr<VELCredentialsContext> context, std::shared_ptr<VELBackendTime> backendTime);

    bool checkCertRenewal();
    bool doCertRenewal();
    void receivedRenewedCredentials(const std::vector<uint8_t>& body);
    void errorInCredentialsRenewal(PvpnError error, int httpStatus);

    // Asks for new credentials (the expired case); returns whether it did.
    void setNewCredentialsRequester(std::function<bool()> requester) { m_requestCredentials = std::move(requester); }
    // Runs after a renewed identity was installed.
    void setRenewedHandler(std::function<void()> handler) { m_onRenewed = std::move(handler); }

private:
    bool handleRenewedCertificate(const std::string& certificatePem);

    std::shared_ptr<VELCredentialsContext> m_context;
    std::shared_ptr<VELBackendTime> m_backendTime;
    std::function<bool()> m_requestCredentials;
    std::function<void()> m_onRenewed;
};
