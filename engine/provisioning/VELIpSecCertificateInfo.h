// VELIpSecCertificateInfo: what IPsec identity is installed, and whether it
// belongs to the current client certificate.
//
// The local identifier (product keychain, "ipsec"/"localId") names the
// identity: its text before the first "@" is matched whole against the
// subject of the identities in the system keychain. The found certificate's
// common name and the local identifier are remembered; `update` is true when
// that common name equals the client certificate's.
// Runs on the scheduler thread.
#pragma once

#include "engine/provisioning/VELCredentialsContext.h"

#include <memory>
#include <string>

class VELIpSecCertificateInfo {
public:
    explicit VELIpSecCertificateInfo(std::shared_ptr<VELCredentialsContext> context);

    // updateIpSecCertificateInfo.
    bool update();

    const std::string& ipsecCertificateCommonName() const { return m_commonName; }
    const std::string& ipsecLocalIdentifier() const { return m_localIdentifier; }

private:
    bool copyIpsecCertificateCommonName();
    bool loadIpsecData();
    void refreshProductKeychainSecret();

    std::shared_ptr<VELCredentialsContext> m_context;
    std::string m_commonName;
    std::string m_localIdentifier;
};
