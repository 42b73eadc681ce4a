// What the lines of openvpn's management interface mean, and the commands the
// server answers them with.
#include "common/Log.h"
#include "common/VELStringUtil.h"
#include "engine/protocols/openvpn/management/IManagementInterfaceObserver.h"
#include "engine/protocols/openvpn/management/MIServerImpl.h"

#include <utility>

namespace {

// Enables state reports; handleState turns the resulting ">STATE:" lines into observer events.
const char* const kStateOn = "state 1 on";
// Asks openvpn for a ">BYTECOUNT:" line every 10 seconds, which processMessage passes on as
// traffic counts.
const char* const kByteCount = "bytecount 10";
const char* const kHoldRelease = "hold release";
// This text also identifies the command: processAnswer and handleHoldMessage compare the in-flight
// command's text with it, so a restart must be queued with exactly this constant.
const char* const kSigUsr1 = "signal SIGUSR1";
const char* const kSigTerm = "signal SIGTERM";
const char* const kNetworkChange = "network-change";
// The trailing space separates the gateway number appended by notifyToChangeRoutes: gateway 5
// gives "change-routes 5". processAnswer matches the same prefix to recognise a refused command.
const char* const kChangeRoutes = "change-routes ";
const char* const kHoldWaiting = ">HOLD:Waiting for hold release:";
// Pause in milliseconds that sendCommand makes before writing a command queued with this delay.
constexpr uint32_t kHoldCommandDelayMs = 40;

// A row matches when the text after ">FATAL:" starts with begins and, where ends is set, also
// finishes with it. What lies between is ignored, so "TAP-Windows adapter 'x' not found" matches
// the third row.
struct FatalRow {
    const char* begins;
    const char* ends; // null: any ending
    const char* hint; // extra log line, null for none
    PvpnError code;
};

// The ">FATAL:" texts the engine recognises, first match wins. The Windows
// texts never occur here but belong to the recognised set.
const FatalRow kFatalTable[] = {
    {"There are no TAP-Windows adapters on this system.", nullptr, nullptr, PvpnErrorMissingData},
    {"Cannot allocate TUN/TAP dev dynamically", nullptr,
     "'sudo kextload tun.kest' not executed? OpenVpn is running without admin rights?", PvpnErrorMissingData},
    {"TAP-Windows adapter", "not found", "TAP driver not found", PvpnErrorMissingData},
    {"There are no TAP-Windows nor Wintun adapters on this system", nullptr, "Wintun driver not found",
     PvpnErrorMissingData},
    {"Failed to open wintun adapter", nullptr, "Wintun driver may be disabled", PvpnErrorTunnelDriverDisabled},
    {"CreateFile failed on TAP device", "(errno=2)", "TAP driver may be disabled", PvpnErrorTunnelDriverDisabled},
};

// Escapes a value for openvpn's management parser, which reads a double-quoted
// parameter with backslash escapes.
std::string quoted(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) {
        // Both characters need the escape: a bare quote would end the parameter early, and a bare
        // backslash would swallow the next character. For example, a"b\c is sent as "a\"b\\c".
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

// Sorts one line into a notification or an answer. dataReceived calls it with m_lock held and
// never with an empty line, which is what allows the look at line[0]. Notifications are handled
// whatever command is in flight; they can arrive between a command and its answer.
void MIServerImpl::processMessage(const std::string& line)
{
    OMLOG(OM::LogDebug) << line;
    // A notification needs both the leading '>' and a colon. Other lines go to processAnswer and
    // may become response lines of the command in flight.
    if (line[0] != '>' || line.find(':') == std::string::npos) {
        processAnswer(line);
        return;
    }
    if (startsWith(line, ">STATE:")) {
        handleState(line);
    } else if (startsWith(line, ">HOLD:")) {
        handleHold(line);
    } else if (startsWith(line, ">INFO:")) {
        // Drops the commands still waiting and a postponed hold message, but leaves the command in
        // flight to be completed by its own answer.
        clearQueue(false);
        // A stop requested before openvpn connected could not be written, and newConnection
        // emptied the queue since. The flag survives that, so the signal is queued again now that
        // there is a client to receive it.
        if (m_stopRequested) {
            OMLOG(OM::LogInfo) << "VPN must be stopped at info state";
            stopVPN();
            m_stopRequested = false;
        }
    } else if (startsWith(line, ">NEED-OK:")) {
        // Not asked for by our configuration.
    } else if (startsWith(line, ">REMOTE:")) {
        handleRemote(line);
    } else if (startsWith(line, ">BYTECOUNT:")) {
        // The prefix is 11 characters long, so ">BYTECOUNT:1200,340" leaves "1200,340": 1200 bytes
        // in and 340 out. With any other number of fields the line is dropped without an event.
        const auto fields = splitString(line.substr(11), ",");
        if (fields.size() == 2) {
            const long long in = stringToLongLong(fields[0]);
            const long long out = stringToLongLong(fields[1]);
            post([in, out](IManagementInterfaceObserver& o) { o.updateTrafficCount(in, out); });
        }
    } else if (startsWith(line, ">PASSWORD:")) {
        handlePassword();
    } else if (startsWith(line, ">FATAL:")) {
        handleFatal(line);
    }
}

void MIServerImpl::processAnswer(const std::string& line)
{
    // Only a final answer completes the command in flight; every line before
    // it (a state history, its "END") belongs to that command.
    if (startsWith(line, "SUCCESS:")) {
        completeCommand();
    } else if (startsWith(line, "ERROR:")) {
        // Only the two extension commands are treated this way. An "unknown command" error for
        // another command just completes it, like any other error.
        if (m_inFlight && startsWith(line, "ERROR: unknown command") &&
            (m_inFlight->text() == kNetworkChange || startsWith(m_inFlight->text(), kChangeRoutes))) {
            // Must be released before the call below, because sendCommand writes nothing while a
            // command is in flight.
            m_inFlight.reset();
            handleUnsupportedCommand();
            return;
        }
        if (m_inFlight && m_inFlight->text() == kSigUsr1)
            OMLOG(OM::LogInfo) << "SIGUSR1 got ignored by OpenVPN";
        completeCommand();
    } else if (startsWith(line, "network_change ret:")) {
        // The extension commands answer with a "ret:" line instead of "SUCCESS:", so this line has
        // to complete the command as well, or the queue would stand still.
        handleNetworkChangeAnswer(line);
        completeCommand();
    } else if (startsWith(line, "change_routes ret:")) {
        handleChangeRoutesAnswer(line);
        completeCommand();
    } else if (m_inFlight) {
        m_inFlight->addResponseLine(line);
    }
}

void MIServerImpl::handleUnsupportedCommand()
{
    // This openvpn has neither "network-change" nor "change-routes": a restart
    // makes it reconnect over the new route, and the reconnecting state
    // restores DNS and checks for a captive portal.
    if (!m_networkChangeUnsupported) {
        // Remembered so that later notifications queue the restart directly instead of trying the
        // refused command again; it also limits the log line to the first refusal.
        m_networkChangeUnsupported = true;
        OMLOG(OM::LogInfo) << "network change not supported by OpenVPN, restarting the connection instead";
    }
    // Goes to the front so that the restart takes the place of the refused command, ahead of
    // whatever was queued behind it. sendCommand is called directly because addCommand would
    // append at the back.
    m_queue.push_front(std::make_shared<OpenVpnCommand>(kSigUsr1));
    sendCommand();
}

// Turns a ">STATE:" line into a VPNState for the observer. The fields used are, in order, time in
// seconds since the epoch, state name, description, local address and remote address; further
// fields are ignored.
void MIServerImpl::handleState(const std::string& line)
{
    const auto fields = splitString(line.substr(7), ",");
    VPNState state;
    state.pid = m_openVpnPid;
    // With fewer than five fields only the pid is filled in, and the event is still posted.
    if (fields.size() >= 5) {
        state.time = std::chrono::system_clock::time_point(std::chrono::seconds(stringToLongLong(fields[0])));
        state.state = fields[1];
        state.description = fields[2];
        state.localAddress = fields[3];
        state.remoteAddress = fields[4];
        OM::Log(OM::LogDebug, "VPNState") << "time:" << fields[0] << "state:" << state.state
                                          << "pid:" << static_cast<long long>(state.pid);
    }
    // An "ERROR" description is reported as an error in place of the state change, so the observer
    // gets one event for the line, not two.
    if (state.description == "ERROR") {
        OMLOG(OM::LogDebug) << "Error reported at state change to state:" << state.state;
        error(PvpnErrorTunnelStateError);
        return;
    }
    // A UDP connection that succeeded gives later reconnects the full number of attempts again.
    // Only the counts are zeroed: isTcp must keep its value, since the notify methods read it
    // while connected. After a TCP connection the counts stay.
    if (state.state == "CONNECTED" && !m_remote.isTcp) {
        OMLOG(OM::LogDebug) << "clearRemoteAcceptedCounters";
        m_remote.udpRemoteCount = 0;
        m_remote.tcpRemoteCount = 0;
    }
    post([state](IManagementInterfaceObserver& o) { o.VPNStateChanged(state); });
}

// openvpn waits in hold until it is told to go on, so keeping the message back keeps it from
// connecting during sleep. Only the latest message is stored; setIsSleepState replays it on
// waking.
void MIServerImpl::handleHold(const std::string& line)
{
    if (m_sleeping && m_postponeHoldInSleep) {
        m_pendingHoldMessage = line;
        OMLOG(OM::LogInfo) << "System in sleep state, postpone hold release";
        return;
    }
    // Queues the release commands first. If SIGUSR1 is still in flight they wait behind it, and
    // handleHoldMessage then completes it, which sends the first of them. With nothing in flight
    // the first is written at once and handleHoldMessage has nothing to do.
    releaseHold();
    handleHoldMessage(line);
}

void MIServerImpl::releaseHold()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // State and byte count reports are switched on before the release, so that they already cover
    // the connection attempt the release starts.
    addCommand(std::make_shared<OpenVpnCommand>(kStateOn, 0));
    addCommand(std::make_shared<OpenVpnCommand>(kByteCount, kHoldCommandDelayMs));
    addCommand(std::make_shared<OpenVpnCommand>(kHoldRelease, kHoldCommandDelayMs));
}

// A hold notice while a restart or network change is in flight shows that openvpn is waiting again
// without having answered. The command is then taken as finished; otherwise the queue, including
// the hold release, would wait for an answer that may not come.
void MIServerImpl::handleHoldMessage(const std::string& line)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_inFlight || !startsWith(line, kHoldWaiting))
        return;
    if (m_inFlight->text() == kSigUsr1) {
        OMLOG(OM::LogInfo) << "SIGUSR1 got ignored by OpenVPN";
    } else if (m_inFlight->text() == kNetworkChange) {
        OMLOG(OM::LogInfo) << "network_change got ignored by OpenVPN";
    } else {
        return;
    }
    completeCommand();
}

