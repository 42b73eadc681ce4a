// IVELAgentHelperToolClient: the privileged helper's commands that the agent
// calls itself. Each waits at most the helper command time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class IVELAgentHelperToolClient {
public:
    virtual ~IVELAgentHelperToolClient() = default;
    // Applies the tunnel's DNS and network set-up.
    virtual bool setupNetwork(bool forVpn) = 0;

    // Update hand-over. Hands the installer package at `installerPath`, which
    // the user `requester` named, to the helper, which opens it with that
    // user's rights; `completion` runs exactly once, on any thread, with true
    // when the helper accepted the package and false when it refused, could
    // not be reached or did not answer within the helper command time-out.
    virtual void startUpgrade(const std::string& installerPath, uint32_t requester,
                              std::function<void(bool accepted)> completion) = 0;
    // The helper's "about to install update" event: `callback` runs (on the
    // service's main loop) when the helper starts installing.
    virtual void setAboutToInstallUpdateCallback(std::function<void()> callback) = 0;

    // The running tunnel's interface name as the helper, which owns the
    // tunnel, knows it; empty when no tunnel runs, the helper cannot be
    // reached or does not answer in time.
    virtual std::string getVpnInterfaceName() = 0;
};
