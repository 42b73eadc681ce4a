// PvpnAgent: the automatic connection at start-up, when the user has chosen
// to connect at startup or left the VPN on when the engine last ended in
// this boot, unless a conflicting product is set to connect at startup as
// well.
#include "engine/core/PvpnAgent.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELCustomization.h"
#include "common/VELSettingsKeys.h"
#include "cruntime/sdk/VELConflictAppCheck.h"
#include "engine/core/VELAgentPrivate.h"

namespace Keys = VELSettingsKeys;

bool PvpnAgent::doVpnAutoStart()
{
    OMLOG(OM::LogDebug) << "doVpnAutoStart";
    // Connect at startup, or resume what the user left on when the engine
    // ended within this boot.
    if (!mSettings.getBoolValue(Keys::kLaunchAtStartup, false) && !d->mResumePending)
        return false;
    const VELVpnState state = vpnState();
    if (state != kVpnStateOff && state != kVpnStateNotStarted)
        return false;
    if (d->mIsInHouseClient) {
        // The other product's settings, for all users and read-only; a product
        // with no settings at all does not block.
        const VELConflictAppCheck conflict(getConflictingProductBundleId());
        if (conflict.isConflictingAutoConnectEnabled()) {
            OMLOG(OM::LogWarning) << "Conflicting product has auto-connect enabled, ignore auto-connect";
            mScheduler->postTaskReplacing(std::make_unique<VEL::UniqueFuncTask>(
                                              "autoconnectskip",
                                              [this] { notifyError(PvpnErrorOtherProductConnects); }, this),
                                          kAutoConnectSkipDelayMs);
            return false;
        }
    }
    mSites.ensureCurrentSite();
    if (!startVpn())
        return false;
    d->mResumePending = false;
    d->handleAutoConnectVpn();
    return true;
}