// Answers each remote openvpn proposes with ACCEPT or SKIP. After a SKIP openvpn moves on to its
// next remote, which comes back here as another ">REMOTE:" line.
void MIServerImpl::handleRemote(const std::string& line)
{
    // When the line is not taken up by m_remote, the remote is accepted without being counted or
    // checked against a limit.
    if (!m_remote.addResponseLine(line)) {
        OM::Log(OM::LogDebug, "handleRemote") << "accept remote";
        addCommand(std::make_shared<OpenVpnCommand>("remote ACCEPT"));
        return;
    }
    // Counted before the check, so the current remote is included in the number compared with the
    // limit. A remote without host or port is not counted.
    if (m_remote.port > 0 && !m_remote.host.empty())
        ++(m_remote.isTcp ? m_remote.tcpRemoteCount : m_remote.udpRemoteCount);
    if (isAllowedToConnectWithCurrentProtocol()) {
        OM::Log(OM::LogDebug, "handleRemote") << "accept remote";
        addCommand(std::make_shared<OpenVpnCommand>("remote ACCEPT"));
        return;
    }
    OM::Log(OM::LogInfo, "handleRemote") << "Not allowed to connect, skip, curr protocol is:"
                                         << (m_remote.isTcp ? "tcp" : "udp");
    OM::Log(OM::LogDebug, "handleRemote") << "skip remote";
    addCommand(std::make_shared<OpenVpnCommand>("remote SKIP"));
}

