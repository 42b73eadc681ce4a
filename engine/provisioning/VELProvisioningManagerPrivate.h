// VELProvisioningManagerPrivate: the private part of a ProvisioningManager,
// created in its constructor and deleted in its destructor.
//
// It holds what only the manager's own work touches: the agent's state
// queries and observer, the scheduler, the HTTPS session with its
// configuration, the User-Agent cache, the delayed HTTPS set-up, the set-up
// hooks of the request handlers, the backend clock, and the two pieces that
// carry manager operations: the site lists (updateSitesFromConfig) and the
// connection health check (sendConnectionHealthCheckRequest).
// Scheduler thread only, like the manager. Included by the provisioning
// sources only.
#pragma once

#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELConnectionHealthCheck.h"
#include "engine/provisioning/VELSitesFromConfig.h"

#include <memory>
#include <string>

class VELProvisioningManagerPrivate {
public:
    VELProvisioningManagerPrivate(ProvisioningManager& manager, IVELServiceStateProvider* stateProvider,
                                  IProvisioningManagerObserver* observer,
                                  std::shared_ptr<VEL::TaskScheduler> scheduler,
                                  std::shared_ptr<IProvisioningSettings> settings,
                                  std::shared_ptr<VELBackendTime> backendTime);
    virtual ~VELProvisioningManagerPrivate();
    VELProvisioningManagerPrivate(const VELProvisioningManagerPrivate&) = delete;
    VELProvisioningManagerPrivate& operator=(const VELProvisioningManagerPrivate&) = delete;

    std::string cachedUserAgent;
    ProvisioningManager& manager;
    IVELServiceStateProvider* const stateProvider;
    IProvisioningManagerObserver* const observer;
    const std::shared_ptr<VEL::TaskScheduler> scheduler;
    const std::shared_ptr<VELBackendTime> backendTime;
    const std::shared_ptr<Ombrix::VEL::HttpSession> httpSession;
    const std::shared_ptr<Ombrix::VEL::HttpSessionConfiguration> sessionConfiguration;
    bool httpsSetupDelayed = false;
    ProvisioningManager::SetupHooks hooks;
    // The manager's site and group lists.
    VELSitesFromConfig sites;
    VELConnectionHealthCheck healthCheck;
};
