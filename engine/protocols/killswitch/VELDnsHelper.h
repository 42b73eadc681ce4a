// VELDnsHelper: puts the system's own DNS settings back through the
// privileged helper once a tunnel that managed DNS goes away.
//
// Owned by the agent and used on its scheduler thread; the helper call
// blocks that thread for at most the client's command limit.
#pragma once

#include "engine/protocols/IVELDnsHelper.h"

class VELHelperToolClient;

class VELDnsHelper : public IVELDnsHelper {
public:
    // Talks to the process's helper-tool client.
    VELDnsHelper();
    explicit VELDnsHelper(VELHelperToolClient& helper);

    // False when the helper refused, failed or did not answer in time.
    bool restoreDnsSettings() override;
    bool lastRestoreSucceeded() const { return m_lastRestoreSucceeded; }

private:
    VELHelperToolClient& m_helper;
    bool m_lastRestoreSucceeded = false;
};
