#include "helper/VELHelperTool.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELProcess.h"
#include "common/VELSystemUtil.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/VELHelperToolConfig.h"
#include "helper/VELHelperToolConnectionService.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELNetworkSetup.h"
#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iterator>

using namespace OM::Xpc;

VELHelperTool::VELHelperTool(std::string appPath, std::string clientSignature, std::string servicePath)
    : m_applicationPath(std::move(appPath)),
      m_allowedClientsSignature(std::move(clientSignature)),
      m_userXPCServicePath(std::move(servicePath)),
      m_peerCheck(m_allowedClientsSignature)
{
}

std::shared_ptr<VELHelperTool> VELHelperTool::initWithAppPath(const std::string& appPath,
                                                              const std::string& clientSignature)
{
    return create(appPath, clientSignature, true);
}

std::shared_ptr<VELHelperTool> VELHelperTool::initForAdministration(const std::string& appPath,
                                                                    const std::string& clientSignature)
{
    return create(appPath, clientSignature, false);
}

std::shared_ptr<VELHelperTool> VELHelperTool::create(const std::string& appPath, const std::string& clientSignature,
                                                     bool listen)
{
    OM::Log(OM::LogInfo, "initWithAppPath") << "Init with app path";
    if (!loadCustomization()) {
        OM::Log(OM::LogWarning, "initWithAppPath") << "initWithAppPath failed, config initialization failure";
        return nullptr;
    }
    const std::string servicePath = getFrameworkFile(kFrameworkServiceExecutable);
    if (servicePath.empty()) {
        OM::Log(OM::LogFatal, "initWithAppPath") << "Unable to resolve path for service";
        return nullptr;
    }
    if (!isRegularFile(servicePath)) {
        OM::Log(OM::LogFatal, "initWithAppPath") << "Missing: " << servicePath;
        return nullptr;
    }
    if (!OmVpnSDK::initializePlugin()) {
        OM::Log(OM::LogFatal, "initWithAppPath") << "Plugin failure";
        return nullptr;
    }
    std::shared_ptr<VELHelperTool> helper(new VELHelperTool(appPath, clientSignature, servicePath));
    const std::string shared = OmVpnSDK::readString(OmVpnSDK::PluginStrings::SharedHelperToolServiceName);
    if (!shared.empty()) {
        OM::Log(OM::LogDebug, "initWithAppPath") << "Shared HelperTool. So, using serviceNameOfSharedHelperTool.";
        helper->m_serviceName = shared;
    } else {
        helper->m_serviceName = OmVpnSDK::readString(OmVpnSDK::PluginStrings::HelperToolName);
    }
    if (!listen) {
        OM::Log(OM::LogInfo, "initWithAppPath") << "Init with app path completed, not listening";
        return helper;
    }
    std::string error;
    helper->m_listener = Listener::forService(helper->m_serviceName, &error);
    helper->m_endpointListener = helper->m_listener ? Listener::anonymous(&error) : nullptr;
    if (!helper->m_listener || !helper->m_endpointListener) {
        OM::Log(OM::LogFatal, "initWithAppPath") << "Unable to listen on " << helper->m_serviceName << ": " << error;
        return nullptr;
    }
    // The listeners are invalidated (and their hooks finished) before the
    // object goes, so the hooks may use it directly.
    VELHelperTool* self = helper.get();
    const auto hook = [self](const std::shared_ptr<Connection>& connection) {
        return self->shouldAcceptNewConnection(connection);
    };
    helper->m_listener->setAcceptHook(hook);
    helper->m_endpointListener->setAcceptHook(hook);
    // The product's programs by their group, root, and the engine by its
    // service account: the engine may not run set-group-ID, as that exec
    // would clear the capabilities its job gives it.
    PeerGroup::Rule peers;
    peers.group = getClientGroupName();
    peers.users = {getServiceUserName()};
    helper->m_listener->setPeerGroup(peers);
    helper->m_endpointListener->setPeerGroup(peers);
    // What connections cost the helper, bounded over both of its doors: a
    // user's programs of the product need a handful, the engine a few more.
    Listener::Limits limits;
    limits.maxConnectionsPerUid = kMaxConnectionsPerUser;
    limits.maxConnections = kMaxConnections;
    helper->m_listener->setLimits(limits);
    helper->m_endpointListener->setLimits(limits);
    helper->m_endpointListener->shareConnectionBudget(*helper->m_listener);
    OM::Log(OM::LogInfo, "initWithAppPath") << "Init with app path completed";
    return helper;
}

