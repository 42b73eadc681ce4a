// The server side of the management interface: listening, the peer check,
// framing, the command queue, sleep and the observer events. What each line
// means is in MIDialogue.cpp.
#include "engine/protocols/openvpn/management/MIServerImpl.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/TaskScheduler.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "common/VELSettingsKeys.h"
#include "cruntime/plugin/PluginInterface.h"
#include "engine/protocols/localsocket/VELLocalSocket.h"
#include "engine/protocols/localsocket/VELLocalSocketServer.h"
#include "engine/protocols/openvpn/management/IManagementInterfaceObserver.h"

#include <chrono>
#include <openssl/crypto.h>
#include <thread>

namespace {

// The first refusal, and the first unexpected pid, in the process's life
// are errors; later ones are routine.
std::atomic<bool> g_refusedBefore{false};
// Shared by every server object in the process, primary and secondary. exchange(true) returns the
// old value, so exactly one caller sees false and logs at the higher level, even when two accept
// workers get there together.
std::atomic<bool> g_pidMismatchBefore{false};

std::string pluginPeerRequirement()
{
    return OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement);
}

} // namespace

// Without a settings manager the defaults in the struct apply: two UDP remotes, two TCP remotes
// and hold postponed in sleep. With one, each setting has its own default.
MIServerImpl::Settings MIServerImpl::Settings::fromSettingsManager()
{
    Settings settings;
    const SettingsManager* manager = SettingsManager::initialize();
    if (!manager)
        return settings;
    settings.maxUdpRemotes = manager->getIntValue(VELSettingsKeys::kOpenVpnMaxUdpRemotes,
                                                  VELSettingsDefaults::kOpenVpnMaxUdpRemotes);
    settings.maxTcpRemotes = manager->getIntValue(VELSettingsKeys::kOpenVpnMaxTcpRemotes,
                                                  VELSettingsDefaults::kOpenVpnMaxTcpRemotes);
    settings.postponeHoldInSleep =
        manager->getBoolValue(VELSettingsKeys::kPostponeHoldReleaseInSleepState,
                              VELSettingsDefaults::kPostponeHoldReleaseInSleepState);
    return settings;
}

// An empty requirement source is replaced by the plugin's, so m_requirement can be called anywhere
// without checking it first.
MIServerImpl::MIServerImpl(VEL::TaskScheduler& scheduler, IManagementInterfaceObserver* observer, bool secondary,
                           RequirementSource requirement)
    : m_scheduler(scheduler),
      m_observer(observer),
      m_secondary(secondary),
      m_requirement(requirement ? std::move(requirement) : RequirementSource(&pluginPeerRequirement))
{
    m_remote.reset();
}

MIServerImpl::~MIServerImpl()
{
    // Removes events already posted but not yet run, so they no longer reach the observer while
    // the teardown goes on.
    m_scheduler.cancelTasksOfOwner(this);
    std::shared_ptr<VELLocalSocket> client;
    std::shared_ptr<VELLocalSocketServer> server;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        clearQueue(true);
        // The pointers are moved out under the lock and released after it, which lets a worker
        // blocked on m_lock finish before it is joined.
        client = std::move(m_client);
        server = std::move(m_socketServer);
        clearPrivateKeyPassphrase();
    }
    // Outside the lock: the joins wait for workers that may be waiting for it.
    client.reset();
    server.reset();
    // The workers are gone now, so nothing posts any more; drop what they
    // posted since the first cancel.
    m_scheduler.cancelTasksOfOwner(this);
}

std::string MIServerImpl::managementSocketPath(bool secondary)
{
    return secondary ? getTcpManagementSocketPath() : getManagementSocketPath();
}

bool MIServerImpl::init()
{
    OM::Log(OM::LogInfo, "init") << "management interface init, is secondary:" << (m_secondary ? "yes" : "no");
    return initWith(Settings::fromSettingsManager(), managementSocketPath(m_secondary));
}

