// VELHelperTool: the helper's front door and the state its commands share.
//
// It listens on the helper's service name (the shared helper's name when the
// plugin gives one, else the plugin's helper-tool name) and, for clients that
// hold its endpoint, on an anonymous listener; both lead through the same
// check (VELHelperToolPeerCheck) before a message of the peer is read. An
// accepted connection gets the command object of its role, which knows this
// object only weakly, and is kept in `connections` under the peer's uid in
// decimal (a later connection of the same user replaces the entry).
//
// Shared state: the openvpn process and its configuration, the clients'
// event connections, the uninstall flag and a task queue with one worker.
// Event connections cost the helper a socket and two threads each, and any
// admitted client may ask for one with every message it sends: so a client
// connection keeps one at most (a new one replaces its last) and a user at
// most kMaxEventListenersPerUser over all of their connections (the oldest
// goes first), whatever they send; no user's registrations push out
// another's.
// Every accessor is safe from any thread; the two collections change under
// one lock, so an accept on a listener thread and a change made on the task
// queue never interleave. The openvpn commands (launch, configuration,
// stop) run one at a time under a lock of their own (lockOpenVpnCommands),
// so the held process is read, replaced, used and ended by one of them at a
// time: a launch ends the process it replaces before it starts the next, and
// a stop ends the held one before another launch may start one, so the
// helper runs one openvpn at most, whatever several clients ask at once.
//
// Made by initWithAppPath (not yet listening); run() resumes the listeners
// and turns the calling thread's run loop; resumeListener() only resumes.
#pragma once

#include "helper/VELHelperToolPeerCheck.h"
#include "helper/VELHelperToolUpdate.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcSerialQueue.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VELProcess;
class VELKillSwitchConfiguration;
class VELNetworkSetup;

class VELHelperTool : public std::enable_shared_from_this<VELHelperTool> {
public:
    // Null (logged) when the customization or the plugin cannot be loaded,
    // the framework's engine executable is missing or a link, or the
    // listener cannot be made.
    static std::shared_ptr<VELHelperTool> initWithAppPath(const std::string& appPath,
                                                          const std::string& clientSignature);
    // The same object for one administrative task of the helper tool (the
    // set-ups, the start of the jobs): it does not listen, so it is made and
    // used while the helper's job holds the service name. run() and
    // resumeListener() do nothing on it.
    static std::shared_ptr<VELHelperTool> initForAdministration(const std::string& appPath,
                                                                const std::string& clientSignature);
    ~VELHelperTool();
    VELHelperTool(const VELHelperTool&) = delete;
    VELHelperTool& operator=(const VELHelperTool&) = delete;

    // Whether the supervisor knows the helper's own job in "system" (under
    // the shared helper's name when the plugin gives one); false, logged as
    // fatal, when the plugin cannot be used.
    static bool isHelperLaunchDaemonInstalled();

    // Resumes the listeners, then runs the calling thread's run loop.
    void run();
    void resumeListener();

