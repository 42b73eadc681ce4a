/*
 * Builds captive-portal checks on one HTTP session that the factory owns and lends out as a raw
 * pointer, so the factory has to outlive its checks.
 */
#include "engine/protocols/netservices/VELCaptivePortalDetectionFactory.h"

#include "common/Log.h"
#include "engine/provisioning/HttpSession.h"

VELCaptivePortalDetectionFactory::VELCaptivePortalDetectionFactory(VELCaptivePortalDetection::ProbeHosts hosts)
    : mHosts(std::move(hosts)), mHttpSession(std::make_unique<Ombrix::VEL::HttpSession>())
{
}

// Defined here because the header only forward-declares HttpSession, and unique_ptr needs the
// complete type to delete it.
VELCaptivePortalDetectionFactory::~VELCaptivePortalDetectionFactory() = default;

bool VELCaptivePortalDetectionFactory::initializeHttpSession()
{
    return mHttpSession->init(std::make_shared<Ombrix::VEL::HttpSessionConfiguration>(), std::string());
}

std::shared_ptr<IVELCaptivePortalDetection>
VELCaptivePortalDetectionFactory::create(std::shared_ptr<VEL::TaskScheduler> scheduler,
                                         IVELCaptivePortalDetectionObserver& observer)
{
    // initializeHttpSession() has to succeed before the first create().
    if (!scheduler || !mHttpSession->isInitialized()) {
        OMLOG(OM::LogWarning) << "captive portal detection needs a scheduler and an initialised HTTP session";
        return nullptr;
    }
    return std::make_shared<VELCaptivePortalDetection>(std::move(scheduler), mHttpSession.get(), &observer, mHosts);
}