bool MIServerImpl::isAllowedToConnectWithCurrentProtocol()
{
    if (m_remote.isTcp) {
        // The limit is inclusive. With a maximum of 2 the first two TCP remotes give counts 1 and
        // 2 and are accepted; the third gives 3 and is skipped. UDP is counted separately, so
        // using up one protocol leaves the other open.
        if (m_remote.tcpRemoteCount <= m_maxTcpRemotes)
            return true;
        OMLOG(OM::LogDebug) << "Max amount of TCP addresses tried, skip";
        return false;
    }
    if (m_remote.udpRemoteCount <= m_maxUdpRemotes)
        return true;
    OMLOG(OM::LogDebug) << "Max amount of UDP addresses tried, skip";
    return false;
}

// Refuses a pass phrase that is empty or contains CR, LF or NUL, since commands are single lines
// and a line break would cut this one short. The explicit length 3 keeps the NUL in the searched
// set; without it the literal would end there.
void MIServerImpl::handlePassword()
{
    // The pass phrase the owner set for this openvpn's key. It goes into the
    // command only; the command wipes it when it is released, and the log
    // never sees it.
    if (m_passphrase.empty() || m_passphrase.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        OMLOG(OM::LogError) << "No usable pass phrase for the private key";
        error(PvpnErrorMissingData);
        return;
    }
    // The secret command type matters: sendCommand recognises it and logs a placeholder instead of
    // the text.
    addCommand(std::make_shared<OpenVpnSecretCommand>("password \"Private Key\" " + quoted(m_passphrase)));
}

