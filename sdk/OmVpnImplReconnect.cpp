// OmVpnImpl: the engine's lost connection and the way back to the engine.
#include "sdk/OmVpnImpl.h"

#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnIpcManager.h"
#include "sdk/OmVpnLog.h"

namespace {

constexpr const char* kReconnectComponent = "OmVpnImpl";
// A registration waits this long at most on a reconnection: an engine whose
// socket the supervisor holds while it starts again answers once it runs,
// and the tries go on after a time-out.
constexpr std::chrono::milliseconds kReconnectRegistrationLimit{10000};
// The public error of a service that must be restarted.
constexpr int kServiceRestartError = 3;

} // namespace

void OmVpnImpl::handleEngineLost()
{
    OmVpnLog::warning(kReconnectComponent, "Lost the engine, connecting again");
    // A reconnector of an earlier loss that found the engine again ended
    // its thread; a new one takes the clock and timing of now.
    if (m_reconnector && !m_reconnector->isTrying()) {
        m_reconnector->requestStop();
        sdkApiMutex().wake();
        m_reconnector.reset();
    }
    if (!m_reconnector)
        m_reconnector = std::make_unique<OmVpnReconnector>(
            m_clock, [this](const OmVpnReconnector& self) { return reconnectToEngine(self); },
            [this](const OmVpnReconnector& self) { reportEngineUnreachable(self); }, m_reconnectTiming,
            [] { return OmVpnIpcManager::engineAccepts(); });
    m_channelStopsAtLoss = OmVpnIpcManager::instance().stopCount();
    // Started before the callbacks run: one that stops the SDK stops it too.
    m_reconnector->start();
    // What the engine does now is not known; its first status on the new
    // connection tells.
    setCurrentVpnState(OmVpnSDK::VpnConnectionUnknown, false);
}

bool OmVpnImpl::reconnectToEngine(const OmVpnReconnector& self)
{
    OmVpnIpcManager& manager = OmVpnIpcManager::instance();
    // Without the API lock: the client's calls go on meanwhile (and fail at
    // once, without a channel).
    if (!manager.reconnectUIResponseChannel(kReconnectRegistrationLimit, m_channelStopsAtLoss))
        return false;
    OmVpnApiMutex& api = sdkApiMutex();
    if (!api.lockUnless([&self] { return self.stopRequested(); }))
        return true;
    std::lock_guard<OmVpnApiMutex> held(api, std::adopt_lock);
    if (m_ended || self.stopRequested())
        return true;
    if (m_initSent) {
        OmVpnLog::info(kReconnectComponent, "The client initialised the SDK again");
        return true;
    }
    m_ipcInitialized = true;
    if (!doInit(true)) {
        OmVpnLog::warning(kReconnectComponent, "The engine did not take the init request, trying again");
        return false;
    }
    m_initErrorReason = 0;
    if (!m_telemetryCallbacks.empty() && !manager.startTelemetryListener())
        OmVpnLog::warning(kReconnectComponent, "Failed to hand the engine the telemetry listener again");
    OmVpnLog::info(kReconnectComponent, "Connected to the engine again");
    return true;
}

void OmVpnImpl::reportEngineUnreachable(const OmVpnReconnector& self)
{
    OmVpnApiMutex& api = sdkApiMutex();
    if (!api.lockUnless([&self] { return self.stopRequested(); }))
        return;
    std::lock_guard<OmVpnApiMutex> held(api, std::adopt_lock);
    if (m_ended || self.stopRequested())
        return;
    OmVpnLog::warning(kReconnectComponent, "The engine stayed out of reach, the service must be restarted");
    if (!m_errorCallbacks.empty()) {
        notifyError(kServiceRestartError, false, false);
        return;
    }
    OmVpnLog::debug(kReconnectComponent, "Queued error:%d, initfail:0, restartReq:0", kServiceRestartError);
    m_queuedErrors.push_back({kServiceRestartError, false, false});
}

void OmVpnImpl::stopReconnecting()
{
    if (!m_reconnector)
        return;
    m_reconnector->requestStop();
    // A try waiting for the API lock, which the caller may hold, gives up.
    sdkApiMutex().wake();
    m_reconnector->stop();
}

void OmVpnImpl::setReconnectTimingForTesting(const OmVpnReconnector::Timing& timing)
{
    m_reconnectTiming = timing;
}

bool OmVpnImpl::isReconnectingForTesting() const
{
    return m_reconnector && m_reconnector->isTrying();
}

uint64_t OmVpnImpl::reconnectAttemptsForTesting() const
{
    return m_reconnector ? m_reconnector->attemptsForTesting() : 0;
}
