// VELCaptivePortalDetectionFactory: makes the engine's captive-portal checks.
// All checks share one plain HTTP session (no CA list: the probes are plain
// HTTP), set up by the first check and kept for the later ones.
#pragma once

#include "engine/core/IVELCaptivePortalDetection.h"
#include "engine/protocols/netservices/VELCaptivePortalDetection.h"

#include <memory>

class VELCaptivePortalDetectionFactory : public IVELCaptivePortalDetectionFactory {
public:
    explicit VELCaptivePortalDetectionFactory(VELCaptivePortalDetection::ProbeHosts hosts);
    ~VELCaptivePortalDetectionFactory() override;

    bool initializeHttpSession() override;
    std::shared_ptr<IVELCaptivePortalDetection> create(std::shared_ptr<VEL::TaskScheduler> scheduler,
                                                       IVELCaptivePortalDetectionObserver& observer) override;

private:
    const VELCaptivePortalDetection::ProbeHosts mHosts;
    std::unique_ptr<Ombrix::VEL::HttpSession> mHttpSession;
};