VELHelperTool::~VELHelperTool()
{
    // The queue's work ends before anything it uses: queued tasks are
    // dropped and the running one is waited for (tasks never hold the
    // helper, so this never runs on the queue itself).
    std::unique_ptr<SerialQueue> queue;
    {
        std::lock_guard<std::mutex> lock(m_taskQueueMutex);
        queue = std::move(m_taskQueue);
    }
    queue.reset();
    if (m_listener)
        m_listener->invalidate();
    if (m_endpointListener)
        m_endpointListener->invalidate();
}

void VELHelperTool::run()
{
    if (!m_listener)
        return;
    resumeListener();
    // A write to a client that has gone must fail, not end the helper.
    OM::RunLoop::ignoreSignal(SIGPIPE);
    OM::RunLoop loop;
    loop.run(std::chrono::seconds(1));
}

void VELHelperTool::resumeListener()
{
    if (!m_listener || !m_endpointListener)
        return;
    m_listener->resume();
    m_endpointListener->resume();
}

bool VELHelperTool::shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection)
{
    VELHelperToolPeer peer;
    VELHelperToolRole role = VELHelperToolRole::User;
    if (!m_peerCheck.check(connection, peer, role))
        return false;
    std::shared_ptr<VELHelperToolConnectionUser> commands =
        role == VELHelperToolRole::Service ? std::make_shared<VELHelperToolConnectionService>(peer)
                                           : std::make_shared<VELHelperToolConnectionUser>(peer);
    // Weakly: the accept hook never holds the helper alive itself.
    commands->setMainHelper(weak_from_this());
    connection->setExportedObject(commands->exportedObject());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections[std::to_string(peer.uid)] = connection;
    return true;
}

void VELHelperTool::uninstallStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uninstallInProgress = true;
}

void VELHelperTool::uninstallEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uninstallInProgress = false;
}

bool VELHelperTool::uninstallInProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uninstallInProgress;
}

Endpoint VELHelperTool::endpoint() const
{
    return m_endpointListener ? m_endpointListener->endpoint() : Endpoint();
}

bool VELHelperTool::postTask(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(m_taskQueueMutex);
    return m_taskQueue && m_taskQueue->post(std::move(task));
}

void VELHelperTool::stopVpn()
{
    postTask([this] { stopHeld(nullptr); });
}

namespace {

// openvpn reads its whole configuration from its input before anything else,
// and a signal does not end that read: it catches SIGINT and SIGTERM and
// reads on, so an openvpn never configured would sit out the signals one by
// one. The end of its input ends it at once, with nothing read. A configured
// one's input is closed already, and it leaves on SIGINT. Its caller holds
// the commands' lock, so no configuration is half written when the input
// closes: openvpn reads either all of one or nothing.
bool endOpenVpn(VELProcess& process)
{
    if (process.hasInput())
        process.closeInput();
    return process.terminate();
}

} // namespace

void VELHelperTool::endOpenVpnProcess(const std::shared_ptr<VELProcess>& process)
{
    if (endOpenVpn(*process))
        return;
    postTask([this, process] { stopHeld(process); });
}

std::unique_lock<std::mutex> VELHelperTool::lockOpenVpnCommands()
{
    return std::unique_lock<std::mutex>(m_openVpnCommands);
}

