/*
 * Builds the configuration handlers for one manager and connects them to its set-up hooks. The
 * constructor and destructor both read the current hooks, change only their own five and write the
 * set back, so hooks installed by others survive.
 */
#include "engine/provisioning/VELProvisioningConfigServices.h"

#include "engine/provisioning/ProvisioningManager.h"

VELProvisioningConfigServices::VELProvisioningConfigServices(ProvisioningManager& manager,
                                                             VELBackendConfigHandler::DeviceIdProvider deviceId)
    : m_manager(manager),
      m_configuration(manager),
      m_backendConfigHandler(&manager, manager.stateProvider(), manager.scheduler(), manager.settings(), std::move(deviceId)),
      m_clientStatus(manager)
{
    // The other request handlers' hooks stay as they are.
    ProvisioningManager::SetupHooks hooks = manager.setupHooks();
    installHooks(hooks);
    manager.setSetupHooks(std::move(hooks));
}

void VELProvisioningConfigServices::installHooks(ProvisioningManager::SetupHooks& hooks)
{
    // The hooks capture this object directly, so they must not be called after it is gone; the
    // destructor clears them in the manager.
    hooks.loadStoredConfiguration = [this] { m_configuration.loadStoredConfiguration(); };
    hooks.languageChanged = [this] { m_backendConfigHandler.languageChanged(); };
    hooks.userAgentChanged = [this] { return m_backendConfigHandler.userAgentChanged(); };
    hooks.downloadConfig = [this](bool force) { return m_configuration.downloadConfig(force); };
    hooks.uploadConfig = [this](const std::string& config, const std::string& revision) {
        return m_configuration.uploadConfig(config, revision);
    };
}

VELProvisioningConfigServices::~VELProvisioningConfigServices()
{
    // Runs before the members are destroyed, so the manager never holds a hook to a handler that
    // no longer exists.
    ProvisioningManager::SetupHooks hooks = m_manager.setupHooks();
    hooks.loadStoredConfiguration = nullptr;
    hooks.languageChanged = nullptr;
    hooks.userAgentChanged = nullptr;
    hooks.downloadConfig = nullptr;
    hooks.uploadConfig = nullptr;
    m_manager.setSetupHooks(std::move(hooks));
}
