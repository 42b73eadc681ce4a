// VELIpSecCertificate: obtains the IPsec identity for IKEv2 from
// "/vel-prov/0/a/ios-id" (a PKCS#12 archive in Base64, its password and the
// local identifier) once client credentials exist, and has the privileged
// helper store it in the system keychain.
//
// An identity is requested when none is known or when the installed one
// does not carry the client certificate's common name (after a renewal or
// new credentials), so IKEv2 never runs with an identity of an old
// certificate. One request at a time. The archive and its password are
// secrets: they go to the helper and never into a log record.
// Runs on the scheduler thread.
#pragma once

#include "engine/provisioning/PvpnError.h"
#include "engine/provisioning/VELCredentialsContext.h"
#include "engine/provisioning/VELIpSecCertificateInfo.h"

#include <memory>
#include <string>
#include <vector>

class VELIpSecCertificate : public std::enable_shared_from_this<VELIpSecCertificate> {
public:
    VELIpSecCertificate(std::shared_ptr<VELCredentialsContext> context, std::shared_ptr<VELIpSecCertificateInfo> info);

    void requestIpSecCertificateIfNeeded();
    void receivedIpsecCertResponse(const std::vector<uint8_t>& body);
    void errorReceivingIpSecCert(PvpnError error, int httpStatus);
    bool saveIpsecParameters(const std::string& identityData, const std::string& password,
                             const std::string& localIdentifier);
    void createIkeAgentPlistIfNeeded();

    bool requestOngoing() const { return m_ipsecCertRequestOngoing; }

private:
    bool identityMatchesClient() const;

    std::shared_ptr<VELCredentialsContext> m_context;
    std::shared_ptr<VELIpSecCertificateInfo> m_info;
    bool m_ipsecCertRequestOngoing = false;
};
