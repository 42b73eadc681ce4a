// PvpnAgent: the update hand-over to the privileged helper, the update
// bookkeeping the GUI keeps in the engine's settings, and the automatic
// connection at start-up.
//
// The hand-over turns the VPN off before the helper gets the package, since
// installing replaces the engine. Should the helper refuse the package (or
// stay silent past the hand-over time-out), the clients get an error event
// and a VPN that was on is connected again: the user is never left without
// the protection they had, and never without being told.
#include "engine/core/PvpnAgent.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELCustomization.h"
#include "common/VELSettingsKeys.h"
#include "cruntime/sdk/VELConflictAppCheck.h"
#include "engine/core/VELAgentPrivate.h"

namespace Keys = VELSettingsKeys;

void PvpnAgent::triggerDaemonToInstallUpgrade(const std::string& installerPath, const std::string& version)
{
    OMLOG(OM::LogInfo) << version << ": " << installerPath;
    if (mUpgradeHandOverPending) {
        // The first hand-over remembers the state to restore; a second one
        // would only remember "off".
        OMLOG(OM::LogWarning) << "Update hand-over already in progress, ignore";
        return;
    }
    OMLOG(OM::LogInfo) << "Stop VPN if needed";
    mStateBeforeUpgrade = vpnState();
    setVpnState(kVpnStateOff);
    currentVpnProtocol().releaseAllResources();

    const uint64_t handOver = ++mUpgradeHandOverId;
    mUpgradeHandOverPending = true;
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>(
            "upgradehandovertimeout",
            [this, handOver] {
                OMLOG(OM::LogError) << "No answer from helper to update hand-over";
                finishUpgradeHandOver(handOver, false);
            },
            this),
        kUpgradeHandOverTimeoutMs);

    PvpnAgent* self = this;
    std::shared_ptr<VEL::TaskScheduler> scheduler = mScheduler;
    // The completion runs on the helper client's reply thread: it logs and
    // hands the answer to the scheduler thread.
    mCollaborators.helperTool->startUpgrade(installerPath, [self, scheduler, handOver](bool accepted) {
        if (accepted)
            OM::Log(OM::LogInfo, "triggerDaemonToInstallUpgrade") << "Update started, expecting event to close";
        else
            OM::Log(OM::LogError, "triggerDaemonToInstallUpgrade") << "Failed to trigger upgrade";
        scheduler->postTask(std::make_unique<VEL::FuncTask>(
            [self, handOver, accepted] {
                if (PvpnAgent::currentAgent() == self)
                    self->finishUpgradeHandOver(handOver, accepted);
            },
            self));
    });
}

void PvpnAgent::finishUpgradeHandOver(uint64_t handOver, bool accepted)
{
    if (!mUpgradeHandOverPending || handOver != mUpgradeHandOverId)
        return;
    mUpgradeHandOverPending = false;
    mScheduler->cancelTasks("upgradehandovertimeout");
    if (accepted)
        return; // the helper's "about to install" event ends the engine
    notifyError(PvpnErrorSetupFailed);
    const bool wasOn = mStateBeforeUpgrade == kVpnStateConnecting || mStateBeforeUpgrade == kVpnStateConnected;
    if (wasOn && !mManuallyTurnedOff && !mShuttingDown) {
        OMLOG(OM::LogInfo) << "Update not installed, reconnecting VPN";
        startVpn();
    }
}

void PvpnAgent::setUpdateAttemptsPerVersion(const std::string& version, int attempts)
{
    OMLOG(OM::LogInfo) << "version:" << version << ", attempts:" << attempts;
    mSettings.setIntValue(Keys::kUpdateAttemptsPrefix + version, attempts);
    const int64_t when = attempts >= 1 ? mScheduler->now() / 1000000 : 0;
    mSettings.setLongLongValue(Keys::kUpdateAttemptTimePrefix + version, when);
}

void PvpnAgent::setCurrentlyDownloadedUpdateVersion(const std::string& version)
{
    OMLOG(OM::LogInfo) << "version:" << version;
    mSettings.setStringValue(Keys::kCurrentlyDownloadedUpdateVersion, version);
}

bool PvpnAgent::doVpnAutoStart()
{
    OMLOG(OM::LogDebug) << "doVpnAutoStart";
    if (!mSettings.getBoolValue(Keys::kLaunchAtStartup, false))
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
    ensureCurrentSite();
    if (!startVpn())
        return false;
    d->handleAutoConnectVpn();
    return true;
}
