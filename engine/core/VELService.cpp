/*
 * Turns calls arriving on a client's connection into work for the agent, the helper and
 * IPCManager. Each exported object binds selectors to the handlers here; a handler reads its
 * arguments from the Invocation, and all but the personal VPN one answer through call.reply
 * themselves. Initialisation is the one path that can start the agent, and it runs one call at a
 * time behind m_initRunning. Requests and telemetry do not wait for it: they use whatever
 * observer, provider or hook is set when they arrive.
 */
#include "engine/core/VELService.h"

#include "common/Log.h"
#include "common/OmVpnTelemetryClient.h"
#include "engine/core/IPCManager.h"
#include "ipc/VELServiceProtocols.h"
#include "engine/uiipc/UiIpcServer.h"
#include "personalvpn/VELPersonalVpnClientPeers.h"

using namespace OM::Xpc;

VELService::VELService(IPCManager& ipcManager, Hooks hooks) : m_ipcManager(ipcManager), m_hooks(std::move(hooks)) {}

ExportedObject VELService::exportedObject()
{
    ExportedObject object(VELServiceProtocols::serviceCompoundInterface());
    // The handlers capture this, so the service must outlive every exported object made from it.
    object.on(VELServiceProtocols::kInitSelector, [this](Invocation& c) { initOmVpnService(c); });
    object.on(VELServiceProtocols::kRequestSelector, [this](Invocation& c) { onOmVpnRequest(c); });
    object.on(VELServiceProtocols::kDirectRequestSelector, [this](Invocation& c) { onOmVpnRequestWithResponseData(c); });
    object.on(VELServiceProtocols::kTelemetrySelector, [this](Invocation& c) { setTelemetryListenerEndPoint(c); });
    object.on(VELServiceProtocols::kPersonalVpnSelector, [this](Invocation& c) { addPersonalVpnListenerEndpoint(c); });
    // What starts the agent, changes its state or registers an IKE agent is
    // served only to a peer that still passes its check.
    for (const char* selector : {VELServiceProtocols::kInitSelector, VELServiceProtocols::kRequestSelector,
                                 VELServiceProtocols::kDirectRequestSelector, VELServiceProtocols::kPersonalVpnSelector})
        object.setPrivileged(selector);
    return object;
}

// Takes no lock itself: the caller must hold the m_initRunning turn, or two threads could both
// find no agent and start one. The order is fixed, since the helper's answer carries the secret
// that opens the keychain before the agent starts. An unset keychain or start hook counts as a
// failure.
bool VELService::ensureAgentStarted()
{
    if (m_hooks.agentRunning && m_hooks.agentRunning())
        return true;
    OM::Log(OM::LogInfo, "initOmVpnServiceWithListenerEndPoint") << "Initializing service agent";
    const VELHelperToolInitResponse response = m_hooks.connectHelper ? m_hooks.connectHelper() : VELHelperToolInitResponse();
    // A service connection keeps the secret; success alone does not open
    // the keychain.
    if (!response.isSuccess() || response.keychainSecret.empty()) {
        OM::Log(OM::LogError, "initOmVpnServiceWithListenerEndPoint") << "Failed to init helper connection";
        return false;
    }
    if (!m_hooks.openKeychain || !m_hooks.openKeychain(response.keychainSecret)) {
        OM::Log(OM::LogError, "initOmVpnServiceWithListenerEndPoint") << "Failed to init keychain";
        return false;
    }
    return m_hooks.startAgent && m_hooks.startAgent();
}

