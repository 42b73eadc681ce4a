// VELProvisioningConfigServices: the configuration side of a provisioning
// manager — client configuration (loading into the manager's site lists),
// the backend configuration handler and client status — built for one
// manager and hooked into its set-up steps (stored
// configuration, language and User-Agent changes, configuration requests).
//
// Built and destroyed on the scheduler thread, after the manager and before
// it goes; destruction takes its hooks out of the manager again.
#pragma once

#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELBackendConfigHandler.h"
#include "engine/provisioning/VELClientConfiguration.h"
#include "engine/provisioning/VELClientStatus.h"
#include "engine/provisioning/VELSitesFromConfig.h"


class VELProvisioningConfigServices {
public:
    VELProvisioningConfigServices(ProvisioningManager& manager,
                                  VELBackendConfigHandler::DeviceIdProvider deviceId = {});
    ~VELProvisioningConfigServices();
    VELProvisioningConfigServices(const VELProvisioningConfigServices&) = delete;
    VELProvisioningConfigServices& operator=(const VELProvisioningConfigServices&) = delete;

    // Puts this object's set-up steps into `hooks`; the constructor already
    // added them to the manager's hooks.
    void installHooks(ProvisioningManager::SetupHooks& hooks);

    VELClientConfiguration& configuration() { return m_configuration; }
    VELBackendConfigHandler& backendConfigHandler() { return m_backendConfigHandler; }
    VELClientStatus& clientStatus() { return m_clientStatus; }

    const std::vector<VELSiteConfigPriv>& siteList() const { return m_configuration.sites().siteList(); }
    const std::vector<VELSiteGroupPriv>& groupList() const { return m_configuration.sites().groupList(); }

private:
    ProvisioningManager& m_manager;
    VELClientConfiguration m_configuration;
    VELBackendConfigHandler m_backendConfigHandler;
    VELClientStatus m_clientStatus;
};