void MIServerImpl::handleFatal(const std::string& line)
{
    const std::string text = line.substr(7);
    // These texts only lower the log level. The matching below still runs, so an aborted tunnel is
    // logged as information and yet raises PvpnErrorTunnelAborted.
    const bool expected = text.find("TUN/TAP I/O operation aborted") != std::string::npos ||
                          text.find("could not read Private Key username/password/ok/string") != std::string::npos ||
                          text.find("No usable connection profiles are present") != std::string::npos;
    OMLOG(expected ? OM::LogInfo : OM::LogError) << text;
    // Returns at the first match, so one line raises at most one error. A text that matches
    // neither the table nor the checks after it is logged but raises no event.
    for (const auto& row : kFatalTable) {
        if (startsWith(text, row.begins) && (!row.ends || endsWith(text, row.ends))) {
            if (row.hint)
                OMLOG(OM::LogError) << row.hint;
            error(row.code);
            return;
        }
    }
    if (text.size() >= 10 && text.find("--dev-node") != std::string::npos) {
        error(PvpnErrorMissingData);
    } else if (startsWith(text, "Error: private key password verification failed")) {
        error(PvpnErrorMissingData);
    } else if (startsWith(text, "TUN/TAP I/O operation aborted, exiting") ||
               startsWith(text, "TUN/TAP I/O operation aborted, restarting")) {
        error(PvpnErrorTunnelAborted);
    } else if (startsWith(text, "NETSH:")) {
        OMLOG(OM::LogError) << text;
        error(PvpnErrorRepeatedConnect);
    }
}