// Can be called again, for instance after accepting has failed: each call builds a new socket
// server and drops the old one. The state changes under the lock; releasing the old server and
// listening happen outside it.
bool MIServerImpl::initWith(const Settings& settings, const std::string& path)
{
    std::shared_ptr<VELLocalSocketServer> previous;
    std::shared_ptr<VELLocalSocketServer> server;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_maxUdpRemotes = settings.maxUdpRemotes;
        m_maxTcpRemotes = settings.maxTcpRemotes;
        OM::Log(OM::LogDebug, "init") << "Max udp remotes:" << m_maxUdpRemotes << ", tcp remotes:" << m_maxTcpRemotes;
        m_postponeHoldInSleep = settings.postponeHoldInSleep;
        previous = std::move(m_socketServer);
        m_socketServer = std::make_shared<VELLocalSocketServer>(this);
        // A local reference, so that listen below can be called without the lock and without
        // reading m_socketServer again.
        server = m_socketServer;
        m_socketPath = path;
        OM::Log(OM::LogDebug, "init") << "Using management socket:" << path;
    }
    // The old server's accept worker may be waiting for our lock.
    previous.reset();
    // Called without m_lock because the socket layer takes its own lock first and then ours; the
    // reverse order could deadlock. After a failure the server object stays in place and
    // isListening reports false.
    if (!server->listen(path)) {
        OM::Log(OM::LogError, "init") << "Failed to listen on unix domain port" << path;
        return false;
    }
    return true;
}

bool MIServerImpl::isListening()
{
    std::shared_ptr<VELLocalSocketServer> server;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Copying the pointer keeps the server alive for the question below, even if initWith
        // replaces it meanwhile.
        server = m_socketServer;
    }
    // Asked outside our lock: the socket server's lock comes first.
    return server && server->isListening();
}

void MIServerImpl::setPrivateKeyPassphrase(const std::string& passphrase)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Wipes the old phrase first, since an assignment alone could leave its bytes behind in
    // memory.
    clearPrivateKeyPassphrase();
    m_passphrase = passphrase;
    // Not in use until newConnection adopts the openvpn it is meant for. If an earlier connection
    // ends before that, socketDisconnected therefore leaves the new phrase alone.
    m_passphraseInUse = false;
}

void MIServerImpl::clearPrivateKeyPassphrase()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Overwritten before clear(), which only resets the length and leaves the characters in the
    // buffer. OPENSSL_cleanse is used because a plain memset just before the data is dropped may
    // be optimised away.
    if (!m_passphrase.empty())
        OPENSSL_cleanse(&m_passphrase[0], m_passphrase.size());
    m_passphrase.clear();
    m_passphraseInUse = false;
}

// Each check returns at the first failure: valid credentials, root as the user, a known executable
// path, then the code signature. The pid comparison comes last and affects the log only.
bool MIServerImpl::isSocketAllowedToConnect(const VELLocalSocket& socket)
{
    const OM::Xpc::PeerCredentials& peer = socket.peer();
    // Judged by what was captured at accept: the kernel's credentials of the
    // connecting process, pinned, and the executable it ran then.
    if (!peer.isValid()) {
        OM::Log(OM::LogError, "isSocketAllowedToConnect") << "Failed to get socket peer credentials, descriptor:"
                                                           << socket.descriptor();
        return false;
    }
    if (peer.uid() != 0) {
        OM::Log(OM::LogError, "isSocketAllowedToConnect")
            << "Invalid user: " << socket.descriptor() << " uid:" << static_cast<unsigned>(peer.uid());
        return false;
    }
    // Read once from the atomic, so the comparison and the log lines below use the same value even
    // if the owner sets a new pid meanwhile.
    const int64_t expected = m_openVpnPid;
    if (peer.executablePath().empty()) {
        OM::Log(OM::LogError, "isSocketAllowedToConnect")
            << "Failed to get process information for OpenVPN process:" << static_cast<int>(peer.pid())
            << "expected:" << static_cast<long long>(expected);
        return false;
    }
    // The requirement is fetched for this very check, so a source that changes its answer takes
    // effect with the next connection.
    if (!checkSignatureWithPeer(peer, m_requirement())) {
        OM::Log(OM::LogError, "isSocketAllowedToConnect") << "OpenVPN process signature is invalid:"
                                                           << peer.executablePath();
        return false;
    }
    if (peer.pid() != expected) {
        const bool first = !g_pidMismatchBefore.exchange(true);
        OM::Log(first ? OM::LogError : OM::LogWarning, "isSocketAllowedToConnect")
            << "Invalid client process: " << static_cast<int>(peer.pid())
            << " expected:" << static_cast<long long>(expected) << " path:" << peer.executablePath();
    }
    OM::Log(OM::LogDebug, "isSocketAllowedToConnect") << "appears to be valid openvpn process";
    return true;
}

