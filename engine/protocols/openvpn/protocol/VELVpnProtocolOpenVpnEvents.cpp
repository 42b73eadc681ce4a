// What openvpn reports over the management interface, the helper's report
// of openvpn's end, and an end no helper reports, turned into the agent's
// states, restarts and retries. All of it runs on the scheduler thread except
// openvpnTerminated, which only posts.
#include "engine/protocols/openvpn/protocol/VELVpnProtocolOpenVpn.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "common/UniqueFuncTask.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"

#include <arpa/inet.h>

namespace {

// The management interface's code for a report that needs no action.
constexpr int kIgnoredErrorCode = 101;
// Handed to doConnectionHealthCheckAsync once a network change is handled, so the check is asked
// for five seconds later and not at once.
constexpr int kNetworkChangeHealthCheckDelayMs = 5000;
// The exit code of an openvpn that ended with no one to report it: unknown,
// and an end while connected is taken as a failure.
constexpr int kUnreportedExitCode = -1;

std::string dottedOrNull(unsigned address)
{
    if (address == 0)
        return "null";
    in_addr raw{};
    raw.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &raw, text, sizeof text) ? text : "null";
}

} // namespace

// Keeps the tunnel's two addresses as a pair. Both parameters are strings, so a swapped call still
// compiles: the private (local) address comes first.
void VELVpnProtocolOpenVpn::setVpnAddressDetails(const std::string& privateIp, const std::string& publicIp)
{
    m_privateIp = privateIp;
    m_publicIp = publicIp;
    OM::Log(OM::LogInfo, "setVpnAddressDetails") << "private IP:" << privateIp << ", public IP:" << publicIp;
}

void VELVpnProtocolOpenVpn::VPNStateChanged(const VPNState& state)
{
    static const char* const kFunction = "VPNStateChanged";
    if (!operationsAllowed()) {
        OM::Log(OM::LogInfo, kFunction) << "Operations not allowed for this protocol, state:" << state.state;
        return;
    }
    // terminateOpenVpn runs the scheduler's due tasks while it waits, so reports can still arrive
    // in the middle of it. Acting on one would move the agent's state while openvpn is being
    // stopped.
    if (m_terminating) {
        OM::Log(OM::LogInfo, kFunction) << "State change to:" << state.state << " ignored as termination ongoing";
        return;
    }
    if (state.state == "CONNECTED") {
        // A tunnel the user switched off, or one of an openvpn that is no
        // longer ours, is never reported: that openvpn is told to stop.
        if (m_stateProvider.isManuallyTurnedOff()) {
            OM::Log(OM::LogInfo, kFunction) << "Ignore connected state due manual disconnection, stopping openvpn";
            m_managementServer->stopVPN();
            return;
        }
        // handleOpenVpnTerminated sets m_openVpnPid to 0, so a late report from an openvpn whose
        // end is already known fails this test too: 4242 against 0 stops it without reporting a
        // tunnel.
        if (state.pid != m_openVpnPid) {
            OM::Log(OM::LogInfo, kFunction)
                << "Ignore connected state of openvpn pid:" << static_cast<long long>(state.pid)
                << " current pid:" << static_cast<long long>(m_openVpnPid) << ", stopping it";
            m_managementServer->stopVPN();
            return;
        }
        // The addresses are stored before the state changes, so whatever reacts to VpnConnected
        // already finds the new pair. An unchanged pair is neither stored nor logged again.
        if (state.localAddress != m_privateIp || state.remoteAddress != m_publicIp)
            setVpnAddressDetails(state.localAddress, state.remoteAddress);
        m_stateControl.setVpnState(VELVpnState::VpnConnected);
    } else if (state.state == "CONNECTING") {
        // During a delayed connection the agent's state stays as it is; openvpn's own progress
        // must not overwrite it.
        if (m_stateProvider.isDelayedConnecting()) {
            OM::Log(OM::LogInfo, kFunction) << "Ignore connecting state change due delayed connection";
            return;
        }
        OM::Log(OM::LogInfo, kFunction) << "OpenVPN connecting state change";
        m_stateControl.setVpnState(VELVpnState::VpnConnecting);
    } else if (state.state == "RECONNECTING") {
        if (m_stateProvider.isManuallyTurnedOff()) {
            OM::Log(OM::LogInfo, kFunction) << "Ignore reconnecting due manual disconnection";
            return;
        }
        if (m_stateProvider.isDelayedConnecting()) {
            OM::Log(OM::LogInfo, kFunction) << "Ignore reconnecting state change due delayed connection";
            return;
        }
        OM::Log(OM::LogInfo, kFunction) << "OpenVPN reconnecting state change";
        // DNS is restored before the agent goes back to connecting, and the captive portal check
        // comes last, when the new state is already set.
        m_stateControl.restoreDnsSettings();
        m_stateControl.setVpnState(VELVpnState::VpnConnecting);
        m_stateControl.checkCaptivePortalIfNeeded(0);
    } else if (state.state == "EXITING") {
        // No state change: the helper's report of the exit drives it.
        OM::Log(OM::LogInfo, kFunction) << "OpenVPN process EXITING, pid:" << state.pid;
    } else if (state.state == "RESOLVE") {
        OM::Log(OM::LogInfo, kFunction) << "RESOLVE";
    } else {
        OM::Log(OM::LogInfo, kFunction) << state.state;
    }
}

