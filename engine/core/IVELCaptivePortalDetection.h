// The captive-portal check as the agent drives it. The check itself (two
// HTTP probes through its own resolver) belongs to the protocols' network
// services; the agent only decides when to start one and what its result
// means, so it sees the check through these interfaces.
#pragma once

#include <memory>

namespace VEL {
class TaskScheduler;
}

class IVELCaptivePortalDetectionObserver {
public:
    virtual ~IVELCaptivePortalDetectionObserver() = default;
    // On the scheduler thread, once per started check.
    virtual void onCaptivePortalCheckCompleted(bool isCaptivePortal, bool netProblem) = 0;
    // On the scheduler thread, once per check, when every probe host has
    // been resolved and the first probe has just been sent. The agent has
    // no use for it.
    virtual void onCaptivePortalResolvingCompleted() {}
};

// Releasing a check cancels it: no result follows once its last owner let
// it go.
class IVELCaptivePortalDetection {
public:
    virtual ~IVELCaptivePortalDetection() = default;
    // False when the check could not be started; no result follows then.
    virtual bool checkIfConnectedToCaptivePortalAsync() = 0;
};

// Makes the checks. The HTTP session they share is set up once, on the
// first check, and kept for the later ones.
class IVELCaptivePortalDetectionFactory {
public:
    virtual ~IVELCaptivePortalDetectionFactory() = default;
    // Sets up the shared HTTP session (plain configuration, no CA text);
    // false when it cannot be initialised.
    virtual bool initializeHttpSession() = 0;
    // A check that reports to `observer` on `scheduler`; null when none can
    // be made.
    virtual std::shared_ptr<IVELCaptivePortalDetection> create(std::shared_ptr<VEL::TaskScheduler> scheduler,
                                                               IVELCaptivePortalDetectionObserver& observer) = 0;
};
