// VELAgentUpdateHandOver: the update hand-over to the privileged helper and
// the update bookkeeping the GUI keeps in the engine's settings.
#include "engine/core/VELAgentUpdateHandOver.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/IVELAgentHelperToolClient.h"
#include "engine/core/IVELAgentHost.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/provisioning/PvpnError.h"

#include <charconv>

namespace Keys = VELSettingsKeys;

namespace {

// A connection's user as the request table names it: the uid in decimal.
bool parseUid(const std::string& text, uint32_t& uid)
{
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, uid);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end && uid != static_cast<uint32_t>(-1);
}

} // namespace

VELAgentUpdateHandOver::VELAgentUpdateHandOver(SettingsManager& settings, IVELAgentHelperToolClient& helperTool,
                                               std::shared_ptr<VEL::TaskScheduler> scheduler,
                                               IVELServiceStateProvider& state, IVELServiceStateControl& control,
                                               IVELAgentHost& host)
    : mSettings(settings), mHelperTool(helperTool), mScheduler(std::move(scheduler)), mState(state),
      mControl(control), mHost(host), mSelf(std::make_shared<VELAgentUpdateHandOver*>(this))
{
}

VELAgentUpdateHandOver::~VELAgentUpdateHandOver()
{
    mScheduler->cancelTasksOfOwner(this);
}

void VELAgentUpdateHandOver::triggerDaemonToInstallUpgrade(const std::string& userId, const std::string& installerPath,
                                                           const std::string& version)
{
    // The path is not logged here: the log is every user's to read, and the
    // helper names it where the user who named it could see it.
    OMLOG(OM::LogInfo) << version << " from uid " << userId;
    uint32_t requester = 0;
    if (!parseUid(userId, requester)) {
        OMLOG(OM::LogError) << "Update hand-over without the requesting user, ignore";
        mHost.notifyError(PvpnErrorSetupFailed);
        return;
    }
    if (mPending) {
        // The first hand-over remembers the state to restore; a second one
        // would only remember "off".
        OMLOG(OM::LogWarning) << "Update hand-over already in progress, ignore";
        return;
    }
    OMLOG(OM::LogInfo) << "Stop VPN if needed";
    mWasOnBeforeUpgrade = mState.isVpnConnectingOrConnected();
    mControl.setVpnState(VELVpnState::VpnOff);
    mState.currentVpnProtocol().releaseAllResources();

    const uint64_t handOver = ++mHandOverId;
    mPending = true;
    mScheduler->postTaskReplacing(
        std::make_unique<VEL::UniqueFuncTask>(
            "upgradehandovertimeout",
            [this, handOver] {
                OMLOG(OM::LogError) << "No answer from helper to update hand-over";
                finishUpgradeHandOver(handOver, false);
            },
            this),
        kHandOverTimeoutMs);

    std::weak_ptr<VELAgentUpdateHandOver*> weakSelf = mSelf;
    std::shared_ptr<VEL::TaskScheduler> scheduler = mScheduler;
    // The completion runs on the helper client's reply thread: it logs and
    // hands the answer to the scheduler thread, where this object is looked
    // for before use.
    mHelperTool.startUpgrade(installerPath, requester, [weakSelf, scheduler, handOver, owner = this](bool accepted) {
        if (accepted)
            OM::Log(OM::LogInfo, "triggerDaemonToInstallUpgrade") << "Update started, expecting event to close";
        else
            OM::Log(OM::LogError, "triggerDaemonToInstallUpgrade") << "Failed to trigger upgrade";
        scheduler->postTask(std::make_unique<VEL::FuncTask>(
            [weakSelf, handOver, accepted] {
                const auto self = weakSelf.lock();
                if (self && (*self)->mHost.isCurrentAgent())
                    (*self)->finishUpgradeHandOver(handOver, accepted);
            },
            owner));
    });
}

void VELAgentUpdateHandOver::finishUpgradeHandOver(uint64_t handOver, bool accepted)
{
    if (!mPending || handOver != mHandOverId)
        return;
    mPending = false;
    mScheduler->cancelTasks("upgradehandovertimeout");
    if (accepted)
        return; // the helper's "about to install" event ends the engine
    mHost.notifyError(PvpnErrorSetupFailed);
    if (mWasOnBeforeUpgrade && !mState.isManuallyTurnedOff() && !mState.isShuttingDown()) {
        OMLOG(OM::LogInfo) << "Update not installed, reconnecting VPN";
        mControl.startVpn();
    }
}

void VELAgentUpdateHandOver::setUpdateAttemptsPerVersion(const std::string& version, int attempts)
{
    OMLOG(OM::LogInfo) << "version:" << version << ", attempts:" << attempts;
    mSettings.setIntValue(Keys::kUpdateAttemptsPrefix + version, attempts);
    const int64_t when = attempts >= 1 ? mScheduler->now() / 1000000 : 0;
    mSettings.setLongLongValue(Keys::kUpdateAttemptTimePrefix + version, when);
}

void VELAgentUpdateHandOver::setCurrentlyDownloadedUpdateVersion(const std::string& version)
{
    OMLOG(OM::LogInfo) << "version:" << version;
    mSettings.setStringValue(Keys::kCurrentlyDownloadedUpdateVersion, version);
}
