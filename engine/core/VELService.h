// VELService: the one object behind every accepted connection to the
// engine's service. It initialises clients (starting the agent for the
// first one), hands requests to the client IPC server through IPCManager,
// and passes the telemetry and IKE agent endpoints on.
//
// Contract:
// - Initialisations are serialised by the service-initialisation lock. The
//   agent is started at most once; a client is answered YES only when the
//   agent runs and its event listener was registered, NO otherwise (no
//   helper, no keychain, a failed agent start).
// - Waiting for the lock and for the helper are both bounded, so a stuck
//   helper cannot hold every later client forever.
// - Requests never run agent code here: the request observer only queues.
#pragma once

#include "sdk/helpertool/VELHelperToolResponses.h"
#include "platform/xpc/XpcExportedObject.h"

#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>

class IPCManager;

class VELService {
public:
    struct Hooks {
        // Connects to the helper (the process's helper-tool client by default).
        std::function<VELHelperToolInitResponse()> connectHelper;
        // Opens the engine keychain with the helper's secret.
        std::function<bool(const std::string& secret)> openKeychain;
        // Starts the agent (once) and answers whether it runs.
        std::function<bool()> startAgent;
        std::function<bool()> agentRunning;
        // A running agent learns of a new telemetry listener.
        std::function<void()> telemetryListenerUpdated;
        // Hands the telemetry endpoint to the helper (bounded).
        std::function<bool(const OM::Xpc::Endpoint&)> helperTelemetry;
        std::chrono::milliseconds initLockWait{std::chrono::seconds(100)};
    };

    VELService(IPCManager& ipcManager, Hooks hooks);

    IPCManager& ipcManager() { return m_ipcManager; }

    // The exported object for one accepted connection.
    OM::Xpc::ExportedObject exportedObject();

    void initOmVpnService(OM::Xpc::Invocation& call);
    void onOmVpnRequest(OM::Xpc::Invocation& call);
    void onOmVpnRequestWithResponseData(OM::Xpc::Invocation& call);
    void setTelemetryListenerEndPoint(OM::Xpc::Invocation& call);
    void addPersonalVpnListenerEndpoint(OM::Xpc::Invocation& call);

private:
    bool ensureAgentStarted();

    IPCManager& m_ipcManager;
    Hooks m_hooks;
    // One initialisation at a time; a second waits at most initLockWait. A
    // flag under a plain mutex rather than a timed mutex: the timed lock's
    // clock-based wait is invisible to the thread sanitizer, which then
    // reports every unlock as one of an unlocked mutex.
    std::mutex m_initMutex;
    std::condition_variable m_initFinished;
    bool m_initRunning = false;
};