// Adopts a checked peer as the one client, replacing any earlier one. Everything tied to the old
// connection is reset under a single lock, so that no command or event sees half of the change.
bool MIServerImpl::newConnection(std::shared_ptr<VELLocalSocket> socket)
{
    OM::Log(OM::LogInfo, "newConnection");
    if (!socket || !isSocketAllowedToConnect(*socket)) {
        OM::Log(OM::LogWarning, "newConnection") << "Socket is not allowed to connect!";
        if (!g_refusedBefore.exchange(true))
            OM::Log(OM::LogError, "newConnection") << "Socket is not allowed to connect!";
        return false;
    }
    std::shared_ptr<VELLocalSocket> previous;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Commands meant for the previous openvpn must not reach this one, and the one in flight
        // will get no answer from the new connection. Leaving it there would block every later
        // command.
        clearQueue(true);
        // An unfinished line from the old connection would otherwise be joined to the first line
        // of the new one.
        m_receiveBuffer.clear();
        previous = std::move(m_client);
        m_client = socket;
        m_disconnected = false;
        // Binds a stored pass phrase to this connection, whose end then wipes it.
        m_passphraseInUse = !m_passphrase.empty();
    }
    // Released outside our lock: its receive worker may be waiting for the
    // lock inside dataReceived, and the release joins that worker.
    previous.reset();
    // Started outside our lock too: the socket's lock is always taken before
    // ours. The accept worker alone adopts clients, so no other connection
    // can replace this one meanwhile.
    if (!socket->startReceiveWorkerThread(this))
        OM::Log(OM::LogWarning, "newConnection") << "Failed to start receiving data";
    return true;
}

// Collects bytes until a line is complete and handles each line with the lock held. A read may end
// inside a line: with "ab\r\ncd" in the buffer, "ab" is processed and "cd" stays for the next
// call.
void MIServerImpl::dataReceived(VELLocalSocket& socket, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (&socket != m_client.get()) {
        OM::Log(OM::LogDebug, "dataReceived") << "ignoring data of a replaced connection";
        return;
    }
    m_receiveBuffer.append(bytes.begin(), bytes.end());
    size_t start = 0;
    for (size_t end = m_receiveBuffer.find('\n'); end != std::string::npos;
         end = m_receiveBuffer.find('\n', start)) {
        std::string line = m_receiveBuffer.substr(start, end - start);
        // Moved on before the skip below, because the loop step searches from start; a skipped
        // empty line would otherwise be found again and again.
        start = end + 1;
        // Strips CR from both ends. A line with nothing else in it is skipped, which gives
        // processMessage its guarantee of a non-empty line.
        const size_t first = line.find_first_not_of("\r\n");
        const size_t last = line.find_last_not_of("\r\n");
        if (first == std::string::npos)
            continue;
        processMessage(line.substr(first, last - first + 1));
    }
    // Removes all handled lines in one go. Without a complete line start is still 0 and nothing is
    // removed.
    m_receiveBuffer.erase(0, start);
}

void MIServerImpl::socketDisconnected(VELLocalSocket& socket)
{
    OM::Log(OM::LogInfo, "socketDisconnected") << "socket disconnected";
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (&socket != m_client.get()) {
        // The adopted openvpn is another one: its state and its pass phrase
        // stay as they are.
        OM::Log(OM::LogDebug, "socketDisconnected") << "ignoring the end of a replaced connection";
        return;
    }
    // m_client is kept on purpose: this runs on that socket's own receive worker, and releasing
    // the socket here would make the worker join itself. hasClient therefore stays true after the
    // end.
    m_disconnected = true;
    // openvpn ends with its management connection: its key's pass phrase
    // is of no further use.
    if (m_passphraseInUse)
        clearPrivateKeyPassphrase();
    // Copied now, so the event names the openvpn that ended even if a new pid is set before the
    // task runs.
    const int64_t pid = m_openVpnPid;
    post([pid](IManagementInterfaceObserver& observer) { observer.managementClientDisconnected(pid); });
}

