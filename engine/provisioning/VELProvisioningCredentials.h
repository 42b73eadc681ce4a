// VELProvisioningCredentials: the credential handlers of one provisioning
// manager, wired together: client credentials, their renewal on the backend
// clock and the IPsec identity that must follow the client certificate.
// The manager's set-up reaches them through the hooks `installHooks` fills;
// the agent calls checkCertRenewal and the client status hands over the
// backend time. Destroy it after the manager (pending replies reach it only
// while it lives). Scheduler thread only.
#pragma once

#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELBackendTime.h"
#include "engine/provisioning/VELCertificateRenewal.h"
#include "engine/provisioning/VELClientCredentials.h"
#include "engine/provisioning/VELCredentialsContext.h"
#include "engine/provisioning/VELIpSecCertificate.h"
#include "engine/provisioning/VELIpSecCertificateInfo.h"

#include <memory>

class VELProvisioningCredentials {
public:
    // context.manager must be set; renewal runs on its backend clock.
    explicit VELProvisioningCredentials(VELCredentialsContext context);

    // Fills the credential steps of the manager's set-up hooks.
    void installHooks(ProvisioningManager::SetupHooks& hooks);

    bool createCredentialsRequest() { return m_credentials->createCredentialsRequest(); }
    bool checkCertRenewal() { return m_renewal->checkCertRenewal(); }
    bool updateIpSecCertificateInfo() { return m_ipsecInfo->update(); }
    void requestIpSecCertificateIfNeeded() { m_ipsec->requestIpSecCertificateIfNeeded(); }
    void updateBackendNow(int64_t now) { m_backendTime->updateBackendNow(now); }
    int64_t getComputedBackendNow() { return m_backendTime->getComputedBackendNow(); }

    const std::shared_ptr<VELCredentialsContext>& context() const { return m_context; }
    VELClientCredentials& credentials() { return *m_credentials; }
    VELCertificateRenewal& renewal() { return *m_renewal; }
    VELIpSecCertificate& ipsec() { return *m_ipsec; }
    VELIpSecCertificateInfo& ipsecInfo() { return *m_ipsecInfo; }

private:
    std::shared_ptr<VELCredentialsContext> m_context;
    const std::shared_ptr<VELBackendTime> m_backendTime;
    std::shared_ptr<VELClientCredentials> m_credentials;
    std::shared_ptr<VELIpSecCertificateInfo> m_ipsecInfo;
    std::shared_ptr<VELIpSecCertificate> m_ipsec;
    std::shared_ptr<VELCertificateRenewal> m_renewal;
};
