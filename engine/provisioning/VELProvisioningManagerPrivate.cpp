/*
 * Wires up the collaborators of a provisioning manager in one initializer list; the constructor
 * body does no work, so every dependency is fixed here.
 */
#include "engine/provisioning/VELProvisioningManagerPrivate.h"

#include "engine/provisioning/HttpSession.h"
#include "engine/provisioning/VELBackendTime.h"

// Members initialize in declaration order, so backendTime copies `settings` before `sites` moves
// it away; declaring `sites` earlier would hand the default clock a null pointer. A null
// `backendTime` selects a clock built over these same settings, while a supplied one is used as it
// is.
VELProvisioningManagerPrivate::VELProvisioningManagerPrivate(ProvisioningManager& owner,
                                                             IVELServiceStateProvider* stateProvider,
                                                             IProvisioningManagerObserver* observer,
                                                             std::shared_ptr<VEL::TaskScheduler> scheduler,
                                                             std::shared_ptr<IProvisioningSettings> settings,
                                                             std::shared_ptr<VELBackendTime> backendTime)
    : manager(owner),
      stateProvider(stateProvider),
      observer(observer),
      scheduler(std::move(scheduler)),
      backendTime(backendTime ? std::move(backendTime)
                              : std::make_shared<VELBackendTime>(std::make_shared<VELBackendTimeSettings>(settings))),
      httpSession(std::make_shared<Ombrix::VEL::HttpSession>()),
      sessionConfiguration(std::make_shared<Ombrix::VEL::HttpSessionConfiguration>()),
      sites(std::move(settings)),
      healthCheck(owner)
{
}

VELProvisioningManagerPrivate::~VELProvisioningManagerPrivate() = default;