    // The accept decision for one new connection: checks the peer and, when
    // it may talk to the helper, exports its role's command object.
    bool shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection);

    void uninstallStarted();
    void uninstallEnded();
    bool uninstallInProgress() const;

    const std::string& applicationPath() const { return m_applicationPath; }
    const std::string& allowedClientsSignature() const { return m_allowedClientsSignature; }
    const std::string& userXPCServicePath() const { return m_userXPCServicePath; }
    const std::string& serviceName() const { return m_serviceName; }
    // The endpoint clients may connect to again (the anonymous listener's).
    OM::Xpc::Endpoint endpoint() const;

    // Runs `task` on the task queue, after every task posted before it;
    // false (the task dropped) once the helper is going. A task runs only
    // while the helper lives: its destructor drops the tasks still queued
    // and waits for the one running before anything a task uses goes. So a
    // task uses the helper by plain pointer and never holds it: a task that
    // did would keep the helper, and its work, going after its owner let it
    // go, and end it on its own queue.
    bool postTask(std::function<void()> task);

    // Ends the openvpn held when the task runs, on the task queue (after
    // every task posted before), and forgets it; returns at once.
    void stopVpn();
    // Ends `process` on the calling thread, which holds lockOpenVpnCommands:
    // its input closed (an openvpn still waiting for its configuration reads
    // its end and leaves), then the signals of VELProcess::terminate. One
    // that outlives them all is handed to the task queue, which tries again
    // and keeps its handle there, since its last handle waits for its end.
    void endOpenVpnProcess(const std::shared_ptr<VELProcess>& process);

    // Held by each openvpn command for as long as it reads, replaces, uses
    // or ends the held process. Ending one is quick and bounded (the end of
    // its input, or the signals' few seconds at worst), so a command waits
    // no longer than that. Taken before the lock of the accessors below,
    // never while holding it.
    std::unique_lock<std::mutex> lockOpenVpnCommands();

    std::shared_ptr<VELProcess> openVPNProcess() const;
    void setOpenVPNProcess(std::shared_ptr<VELProcess> process);
    std::string openVPNConfig() const;
    void setOpenVPNConfig(std::string config);

    // The process-wide kill switch (copies share its state) and the network
    // set-up, made on first use.
    VELKillSwitchConfiguration killSwitch();
    VELNetworkSetup& networkSetup();
    // DNS for the tunnel that runs (or restored without one), and the same
    // with the tunnel ignored when forVpn is false.
    bool setupNetwork();
    bool setupNetworkExplicit(bool forVpn);

    // Installing and keeping the system's jobs (VELHelperToolSetup.cpp).
    // setupApp takes the bundle for root, creates the engine's account,
    // writes and loads every job of the build; NO (logged) at the first
    // failed check or write. The reply form runs it on applicationPath()
    // (the argument is ignored) and replies with its result.
    bool setupApp(const std::string& appPath);
    // The checks setupApp makes before it changes anything: the bundle's
    // form and the engine's file and signature (logged as setupApp logs).
    bool canSetupApp(const std::string& appPath) const;
    void setupApp(const std::string& ignored, const std::function<void(bool)>& reply);
    // The engine's job alone.
    bool setupService();
    // Unloads the engine's job and launches it again; NO when it was not loaded.
    bool relaunchService();
    // The helper's own job; NO in shared-helper mode.
    bool setupHelperLaunchDaemon();
    // Launches every job that does not run; NO when a required one failed.
    bool ensureServicesRunning();
    bool isServiceLaunchDaemonPlistInstalled();
    // The kill switch off with the stored token, DNS restored; the token is
    // cleared once it is released (a failed release keeps it for a later try).
    void resetSystemConfigs();

    // Event connections a user keeps at once, over all of their clients: a
    // desktop session's few programs of the product need far fewer.
    static constexpr size_t kMaxEventListenersPerUser = 8;
    // Connections the helper holds at once, of one user and in all, over its
    // named listener and its endpoint together; more are refused as they
    // come.
    static constexpr size_t kMaxConnectionsPerUser = 64;
    static constexpr size_t kMaxConnections = 512;

    std::map<std::string, std::shared_ptr<OM::Xpc::Connection>> connections() const;
    // The event connections, in the order they were registered.
    std::vector<std::shared_ptr<OM::Xpc::Connection>> eventListeners() const;
    // Their queues, in the same order: events go out through these, so a
    // listener that does not read holds up nothing of the helper's (one
    // whose queue fills is dropped).
    std::vector<std::shared_ptr<OM::Xpc::SendQueue>> eventQueues() const;
    // Keeps `listener` as the event connection of the client connection
    // `client` (an id of that connection's own), whose peer runs as `uid`.
    // Returns the connections no longer kept: that client's earlier one, and
    // the user's oldest beyond kMaxEventListenersPerUser. The caller ends
    // them, outside every lock of the helper.
    std::vector<std::shared_ptr<OM::Xpc::Connection>> addEventListener(
        uint64_t client, uid_t uid, const std::shared_ptr<OM::Xpc::Connection>& listener);
    void removeEventListener(const std::shared_ptr<OM::Xpc::Connection>& connection);

    // The waits and platform calls of an update's installation: the
    // system's unless a test composition sets its own.
    VELHelperToolUpdate::Environment updateEnvironment() const;
    void setUpdateEnvironment(VELHelperToolUpdate::Environment environment);

private:
    VELHelperTool(std::string appPath, std::string clientSignature, std::string servicePath);
    static std::shared_ptr<VELHelperTool> create(const std::string& appPath, const std::string& clientSignature,
                                                 bool listen);
    // On the task queue: forgets the process if still held (the held one
    // when null), so a process launched meanwhile is never the one stopped,
    // then ends it.
    void stopHeld(std::shared_ptr<VELProcess> process);

    const std::string m_applicationPath;
    const std::string m_allowedClientsSignature;
    const std::string m_userXPCServicePath;
    std::string m_serviceName;
    VELHelperToolPeerCheck m_peerCheck;
    std::unique_ptr<OM::Xpc::Listener> m_listener;
    std::unique_ptr<OM::Xpc::Listener> m_endpointListener;
    // Ended first by the destructor; the lock guards the pointer alone (a
    // task posting another while the queue ends finds it gone).
    mutable std::mutex m_taskQueueMutex;
    std::unique_ptr<OM::Xpc::SerialQueue> m_taskQueue = std::make_unique<OM::Xpc::SerialQueue>();
    std::mutex m_openVpnCommands;

    mutable std::mutex m_mutex; // guards everything below
    bool m_uninstallInProgress = false;
    std::shared_ptr<VELProcess> m_openVPNProcess;
    std::string m_openVPNConfig;
    std::map<std::string, std::shared_ptr<OM::Xpc::Connection>> m_connections;
    struct EventListener {
        uint64_t client;
        uid_t uid;
        std::shared_ptr<OM::Xpc::Connection> connection;
        std::shared_ptr<OM::Xpc::SendQueue> queue;
    };
    std::vector<EventListener> m_eventListeners; // in the order registered
    std::shared_ptr<VELKillSwitchConfiguration> m_killSwitch;
    std::unique_ptr<VELNetworkSetup> m_networkSetup;
    VELHelperToolUpdate::Environment m_updateEnvironment = VELHelperToolUpdate::systemEnvironment();
};