void VELVpnProtocolOpenVpn::managementInterfaceError(PvpnError code)
{
    static const char* const kFunction = "managementInterfaceError";
    if (!operationsAllowed()) {
        OM::Log(OM::LogInfo, kFunction) << "Not allowed to handle error: " << static_cast<int>(code);
        return;
    }
    if (code == kIgnoredErrorCode) {
        OM::Log(OM::LogDebug, kFunction) << "Ignore PvpnIgnoreError";
        return;
    }
    // While a launch runs, its outcome reaches the caller as connectVpn's result. Handling an
    // error here as well could start a second connect on top of the first.
    if (m_launching) {
        OM::Log(OM::LogInfo, kFunction) << "Ignore " << static_cast<int>(code) << " because vpn is starting now";
        return;
    }
    // An aborted tunnel is started again directly, without going through tryVpnReconnect. If the
    // VPN is off, the same code falls through to the next test and only confirms VpnOff.
    if (code == PvpnErrorTunnelAborted && !m_stateProvider.isVpnOff()) {
        m_stateControl.startVpn();
        return;
    }
    if (m_stateProvider.isVpnOff()) {
        m_stateControl.setVpnState(VELVpnState::VpnOff);
        return;
    }
    OM::Log(OM::LogDebug, kFunction) << "managementInterfaceError";
    m_stateControl.tryVpnReconnect(code);
}

void VELVpnProtocolOpenVpn::updateTrafficCount(long long bytesIn, long long bytesOut)
{
    m_stateControl.updateTrafficCount(bytesIn, bytesOut);
}

void VELVpnProtocolOpenVpn::exitForUpdateRequested()
{
    OM::Log(OM::LogInfo, "exitForUpdateRequested") << "Exit for update requested";
    m_stateControl.exitService();
}

void VELVpnProtocolOpenVpn::networkChangeHandled()
{
    OM::Log(OM::LogInfo, "networkChangeHandled") << "networkChangeHandled";
    if (!operationsAllowed())
        return;
    // The addresses are refreshed first, so the delayed health check runs with those of the new
    // network.
    m_stateControl.updateCurrentIpAddresses();
    m_stateControl.doConnectionHealthCheckAsync(kNetworkChangeHealthCheckDelayMs);
}

void VELVpnProtocolOpenVpn::changeRoutesHandled(int ret, unsigned givenGateway, unsigned storedGateway)
{
    // Kept in host byte order for gatewayAddress(). The result code ret is only logged and does
    // not decide whether the address is stored.
    m_gatewayAddress = storedGateway;
    OM::Log(OM::LogDebug, "changeRoutesHandled")
        << "Given Gateway name: " << dottedOrNull(givenGateway) << " Stored Gateway name:" << dottedOrNull(storedGateway)
        << " Given Gateway Addr:" << givenGateway << " Stored Gateway Addr:" << storedGateway << " ret:" << ret;
    m_stateControl.changeDnsSettings();
    m_stateControl.checkCaptivePortalIfNeeded(0);
}

