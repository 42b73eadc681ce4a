// VELClientCredentials: obtains the client certificate, the TLS identity
// with which the engine authenticates every backend request.
//
// - createCredentialsRequest posts the product keychain key's public key and
//   the installation RID to "/vel-prov/0/id2" (credentials state 0 -> 1).
// - receivedCredentials has the privileged helper store the issued
//   certificate next to the key (1 -> 2) and installs the identity into the
//   HTTPS session; the agent hears the outcome as request type 1.
// - A reply without a certificate, or a certificate the helper did not
//   store, is an error for the agent (108 and 105) even when an older
//   identity is still installed: that identity is not the one asked for, and
//   reporting success would leave the agent believing new credentials exist.
// Runs on the scheduler thread; the helper call blocks it within the
// helper client's time limit.
#pragma once

#include "engine/provisioning/PvpnError.h"
#include "engine/provisioning/VELCredentialsContext.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The public key (SubjectPublicKeyInfo PEM) of the product keychain's key,
// or with `temporary` of the key the helper makes in the temporary keychain.
bool generateRsaKey(const VELCredentialsContext& context, std::string& publicKeyPem, bool temporary);

class VELClientCredentials : public std::enable_shared_from_this<VELClientCredentials> {
public:
    explicit VELClientCredentials(std::shared_ptr<VELCredentialsContext> context);

    bool createCredentialsRequest();
    void receivedCredentials(const std::vector<uint8_t>& body);
    void errorReceivingCredentials(PvpnError error, int httpStatus);
    bool saveClientCertificate(const std::string& certificatePem);

    // Runs after new credentials were installed (the IPsec identity follows them).
    void setCredentialsInstalledHandler(std::function<void()> handler) { m_onInstalled = std::move(handler); }

private:
    std::shared_ptr<VELCredentialsContext> m_context;
    std::function<void()> m_onInstalled;
};
