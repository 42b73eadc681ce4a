// VELAgentUpdateHandOver: hands a verified update package to the privileged
// helper, and keeps the update bookkeeping the GUI stores in the engine's
// settings.
//
// Contract:
// - The VPN is turned off and the current protocol releases everything
//   before the helper gets the package, since installing replaces the engine.
// - One hand-over at a time: a second request while one waits is ignored, so
//   the state to restore stays the one before the first.
// - Should the helper refuse the package, or stay silent past
//   kHandOverTimeoutMs, the clients get an error event and a VPN that was on
//   is connected again (unless the user turned it off or the agent stops):
//   the user is never left without the protection they had, nor without
//   being told. An answer after the time-out changes nothing.
// Owned by the agent and called on its scheduler thread; the helper's answer
// may arrive on any thread and is handed to the scheduler thread, where it is
// dropped once this object or its agent is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace VEL {
class TaskScheduler;
}
class IVELAgentHelperToolClient;
class IVELAgentHost;
class IVELServiceStateControl;
class IVELServiceStateProvider;
class SettingsManager;

class VELAgentUpdateHandOver {
public:
    // How long the helper may take to answer a hand-over before its silence
    // counts as a refusal.
    static constexpr int64_t kHandOverTimeoutMs = 15000;

    VELAgentUpdateHandOver(SettingsManager& settings, IVELAgentHelperToolClient& helperTool,
                           std::shared_ptr<VEL::TaskScheduler> scheduler, IVELServiceStateProvider& state,
                           IVELServiceStateControl& control, IVELAgentHost& host);
    ~VELAgentUpdateHandOver();
    VELAgentUpdateHandOver(const VELAgentUpdateHandOver&) = delete;
    VELAgentUpdateHandOver& operator=(const VELAgentUpdateHandOver&) = delete;

    // `userId`: the uid (decimal) of the client's user who named the package,
    // whose rights the helper opens it with; a request without one is
    // refused before anything changes.
    void triggerDaemonToInstallUpgrade(const std::string& userId, const std::string& installerPath,
                                       const std::string& version);
    bool isPending() const { return mPending; }

    // Update bookkeeping.
    void setUpdateAttemptsPerVersion(const std::string& version, int attempts);
    void setCurrentlyDownloadedUpdateVersion(const std::string& version);

private:
    void finishUpgradeHandOver(uint64_t handOver, bool accepted);

    SettingsManager& mSettings;
    IVELAgentHelperToolClient& mHelperTool;
    const std::shared_ptr<VEL::TaskScheduler> mScheduler;
    IVELServiceStateProvider& mState;
    IVELServiceStateControl& mControl;
    IVELAgentHost& mHost;

    bool mPending = false;
    uint64_t mHandOverId = 0;
    // Whether the VPN was connecting or connected when the hand-over began.
    bool mWasOnBeforeUpgrade = false;
    // Lets a helper answer that arrives late find out, on the scheduler
    // thread, whether this object still exists.
    const std::shared_ptr<VELAgentUpdateHandOver*> mSelf;
};
