// MIServerImpl: the engine's side of openvpn's management interface.
//
// The engine listens on a Unix-domain socket; the openvpn the helper started
// connects to it as a client. The server:
// - checks each connecting peer: the credentials captured at accept must be
//   root's, and the executable of the pinned process must meet the plugin's
//   peer requirement (a pid other than the one the helper reported is only
//   logged);
// - cuts the byte stream into lines ("\n", with "\r" and empty lines dropped);
// - writes its commands one at a time: a command is in flight until its final
//   answer ("SUCCESS:", "ERROR:", or the "ret:" line of the two extension
//   commands) and every line before that answer belongs to it;
// - holds back the hold release while the system sleeps;
// - turns notifications into observer events, posted to the scheduler as
//   tasks it owns (cancelled when it is destroyed).
//
// Threads: newConnection on the accept worker, dataReceived and
// socketDisconnected on the client's receive worker, everything else on the
// owner's (scheduler) thread. One recursive lock serialises the state; the
// socket layer's lock is always taken before it. Only the adopted client's
// events count: what a replaced connection still reports (its worker may be
// on its way in while the next openvpn is adopted) belongs to an openvpn
// that is gone and is ignored.
#pragma once

#include "engine/protocols/localsocket/IVELLocalSocketObserver.h"
#include "engine/protocols/localsocket/IVELLocalSocketServerObserver.h"
#include "engine/protocols/openvpn/management/OpenVpnCommand.h"
#include "engine/provisioning/PvpnError.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VEL {
class TaskScheduler;
}
class IManagementInterfaceObserver;
class VELLocalSocket;
class VELLocalSocketServer;

class MIServerImpl : public IVELLocalSocketServerObserver, public IVELLocalSocketObserver {
public:
    // Gives the code requirement the openvpn executable must meet; empty
    // refuses every peer.
    using RequirementSource = std::function<std::string()>;

    // Without a requirement source the plugin's peer requirement is read at
    // each check.
    MIServerImpl(VEL::TaskScheduler& scheduler, IManagementInterfaceObserver* observer, bool secondary,
                 RequirementSource requirement = RequirementSource());
    MIServerImpl(const MIServerImpl&) = delete;
    MIServerImpl& operator=(const MIServerImpl&) = delete;
    ~MIServerImpl() override;

    // What init reads from the settings.
    struct Settings {
        int maxUdpRemotes = 2;            // "OpenVpnMaxUdpRemotes"
        int maxTcpRemotes = 2;            // "OpenVpnMaxTcpRemotes"
        bool postponeHoldInSleep = true;  // "PostponeHoldReleaseInSleepState"
        static Settings fromSettingsManager();
    };

    // Reads the settings and listens on the engine's management socket.
    bool init();
    // As init, with the given settings on the given path.
    bool initWith(const Settings& settings, const std::string& path);
    // The socket server listens (false before init, after a failed one, or
    // once accepting has failed for good; init then listens again).
    bool isListening();
    const std::string& socketPath() const { return m_socketPath; }
    // The engine's management socket path (secondary: with "_2").
    static std::string managementSocketPath(bool secondary);

    void setOpenVpnPid(int64_t pid) { m_openVpnPid = pid; }
    int64_t openVpnPid() const { return m_openVpnPid; }
    bool isSocketDisconnected() const { return m_disconnected; }
    // The code requirement the openvpn executable must meet.
    std::string peerRequirement() const { return m_requirement(); }
    // An openvpn is (or was, until it went) connected as the client.
    bool hasClient()
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_client != nullptr;
    }
    void setIsSleepState(bool sleeping);

    // The pass phrase of the private key in the next openvpn's
    // configuration, answered to ">PASSWORD:". Kept only in memory, never
    // logged; cleared (and wiped) when that openvpn has ended: the openvpn
    // that connects after it was set owns it, and its connection's end (a
    // management client exits with it) wipes it, as does the owner's clear.
    void setPrivateKeyPassphrase(const std::string& passphrase);
    void clearPrivateKeyPassphrase();

    void clearStopRequest() { m_stopRequested = false; }
    void clearRemoteAcceptedCounters();
    void restartVPN();
    void stopVPN();
    void notifyToChangeRoutes(uint64_t gateway);
    void notifyAboutIpAddressChange();

    // IVELLocalSocketServerObserver
    bool newConnection(std::shared_ptr<VELLocalSocket> socket) override;
    // IVELLocalSocketObserver
    void dataReceived(VELLocalSocket& socket, const std::vector<uint8_t>& bytes) override;
    void socketDisconnected(VELLocalSocket& socket) override;

private:
    void addCommand(std::shared_ptr<OpenVpnCommand> command);
    void sendCommand();
    void clearQueue(bool alsoInFlight);
    void completeCommand();
    bool isSocketAllowedToConnect(const VELLocalSocket& socket);
    void processMessage(const std::string& line);
    void processAnswer(const std::string& line);
    void handleState(const std::string& line);
    void handleHold(const std::string& line);
    void releaseHold();
    void handleHoldMessage(const std::string& line);
    void handleRemote(const std::string& line);
    void handlePassword();
    void handleFatal(const std::string& line);
    void handleNetworkChangeAnswer(const std::string& line);
    void handleChangeRoutesAnswer(const std::string& line);
    void handleUnsupportedCommand();
    bool isAllowedToConnectWithCurrentProtocol();
    void error(PvpnError code);
    // Posts work for the observer to the scheduler, owned by this server.
    void post(std::function<void(IManagementInterfaceObserver&)> event);

    VEL::TaskScheduler& m_scheduler;
    IManagementInterfaceObserver* m_observer;
    const bool m_secondary;
    RequirementSource m_requirement;
    std::shared_ptr<VELLocalSocketServer> m_socketServer;
    std::shared_ptr<VELLocalSocket> m_client;
    std::string m_socketPath;
    std::atomic<int64_t> m_openVpnPid{0};
    std::list<std::shared_ptr<OpenVpnCommand>> m_queue;
    std::shared_ptr<OpenVpnCommand> m_inFlight;
    std::string m_receiveBuffer;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_disconnected{false};
    OpenVpnRemoteCommand m_remote;
    int m_maxUdpRemotes = 2;
    int m_maxTcpRemotes = 2;
    std::recursive_mutex m_lock;
    std::atomic<bool> m_sleeping{false};
    std::atomic<bool> m_postponeHoldInSleep{true};
    std::string m_pendingHoldMessage;
    std::string m_passphrase;
    // The current connection's openvpn is the one the pass phrase is for.
    bool m_passphraseInUse = false;
    // Set once openvpn has refused "network-change" or "change-routes": this
    // openvpn build has neither, so gateway changes restart the connection.
    bool m_networkChangeUnsupported = false;
};