void VELVpnProtocolOpenVpn::managementClientDisconnected(int64_t pid)
{
    // The test for pid <= 0 is needed because m_openVpnPid is 0 while no openvpn is ours: a
    // connection closed with pid 0 would otherwise match it.
    if (pid <= 0 || pid != m_openVpnPid || m_terminating)
        return;
    auto scheduler = m_stateControl.scheduler();
    if (!scheduler)
        return;
    // The helper's report, when there is one to come, normally follows at
    // once; it clears the pid and this check then finds nothing to do. One
    // check per closed connection, so a later openvpn's is never merged
    // into an earlier one's.
    scheduler->postTask(std::make_unique<VEL::FuncTask>([this, pid] { checkUnreportedEnd(pid); }, this),
                        m_options.unreportedEndGrace.count());
}

void VELVpnProtocolOpenVpn::checkUnreportedEnd(int64_t pid)
{
    // Everything is asked again because the grace time has passed since the task was posted. If
    // 4242 closed its connection and 4343 has been launched since, the pids differ and nothing
    // happens. An openvpn that lost only its connection but still runs is left alone.
    if (pid != m_openVpnPid || m_terminating || m_launching || isOpenVPNProcessReallyRunning())
        return;
    OM::Log(OM::LogWarning, "checkUnreportedEnd")
        << "openvpn ended without the helper's report, pid:" << static_cast<long long>(pid);
    handleOpenVpnTerminated(kUnreportedExitCode);
}

// Runs on the helper client's thread, so it reads only the atomic pid and leaves the flags and the
// agent's state to the posted task.
void VELVpnProtocolOpenVpn::openvpnTerminated(int pid, int exitCode)
{
    OM::Log(OM::LogInfo, "openvpnTerminated") << "pid:" << pid << " current pid:" << static_cast<long long>(m_openVpnPid)
                                              << " exitcode:" << exitCode << " openvpn type:" << getProtocolType();
    if (pid != m_openVpnPid) {
        OM::Log(OM::LogDebug, "openvpnTerminated") << "Ignore termination of previous OpenVPN instance";
        return;
    }
    auto scheduler = m_stateControl.scheduler();
    if (!scheduler)
        return;
    scheduler->postTask(std::make_unique<VEL::UniqueFuncTask>(
                            "openvpnterminated", [this, exitCode] { handleOpenVpnTerminated(exitCode); }, this),
                        0);
}

void VELVpnProtocolOpenVpn::handleOpenVpnTerminated(int exitCode)
{
    static const char* const kFunction = "handleOpenVpnTerminated";
    OM::Log(OM::LogInfo, kFunction) << "exit code:" << exitCode;
    // Cleared before the early returns below, so that also during a launch or a termination a
    // pending checkUnreportedEnd or a late CONNECTED no longer matches the ended process.
    m_openVpnPid = 0;
    if (m_launching) {
        OM::Log(OM::LogInfo, kFunction) << "Ignore because openvpn is starting";
        return;
    }
    if (m_terminating) {
        OM::Log(OM::LogInfo, kFunction) << "Ignore because openvpn is being terminated";
        return;
    }
    if (!operationsAllowed()) {
        OM::Log(OM::LogInfo, kFunction) << "Operations not allowed for this protocol";
        return;
    }
    // Exit code 1, or the -1 of an unreported end, while connected starts the VPN again at once.
    // Exit code 0 while connected, or any code while still connecting, goes to the retry below,
    // unless the user switched off.
    if (exitCode != 0 && m_stateProvider.isVpnConnected()) {
        OM::Log(OM::LogInfo, kFunction) << "openvpn exited with error, restarting";
        m_stateControl.startVpn();
    } else if (!m_stateProvider.isManuallyTurnedOff() && !m_stateProvider.isVpnOff()) {
        OM::Log(OM::LogInfo, kFunction) << "Autoretrying because it seems like VPN should be ON but it exited";
        // No management error led here, so 0 is passed where managementInterfaceError passes its
        // code.
        m_stateControl.tryVpnReconnect(0);
    } else {
        m_stateControl.setVpnState(VELVpnState::VpnOff);
    }
}
