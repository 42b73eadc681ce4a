// IVELOpenVpnHelperTool: the privileged helper's commands the OpenVPN
// protocol object needs. The product forwards them to the process-wide
// helper-tool client; tests record them and answer as they please.
//
// Replies run on threads of the implementation's choosing (never assume the
// caller's); a reply may also never come, so callers bound their waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IVELOpenVpnHelperTool {
public:
    // success, pid (0 when none was started).
    using LaunchReply = std::function<void(bool success, int32_t pid)>;
    using Reply = std::function<void(bool success)>;
    using TerminationCallback = std::function<void(int32_t pid, int32_t exitCode)>;

    virtual ~IVELOpenVpnHelperTool() = default;

    // Starts openvpn, which then waits for its configuration on its input.
    virtual void launchOpenVpn(LaunchReply reply) = 0;
    // Hands openvpn its configuration text.
    virtual void setOpenVpnConfig(const std::string& configText, Reply reply) = 0;
    // Asks the helper to stop the openvpn it holds (no reply: the end comes
    // as a termination report).
    virtual void stopOpenVpn() = 0;
    // Called whenever an openvpn the helper started ends.
    virtual void setOpenVpnTerminatedCallback(TerminationCallback callback) = 0;
    virtual bool isKillSwitchEnabled() = 0;
    virtual void enableKillSwitch(bool enable, const std::vector<std::string>& allowedAddresses, bool dnsBypassAllowed,
                                  bool isInitial, bool isLoweredProtection, bool isIkev2InUse) = 0;
};
