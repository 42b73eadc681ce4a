// IVELAgentHelperToolClient: the privileged helper's commands that the agent
// calls itself. Each waits at most the helper command time-out.
#pragma once

class IVELAgentHelperToolClient {
public:
    virtual ~IVELAgentHelperToolClient() = default;
    // Applies the tunnel's DNS and network set-up.
    virtual bool setupNetwork(bool forVpn) = 0;
};