void MIServerImpl::handleNetworkChangeAnswer(const std::string& line)
{
    OMLOG(OM::LogDebug) << "Network change handled";
    // The value follows ": " and may be in single quotes: "network_change ret: '0'" is read as 0.
    // It is used for the log only; the observer is told that the change was handled whether or not
    // a value is present.
    const size_t colon = line.find(": ");
    if (colon != std::string::npos && colon + 2 < line.size()) {
        const int value = stringToInt(trimString(line.substr(colon + 2), "'"));
        OMLOG(OM::LogInfo) << "network_change ret:" << value;
    } else {
        OMLOG(OM::LogInfo) << "network_change ret val not available";
    }
    post([](IManagementInterfaceObserver& o) { o.networkChangeHandled(); });
}

void MIServerImpl::handleChangeRoutesAnswer(const std::string& line)
{
    OMLOG(OM::LogDebug) << "Change Routes handled";
    // processAnswer has matched the prefix, so the colon is there. "change_routes ret:0,12,34"
    // gives 0, 12 and 34.
    const auto fields = splitString(line.substr(line.find(':') + 1), ",");
    // Without exactly three values the observer gets no event, but processAnswer still completes
    // the command.
    if (fields.size() != 3)
        return;
    const int ret = stringToInt(fields[0]);
    OMLOG(OM::LogInfo) << "change_routes, ret:" << ret;
    const unsigned first = stringToUint(fields[1]);
    const unsigned second = stringToUint(fields[2]);
    post([ret, first, second](IManagementInterfaceObserver& o) { o.changeRoutesHandled(ret, first, second); });
}

void MIServerImpl::restartVPN()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A stop asked for earlier stands until the next openvpn is launched:
    // a restart must not replace it and bring the tunnel back.
    if (m_stopRequested) {
        OMLOG(OM::LogInfo) << "restart ignored, openvpn is being stopped";
        return;
    }
    OMLOG(OM::LogInfo) << "signaling SIGUSR1";
    // The command in flight is dropped too, so that addCommand writes the signal at once rather
    // than after an outstanding answer.
    clearQueue(true);
    addCommand(std::make_shared<OpenVpnCommand>(kSigUsr1));
}

void MIServerImpl::stopVPN()
{
    OMLOG(OM::LogInfo) << "signaling SIGTERM";
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Set even when no client is connected: it makes restartVPN do nothing, and processMessage
    // sends the stop again when the next openvpn greets with ">INFO:". clearStopRequest withdraws
    // it.
    m_stopRequested = true;
    clearQueue(true);
    addCommand(std::make_shared<OpenVpnCommand>(kSigTerm));
}

void MIServerImpl::clearRemoteAcceptedCounters()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Resets the whole remote record, whereas the CONNECTED state in handleState zeroes only the
    // two counts.
    m_remote.reset();
    OMLOG(OM::LogDebug) << "clearRemoteAcceptedCounters";
}

void MIServerImpl::notifyToChangeRoutes(uint64_t gateway)
{
    OMLOG(OM::LogInfo) << "Notify change routes";
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_remote.isTcp) {
        OMLOG(OM::LogInfo) << "ignored while connected via TCP";
        return;
    }
    // Once an extension command has been refused, a route change is answered with a restart
    // straight away.
    if (m_networkChangeUnsupported) {
        addCommand(std::make_shared<OpenVpnCommand>(kSigUsr1));
        return;
    }
    addCommand(std::make_shared<OpenVpnCommand>(kChangeRoutes + std::to_string(gateway)));
}

void MIServerImpl::notifyAboutIpAddressChange()
{
    OMLOG(OM::LogInfo) << "Notify IP address change";
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_remote.isTcp) {
        OMLOG(OM::LogInfo) << "ignored while connected via TCP";
        return;
    }
    // Either constant is recognised by handleHoldMessage, so a hold notice can complete the
    // command if openvpn never answers it.
    addCommand(std::make_shared<OpenVpnCommand>(m_networkChangeUnsupported ? kSigUsr1 : kNetworkChange));
}
