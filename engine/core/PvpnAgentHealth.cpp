// PvpnAgent: the captive-portal check policy and what a check's result
// means for the clients.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "common/VELStringUtil.h"
#include "engine/core/VELAgentPrivate.h"

namespace Keys = VELSettingsKeys;

// Decides whether a captive portal check may run, starts it, and turns its result into an error
// for the clients. A request passes the settings, repeat and address tests before the detector is
// created with the agent passed in, and the result comes back through the completion method. The
// two halves share the detector pointer, which marks a running check, and the reason flag, which
// decides whether a result without a portal is reported. True is returned only when a new check
// has started, so a check already running also gives false.
bool PvpnAgent::checkCaptivePortalIfNeeded(int reportFlag)
{
    if (!mSettings.getBoolValue(Keys::kCaptivePortalChecksEnabled, VELSettingsDefaults::kCaptivePortalChecksEnabled)) {
        OM::Log(OM::LogInfo, "isCaptiveCheckAllowed") << "Captive checks disabled by settings";
        OMLOG(OM::LogInfo) << "Captive portal checks done already";
        return false;
    }
    if (d->mCaptivePortalCheckDone) {
        // With a limit of 3, one or two failed checks allow a repeat and a third ends them. A
        // retry count of 0 passes the modulo test too, as do 5 and 10.
        const int32_t maxChecks =
            mSettings.getIntValue(Keys::kMaxCaptivePortalChecks, VELSettingsDefaults::kMaxCaptivePortalChecks);
        // A failed check may be repeated a few times, and only on every fifth
        // automatic retry, so a broken network is not probed on each attempt.
        const bool repeat = d->mFailedCaptivePortalChecks >= 1 && d->mFailedCaptivePortalChecks < maxChecks &&
                            mAutoRetryCount % 5 == 0;
        if (!repeat) {
            OMLOG(OM::LogInfo) << "Captive portal checks done already";
            return false;
        }
    }
    // Set before the running-check test, so a later request also changes how the result of the
    // check under way is reported.
    d->mCaptivePortalReason = reportFlag != 0;
    if (d->mCaptivePortalDetection) {
        OMLOG(OM::LogInfo) << "Already checking captive portal, wait for results";
        return false;
    }
    if (!VELAgentPrivate::hasUsableAddress(getCurrentIpAddresses())) {
        OMLOG(OM::LogInfo) << "No valid IP addresses, postpone captive check";
        return false;
    }
    return startCaptivePortalCheck();
}

bool PvpnAgent::startCaptivePortalCheck()
{
    OM::Log(OM::LogInfo, "startCaptivePortalCheck") << "Start captive portal detection";
    auto& factory = mCollaborators.captivePortal;
    if (!factory) {
        OMLOG(OM::LogWarning) << "Captive portal detection not available";
        return false;
    }
    // The flag is set only after success, so a failed initialization is tried again at the next
    // check and a good one is not repeated.
    if (!d->mCaptivePortalHttpSessionReady) {
        OMLOG(OM::LogInfo) << "Initializing HTTP session for captive portal checks";
        if (!factory->initializeHttpSession()) {
            OMLOG(OM::LogError) << "Failed to initialize HTTP session for captive portal checks";
            return false;
        }
        d->mCaptivePortalHttpSessionReady = true;
    }
    d->mCaptivePortalDetection = factory->create(mScheduler, *this);
    if (!d->mCaptivePortalDetection || !d->mCaptivePortalDetection->checkIfConnectedToCaptivePortalAsync()) {
        OMLOG(OM::LogWarning) << "Failed to start captive portal checking";
        // A detector left here after a failed start would make every later request believe a check
        // is still running.
        d->mCaptivePortalDetection.reset();
        return false;
    }
    return true;
}

void PvpnAgent::onCaptivePortalCheckCompleted(bool isCaptivePortal, bool netProblem)
{
    OM::Log(OM::LogInfo, "onCaptivePortalCheckCompleted")
        << "is captive portal:" << yesNo(isCaptivePortal) << ", net problem:" << yesNo(netProblem);
    // Recorded before the address test, so a result that is then ignored still counts as a
    // finished check.
    d->setIsCaptivePortalCheckDone(true, netProblem);
    if (!VELAgentPrivate::hasUsableAddress(getCurrentIpAddresses())) {
        OMLOG(OM::LogInfo) << "No valid IP addresses, ignore captive portal check result";
    } else if (isCaptivePortal) {
        // The portal is reported either way; the error code tells clients whether credentials were
        // already there or the portal is keeping them from being fetched.
        if (mCollaborators.provisioning->credentialsState() == IVELAgentProvisioning::kCredentialsReady) {
            notifyError(kErrorCaptivePortal);
        } else {
            OMLOG(OM::LogInfo) << "Notify connection error";
            OMLOG(OM::LogError) << "Credentials request failed due captive portal";
            notifyError(kErrorNoCredentialsCaptivePortal);
        }
    } else if (!d->mCaptivePortalReason) {
        OMLOG(OM::LogDebug) << "Captive check completed ok, ignore";
    } else {
        OMLOG(OM::LogInfo) << "Notify SSL context error";
        notifyError(kErrorConnectionBlocked);
    }
    d->stopCaptivePortalCheck();
}
