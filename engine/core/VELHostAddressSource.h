// VELHostAddressSource: the host's current addresses for the agent, read
// through a fresh network-information provider on each call, without the
// addresses of the current protocol's own tunnel interface: a tunnel's own
// address is never a "new host address" that would make it reconnect. A
// protocol that does not know its interface (OpenVPN: the helper's openvpn
// makes it) leaves the question to the running-tunnel function, asked only
// while the VPN is connecting or connected.
//
// Watching: the network interface observer, one call per change of a
// service's address state, on the thread the process gave the observer as
// its main queue (the engine's main loop).
#pragma once

#include "engine/core/IVELNetworkAddressSource.h"
#include "engine/uiipc/network/VELNetworkInterfaceObserver.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>

class IVELServiceStateProvider;

class VELHostAddressSource : public IVELNetworkAddressSource {
public:
    // `runningTunnel` names the interface of the tunnel that runs, "" when
    // none does.
    explicit VELHostAddressSource(std::function<std::string()> runningTunnel = {})
        : mRunningTunnel(std::move(runningTunnel))
    {
    }
    ~VELHostAddressSource() override;

    // The agent whose current protocol names the tunnel interface to leave
    // out; null (the default) leaves nothing out. Queries run on the
    // agent's scheduler thread, which is where the protocol may be read.
    void attach(IVELServiceStateProvider* agent) { mAgent.store(agent); }

    std::vector<VELIpAddressInfo> getCurrentIpAddresses() override;
    bool startWatching(std::function<void()> onChange) override;
    void stopWatching() override;

private:
    const std::function<std::string()> mRunningTunnel;
    std::atomic<IVELServiceStateProvider*> mAgent{nullptr};
    VELNetworkInterfaceObserver mObserver;
};