void VELService::initOmVpnService(Invocation& call)
{
    OM::Log(OM::LogInfo, "initOmVpnServiceWithListenerEndPoint") << "initOmVpnServiceWithListenerEndPoint:withReply:";
    {
        std::unique_lock<std::mutex> lock(m_initMutex);
        // The wait gives up the mutex and returns the predicate's value, so false means the turn
        // was still taken after initLockWait, 100 seconds by default. This exit comes before
        // InitEnd exists, so a caller that timed out cannot clear the flag of the one still
        // running.
        if (!m_initFinished.wait_for(lock, m_hooks.initLockWait, [this] { return !m_initRunning; })) {
            OM::Log(OM::LogError, "initOmVpnServiceWithListenerEndPoint") << "initialisation busy, try again";
            call.reply({Value(false)});
            return;
        }
        // The flag, not the mutex, marks the turn, so the slow helper call runs with the mutex
        // free and later callers can time out.
        m_initRunning = true;
    }
    // Ends this initialisation on every way out, so the next one may run.
    struct InitEnd {
        VELService& service;
        ~InitEnd()
        {
            {
                std::lock_guard<std::mutex> lock(service.m_initMutex);
                service.m_initRunning = false;
            }
            // Waking one waiter is enough: only one can take the turn, and it wakes the next when
            // it ends.
            service.m_initFinished.notify_one();
        }
    } end{*this};
    // A client hears YES only from an engine whose agent runs.
    if (!ensureAgentStarted()) {
        call.reply({Value(false)});
        return;
    }
    // Registration and reply happen before end is destroyed, so they still belong to this caller's
    // turn.
    call.reply({Value(m_ipcManager.registerClient(call.connection, call.args[0].asEndpoint()))});
}

void VELService::onOmVpnRequest(Invocation& call)
{
    const Bytes& bytes = call.args[0].asBytes();
    if (IClientIpcRequestObserver* observer = m_ipcManager.requestObserver())
        observer->clientRequestReceived(std::vector<uint8_t>(bytes.begin(), bytes.end()), false,
                                        ipcUserIdFromPeer(call.connection->peer()));
    // Sent with or without an observer, so 0 does not tell the client that its request was taken.
    call.reply({Value(0)});
}

void VELService::onOmVpnRequestWithResponseData(Invocation& call)
{
    const Bytes& bytes = call.args[0].asBytes();
    std::vector<uint8_t> response;
    IDirectIpcResponseProvider* provider = m_ipcManager.directResponseProvider();
    if (!provider)
        OM::Log(OM::LogWarning, "handleReceivedMessageRequiringDirectResponse") << "No direct response provider set";
    // An empty response counts as a failure even when the provider returns true; the client then
    // gets the empty Value below.
    if (provider && provider->doRequestReceivedExpectingResponse(std::vector<uint8_t>(bytes.begin(), bytes.end()), response)
        && !response.empty()) {
        OM::Log(OM::LogDebug, "handleReceivedMessageRequiringDirectResponse") << "Passing reply of size:" << response.size();
        call.reply({Value(Bytes(response.begin(), response.end()))});
        return;
    }
    OM::Log(OM::LogWarning, "handleReceivedMessageRequiringDirectResponse") << "Failed to get response data";
    call.reply({Value()});
}

void VELService::setTelemetryListenerEndPoint(Invocation& call)
{
    OM::Log(OM::LogInfo, "setTelemetryListenerEndPoint") << "Set telemetry listener";
    const Endpoint endpoint = call.args[0].asEndpoint();
    OmVpnTelemetryClient::instance().setListenerEndpoint(endpoint);
    // The reply reports the helper's result alone; the engine's own telemetry client already has
    // the endpoint by then, even if the helper refuses.
    const bool ok = m_hooks.helperTelemetry && m_hooks.helperTelemetry(endpoint);
    if (ok) {
        OM::Log(OM::LogInfo, "setTelemetryListenerEndpoint") << "setting telemetry listener to helpertool succeeded";
        if (m_hooks.agentRunning && m_hooks.agentRunning() && m_hooks.telemetryListenerUpdated)
            m_hooks.telemetryListenerUpdated();
    } else {
        OM::Log(OM::LogWarning, "setTelemetryListenerEndpoint") << "setting telemetry listener to helpertool failed";
    }
    call.reply({Value(ok)});
}

void VELService::addPersonalVpnListenerEndpoint(Invocation& call)
{
    VELPersonalVpnClientPeers::sharedInstance()->handleRegistration(call);
}