void VELHelperTool::stopHeld(std::shared_ptr<VELProcess> process)
{
    // Out of the record and ended under the commands' lock: no other
    // command reaches this process any more, and no launch starts another
    // openvpn while this one still runs.
    auto commands = lockOpenVpnCommands();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!process)
            process = m_openVPNProcess;
        if (process && m_openVPNProcess == process)
            m_openVPNProcess.reset();
    }
    if (!process)
        return;
    OM::Log(OM::LogInfo, "stopVpn") << "Stopping VPN";
    const bool ended = endOpenVpn(*process);
    commands.unlock();
    // A runner whose last handle goes drops its completion callback: so the
    // handle is kept until the runner has handed the end to the callback,
    // and a stopped openvpn is reported like any other. Once the process is
    // gone that takes no longer than reaping it.
    if (ended)
        process->waitForResult();
}

std::shared_ptr<VELProcess> VELHelperTool::openVPNProcess() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openVPNProcess;
}

void VELHelperTool::setOpenVPNProcess(std::shared_ptr<VELProcess> process)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openVPNProcess.swap(process);
    }
    // The handle replaced goes outside the lock: the last handle of a
    // process waits for its runner, and every accept takes this lock.
}

std::string VELHelperTool::openVPNConfig() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openVPNConfig;
}

void VELHelperTool::setOpenVPNConfig(std::string config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openVPNConfig = std::move(config);
}

std::map<std::string, std::shared_ptr<Connection>> VELHelperTool::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

std::vector<std::shared_ptr<Connection>> VELHelperTool::eventListeners() const
{
    std::vector<std::shared_ptr<Connection>> listeners;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const EventListener& entry : m_eventListeners)
        listeners.push_back(entry.connection);
    return listeners;
}

std::vector<std::shared_ptr<SendQueue>> VELHelperTool::eventQueues() const
{
    std::vector<std::shared_ptr<SendQueue>> queues;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const EventListener& entry : m_eventListeners)
        queues.push_back(entry.queue);
    return queues;
}

std::vector<std::shared_ptr<Connection>> VELHelperTool::addEventListener(uint64_t client, uid_t uid,
                                                                          const std::shared_ptr<Connection>& listener)
{
    // The queues of the listeners no longer kept end after the lock.
    std::vector<EventListener> ending;
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t ofUser = 1;
    for (const EventListener& entry : m_eventListeners)
        ofUser += entry.uid == uid && entry.client != client ? 1 : 0;
    // The client's earlier one, then the user's oldest (the first registered).
    size_t beyond = ofUser > kMaxEventListenersPerUser ? ofUser - kMaxEventListenersPerUser : 0;
    std::vector<std::shared_ptr<Connection>> dropped;
    std::vector<EventListener> kept;
    for (EventListener& entry : m_eventListeners) {
        if (entry.client == client) {
            dropped.push_back(entry.connection);
            ending.push_back(std::move(entry));
        } else if (entry.uid == uid && beyond > 0) {
            dropped.push_back(entry.connection);
            ending.push_back(std::move(entry));
            --beyond;
        } else {
            kept.push_back(std::move(entry));
        }
    }
    kept.push_back({client, uid, listener, std::make_shared<SendQueue>(listener)});
    m_eventListeners.swap(kept);
    return dropped;
}

void VELHelperTool::removeEventListener(const std::shared_ptr<Connection>& connection)
{
    std::vector<EventListener> ending;  // their queues end after the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto gone = std::stable_partition(m_eventListeners.begin(), m_eventListeners.end(),
                                            [&](const EventListener& entry) { return entry.connection != connection; });
    std::move(gone, m_eventListeners.end(), std::back_inserter(ending));
    m_eventListeners.erase(gone, m_eventListeners.end());
}

VELHelperToolUpdate::Environment VELHelperTool::updateEnvironment() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_updateEnvironment;
}

void VELHelperTool::setUpdateEnvironment(VELHelperToolUpdate::Environment environment)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_updateEnvironment = std::move(environment);
}