// Writes the command at once when nothing is in flight; otherwise it waits until completeCommand
// reaches it, in the order added.
void MIServerImpl::addCommand(std::shared_ptr<OpenVpnCommand> command)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_queue.push_back(std::move(command));
    if (!m_inFlight)
        sendCommand();
}

// The one place that writes to openvpn. It moves the front of the queue into m_inFlight, where the
// command stays until completeCommand or clearQueue(true) releases it.
void MIServerImpl::sendCommand()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The command stays queued, but newConnection empties the queue, so only a stop, kept in
    // m_stopRequested, carries over to the next client.
    if (!m_client) {
        OMLOG(OM::LogDebug) << "client not connected yet";
        return;
    }
    if (m_queue.empty() || m_inFlight)
        return;
    m_inFlight = m_queue.front();
    m_queue.pop_front();
    // The pause runs on the calling thread with m_lock held, so delays have to stay short.
    if (m_inFlight->delayMs() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_inFlight->delayMs()));
    const bool secret = dynamic_cast<const OpenVpnSecretCommand*>(m_inFlight.get()) != nullptr;
    OMLOG(OM::LogDebug) << "Sending command:" << (secret ? std::string("password [hidden]") : m_inFlight->text());
    std::vector<uint8_t> bytes(m_inFlight->text().begin(), m_inFlight->text().end());
    bytes.push_back('\n');
    if (!m_client->writeData(bytes))
        OMLOG(OM::LogDebug) << "Failed to send data to management interface";
    // This buffer is a second copy of the command text, which may contain the pass phrase, so it
    // is wiped after every write.
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
}

void MIServerImpl::completeCommand()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Has to come first: sendCommand returns without writing while a command is in flight.
    m_inFlight.reset();
    sendCommand();
}

// The ">INFO:" greeting passes false and lets the command in flight finish. The other callers pass
// true, because they replace the client, send a signal at once or tear the server down.
void MIServerImpl::clearQueue(bool alsoInFlight)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    OMLOG(OM::LogDebug) << "Clearing the queue";
    m_queue.clear();
    if (alsoInFlight)
        m_inFlight.reset();
    // A postponed hold goes as well, so that waking does not release a hold from before the queue
    // was cleared.
    m_pendingHoldMessage.clear();
}

void MIServerImpl::setIsSleepState(bool sleeping)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A repeated report of the same state changes nothing, so a postponed hold is replayed only on
    // the change from sleeping to awake.
    if (m_sleeping == sleeping)
        return;
    OM::Log(OM::LogDebug, "setIsSleepState") << "management in sleep:" << (sleeping ? "yes" : "no");
    m_sleeping = sleeping;
    if (!sleeping && !m_pendingHoldMessage.empty()) {
        const std::string hold = m_pendingHoldMessage;
        OM::Log(OM::LogInfo, "setIsSleepState") << "Release pending hold msg:" << hold;
        // The same two steps as in handleHold, now that the system is awake.
        releaseHold();
        handleHoldMessage(hold);
        m_pendingHoldMessage.clear();
    }
}

void MIServerImpl::error(PvpnError code)
{
    post([code](IManagementInterfaceObserver& observer) { observer.managementInterfaceError(code); });
}

// Hands the event to the scheduler instead of calling the observer here, where m_lock is usually
// held. The task captures the observer pointer and not this server; passing this as owner is what
// lets the destructor cancel it. The observer must outlive the tasks posted for it.
void MIServerImpl::post(std::function<void(IManagementInterfaceObserver&)> event)
{
    IManagementInterfaceObserver* observer = m_observer;
    // A server without an observer drops its events.
    if (!observer)
        return;
    m_scheduler.postTask(std::make_unique<VEL::FuncTask>([observer, event] { event(*observer); }, this), 0);
}
