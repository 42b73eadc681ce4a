// VELAgentTrustedNetworks: trusted networks and bypass apps.
//
// The trusted networks are one byte record in "TrustedNetworks", rewritten
// whole on every change from the networks the engine knows; the kill switch
// re-evaluates its blocking at once while connected. Bypass apps are only
// acknowledged: this platform has no per-app routing, and the list itself is
// kept by the client.
#include "engine/core/VELAgentTrustedNetworks.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/IVELAgentHost.h"
#include "engine/protocols/IVELKillswitchHandler.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/uiipc/network/VELNetworkInfoProvider.h"

VELAgentTrustedNetworks::VELAgentTrustedNetworks(SettingsManager& settings, IVELKillswitchHandler& killswitch,
                                                 std::function<VELNetworkInfoHelper::NetInfoList()> knownNetworks,
                                                 std::shared_ptr<VEL::TaskScheduler> scheduler,
                                                 IVELServiceStateProvider& state, IVELAgentHost& host)
    : mSettings(settings), mKillswitch(killswitch), mKnownNetworks(std::move(knownNetworks)),
      mScheduler(std::move(scheduler)), mState(state), mHost(host)
{
}

VELAgentTrustedNetworks::~VELAgentTrustedNetworks()
{
    mScheduler->cancelTasksOfOwner(this);
}

void VELAgentTrustedNetworks::setIsTrustedNetwork(const std::string& networkUniqueId, bool trusted)
{
    OMLOG(OM::LogInfo) << "id:" << networkUniqueId << ", is trusted:" << (trusted ? "yes" : "no");
    const VELNetworkInfoHelper::NetInfoList known =
        mKnownNetworks ? mKnownNetworks() : VELNetworkInfoProvider().fillNetworks();

    VELNetworkInfoHelper::NetInfoList keep;
    for (const auto& network : known) {
        if (!network)
            continue;
        if (network->matchesUniqueId(networkUniqueId)) {
            if (trusted) {
                auto copy = std::make_shared<VELNetworkInfoHelper::NetInfo>(*network);
                copy->trusted = true;
                keep.push_back(std::move(copy));
            }
        } else if (network->isTrusted()) {
            keep.push_back(network);
        }
    }

    const std::vector<uint8_t> record = VELNetworkInfoHelper::serializeTrustedNetworks(keep);
    OMLOG(OM::LogDebug) << "Saving:" << record.size() << " bytes";
    mSettings.setByteArrayValue(VELSettingsKeys::kTrustedNetworks, record);

    if (mState.isVpnConnected() && mSettings.useKillSwitchByDefault())
        mKillswitch.handleConnectedStateBlocking(false);
}

void VELAgentTrustedNetworks::setVpnBypassApps(const std::vector<std::string>& appIds)
{
    OMLOG(OM::LogInfo) << "set bypass apps, num apps:" << appIds.size();
    if (!mState.isVpnConnectingOrConnected()) {
        // Unique by name: quick successive requests leave one task queued.
        mScheduler->postTask(std::make_unique<VEL::UniqueFuncTask>(
                                 "wfpcalloutdriverinstall", [this] { doAsyncWfpCalloutDriverInstallation(); }, this),
                             200);
    } else {
        OMLOG(OM::LogDebug) << "bypass apps need no change of the running tunnel on this platform";
    }
    mHost.notifyCurrentServiceStatus();
}

void VELAgentTrustedNetworks::doAsyncWfpCalloutDriverInstallation()
{
    if (mState.isShuttingDown())
        return;
    // No driver is needed on this platform; the step only reports success so
    // the request flow is the same everywhere.
    OMLOG(OM::LogDebug) << "async wfp callout driver install";
    OMLOG(OM::LogDebug) << "succeeded:" << "yes" << ", reboot needed:" << "no";
}
