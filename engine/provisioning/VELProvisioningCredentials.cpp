/*
 * Creates the credential handlers around one shared context and links them by callbacks. Newly
 * installed or renewed client credentials trigger a check for the IPsec certificate, and a renewal
 * can ask for entirely new credentials. The callbacks and hooks hold weak pointers, so they do
 * nothing once a handler is gone.
 */
#include "engine/provisioning/VELProvisioningCredentials.h"

VELProvisioningCredentials::VELProvisioningCredentials(VELCredentialsContext context)
    : m_context(VELCredentialsContext::withDefaults(std::move(context))),
      m_backendTime(m_context->manager->backendTime()),
      m_credentials(std::make_shared<VELClientCredentials>(m_context)),
      m_ipsecInfo(std::make_shared<VELIpSecCertificateInfo>(m_context)),
      m_ipsec(std::make_shared<VELIpSecCertificate>(m_context, m_ipsecInfo)),
      m_renewal(std::make_shared<VELCertificateRenewal>(m_context, m_backendTime))
{
    std::weak_ptr<VELIpSecCertificate> ipsec = m_ipsec;
    auto followClientCertificate = [ipsec] {
        if (auto p = ipsec.lock())
            p->requestIpSecCertificateIfNeeded();
    };
    m_credentials->setCredentialsInstalledHandler(followClientCertificate);
    m_renewal->setRenewedHandler(followClientCertificate);
    std::weak_ptr<VELClientCredentials> credentials = m_credentials;
    // Returns false when the credentials handler no longer exists, just as when no request could
    // be created. A shared pointer here would let the renewal keep that handler alive.
    m_renewal->setNewCredentialsRequester([credentials] {
        auto p = credentials.lock();
        return p && p->createCredentialsRequest();
    });
}

void VELProvisioningCredentials::installHooks(ProvisioningManager::SetupHooks& hooks)
{
    std::weak_ptr<VELClientCredentials> credentials = m_credentials;
    std::weak_ptr<VELIpSecCertificateInfo> info = m_ipsecInfo;
    std::weak_ptr<VELIpSecCertificate> ipsec = m_ipsec;
    hooks.createCredentialsRequest = [credentials] {
        auto p = credentials.lock();
        return p && p->createCredentialsRequest();
    };
    hooks.updateIpSecCertificateInfo = [info] {
        if (auto p = info.lock())
            p->update();
    };
    hooks.requestIpSecCertificateIfNeeded = [ipsec] {
        if (auto p = ipsec.lock())
            p->requestIpSecCertificateIfNeeded();
    };
}
