// VELAgentTrustedNetworks: the client requests that mark networks as trusted
// and name the apps that bypass the tunnel.
//
// Contract:
// - A trusted-network change rewrites the whole "TrustedNetworks" record
//   from the networks the engine knows: the named network is added or left
//   out, every other trusted one is kept. While connected with the kill
//   switch on, the kill switch re-evaluates its blocking at once.
// - Bypass apps are acknowledged with a service status; the list itself is
//   not stored.
// Owned by the agent and called on its scheduler thread; the one task it
// queues is cancelled when it goes.
#pragma once

#include "ipc/VELNetworkInfoHelper.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VEL {
class TaskScheduler;
}
class IVELAgentHost;
class IVELKillswitchHandler;
class IVELServiceStateProvider;
class SettingsManager;

class VELAgentTrustedNetworks {
public:
    // `knownNetworks` may be empty: the host's networks are then read through
    // VELNetworkInfoProvider.
    VELAgentTrustedNetworks(SettingsManager& settings, IVELKillswitchHandler& killswitch,
                            std::function<VELNetworkInfoHelper::NetInfoList()> knownNetworks,
                            std::shared_ptr<VEL::TaskScheduler> scheduler, IVELServiceStateProvider& state,
                            IVELAgentHost& host);
    ~VELAgentTrustedNetworks();
    VELAgentTrustedNetworks(const VELAgentTrustedNetworks&) = delete;
    VELAgentTrustedNetworks& operator=(const VELAgentTrustedNetworks&) = delete;

    void setIsTrustedNetwork(const std::string& networkUniqueId, bool trusted);
    void setVpnBypassApps(const std::vector<std::string>& appIds);

private:
    void doAsyncWfpCalloutDriverInstallation();

    SettingsManager& mSettings;
    IVELKillswitchHandler& mKillswitch;
    const std::function<VELNetworkInfoHelper::NetInfoList()> mKnownNetworks;
    const std::shared_ptr<VEL::TaskScheduler> mScheduler;
    IVELServiceStateProvider& mState;
    IVELAgentHost& mHost;
};
