// OmVpnImpl: construction, the lifecycle (initialize, the init request, the
// stop sequence, retry), the request queue and the callback lists.
#include "sdk/OmVpnImpl.h"

#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnAppInfoResolver.h"
#include "sdk/OmVpnIpcManager.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnLogSinks.h"
#include "sdk/OmVpnPoller.h"
#include "sdk/OmVpnRequestBuilders.h"
#include "sdk/OmVpnValueAccess.h"

#include "common/Log.h"
#include "common/VELLog.h"
#include "common/VELStringUtil.h"
#include "cruntime/plugin/PluginInterface.h"
#include "cruntime/sdk/VELSdkCustomization.h"
#include "ipc/VELIpcMessageBase.h"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>
#include <utility>

using namespace OmVpnSDK;

namespace {

constexpr const char* kImplComponent = "OmVpnImpl";

// Compares addresses, so registering the same object twice leaves one entry: it is then called
// once per event, and a single unregister takes it out.
template <class T>
void addUnique(std::vector<T*>& list, T* item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// Takes out one entry per call and returns false when the item is not in the list, which makes a
// second unregister harmless to the list. Later entries keep their order.
template <class T>
bool removeFirst(std::vector<T*>& list, T* item)
{
    const auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

OmVpnImpl& OmVpnImpl::instance()
{
    // The channel manager is made first so that it outlives this object:
    // the destructor's stop sequence still uses it at process exit.
    OmVpnIpcManager::instance();
    static OmVpnImpl impl;
    return impl;
}

OmVpnImpl::OmVpnImpl()
    : m_clock(OmVpnClock::steady()),
      m_statistics(std::make_unique<ProtectionFeatureStatistics>()),
      m_bypassApps(std::make_unique<VpnBypassAppsList>()),
      m_siteList(std::make_unique<SiteList>()),
      m_siteGroups(std::make_unique<SiteGroupList>())
{
    initLogging();
    OmVpnLog::info(kImplComponent, "appName is:%s", VELSdk::getTaveloAppName().c_str());
    // Both functions capture this object, so the destructor has to take them back before the
    // members go away.
    setSdkEventDispatcher([this](const OmVpnIpcData& buffer) { deliverEvent(buffer); });
    setClientMessageReleaser([this](ClientMessage* message) { acknowledgeClientMessage(message); });
}

OmVpnImpl::~OmVpnImpl()
{
    // Does nothing when an exit hook has already run it. Otherwise the threads are stopped here,
    // before the members they use are destroyed.
    endAtExit();
    // No event may reach this object while it goes away.
    setSdkEventDispatcher({});
    setClientMessageReleaser({});
    OmVpnApiGuard api(sdkApiMutex());
    // The channel was already stopped by endAtExit, so this pass is told not to stop it again; it
    // resets the state and closes the log.
    stopSequence(false);
}

namespace {

// Ends the SDK when the main thread leaves main (or calls exit): thread
// destructors of the thread that exits run before any exit handler or
// static destructor, so the SDK's threads are gone before anything they
// use is. Made by an initialisation on the main thread. (A main thread that
// ends alone, by pthread_exit, ends the SDK with it.)
struct OmVpnMainThreadExit {
    ~OmVpnMainThreadExit() { OmVpnImpl::instance().endAtExit(); }
};

void endAtExitHandler()
{
    OmVpnImpl::instance().endAtExit();
}

} // namespace

void OmVpnImpl::armExitHandling()
{
    // On Linux the thread whose id equals the process id is the main thread. The thread-local is
    // constructed the first time the main thread gets here, and only that registers its
    // destructor, so an initialisation on another thread relies on the exit handler alone.
    if (::getpid() == static_cast<pid_t>(::gettid())) {
        static thread_local OmVpnMainThreadExit mainThreadExit;
        (void)&mainThreadExit;
    }
    // For a program that ends on another thread: an exit handler, which runs
    // before the statics made before it.
    if (!m_exitHandlerRegistered) {
        // Initialisation can succeed again after each stop, while a handler given to atexit stays
        // registered; the flag keeps it to one entry.
        m_exitHandlerRegistered = true;
        std::atexit(&endAtExitHandler);
    }
}

void OmVpnImpl::endAtExit()
{
    // The main thread's hook, the exit handler and the destructor can all get here. The atomic
    // exchange lets the first do the work; a later one returns at once, without waiting for the
    // first to finish.
    if (m_ended.exchange(true))
        return;
    // The channel first, without the API lock: a delivery in progress ends
    // (callbacks included), those still waiting drop their events, requests
    // under way fail at once, and every thread of the channel is joined.
    OmVpnIpcManager::instance().stopAtExit();
    OmVpnApiGuard api(sdkApiMutex());
    stopReconnecting();
    std::unique_ptr<OmVpnPoller> poller;
    {
        std::lock_guard<std::recursive_mutex> queue(m_queueMutex);
        m_ipcInitialized = false;
        // Moved out under the queue lock but destroyed after it is released, so the poller's
        // teardown does not hold up a thread that needs the queue.
        poller = std::move(m_poller);
        m_queue.clear();
    }
    poller.reset();
    // Joined without the queue lock, because the thread has to take that lock once more to find
    // the queue empty and leave its loop.
    if (m_sendThread && m_sendThread->joinable())
        m_sendThread->join();
    m_sendThread.reset();
}

void OmVpnImpl::initLogging()
{
    // Both the constructor and initialize call this; the flag makes repeats do nothing.
    // stopSequence clears it when it closes the log, so the next initialize opens the log again.
    if (m_loggingSetUp)
        return;
    m_loggingSetUp = true;
    VELSdk::loadCustomization(true);
    VELLog::open(L"OmVpn", L"omvpn", 4);
    // A client that installed its own sink (a test, a tool) keeps it;
    // otherwise the records go to the unified log opened above.
    m_ownLogSink = OmVpnLogSinks::installSdkLogSink();
    OmVpnLogSinks::installSupportLogSink();
    OmVpnLog::info(kImplComponent, "logging setup done, namespace is:%s", VELSdk::getSdkLogNamespace().c_str());
}

// Opens the channel if it is not open, stores the given settings and sends the init request. The
// reason for the outcome is left in m_initErrorReason: 0 for success, 1 when the plugin fails, 5
// when the channel fails and a reinstallation is needed, 3 for any other channel failure or a
// failed init request. A channel that opened stays open when the init request fails, so a further
// call goes straight to the settings and the request.
bool OmVpnImpl::initialize(const char* userAgent, const char* language, const char* backendUrl,
                           const char* backendCaPem)
{
    initLogging();
    OmVpnLog::info(kImplComponent, "init");
    if (m_ipcInitialized) {
        OmVpnLog::debug(kImplComponent, "IPC already initialized");
    } else {
        if (!OmVpnSDK::initializePlugin()) {
            OmVpnLog::fatal(kImplComponent, "Plugin failure");
            m_initErrorReason = 1;
            OmVpnLog::warning(kImplComponent, "SDK initialization error reason is:%d", m_initErrorReason);
            return false;
        }
        OmVpnIpcManager& manager = OmVpnIpcManager::instance();
        setIpcUserIdProvider(&getUserIdString);
        m_ipcInitialized = manager.initUIResponseChannel();
        if (!m_ipcInitialized) {
            OmVpnLog::warning(kImplComponent, "Could not initialize IPC channel");
            m_initErrorReason = manager.isReinstallationNeeded() ? 5 : 3;
            OmVpnLog::warning(kImplComponent, "SDK initialization error reason is:%d", m_initErrorReason);
            return false;
        }
    }
    // A null argument keeps the value of an earlier call, here and for the three settings below,
    // until a stop clears them. If the init request has already succeeded, new values are stored
    // but not sent now; the next forced init carries them.
    if (language) {
        m_language = language;
        OmVpnLog::info(kImplComponent, "Set current lang:%s", language);
    }
    if (userAgent) {
        m_userAgent = userAgent;
        OmVpnLog::info(kImplComponent, "Set current app useragent:%s", userAgent);
    }
    if (backendUrl) {
        m_backendUrl = backendUrl;
        OmVpnLog::info(kImplComponent, "Set backend url from client:%s", backendUrl);
    }
    if (backendCaPem) {
        m_backendCaPem = backendCaPem;
        OmVpnLog::info(kImplComponent, "Set backend CAs from client, pem length:%d", static_cast<int>(m_backendCaPem.size()));
    }
    const bool ok = doInit(false);
    OmVpnLog::info(kImplComponent, "initToServiceSucceed:%d", ok ? 1 : 0);
    if (ok)
        armExitHandling();
    m_initErrorReason = ok ? 0 : 3;
    if (!ok)
        OmVpnLog::warning(kImplComponent, "SDK initialization error reason is:%d", m_initErrorReason);
    // The listener can start now that the engine has accepted the init request. Its failure is
    // only logged and does not change the result of initialize.
    if (ok && m_pendingTelemetryRegistration) {
        OmVpnLog::info(kImplComponent, "Complete pending telemetry registration");
        m_pendingTelemetryRegistration = false;
        if (!OmVpnIpcManager::instance().startTelemetryListener())
            OmVpnLog::warning(kImplComponent, "Failed to complete pending telemetry registration");
    }
    return ok;
}

// Sends the init request with the stored settings, over a channel that must already be open.
// Without `force`, an earlier success counts as success and nothing is sent; with it, the request
// goes out again. Returns false, with m_initSent unchanged, when no user agent can be resolved or
// the request fails.
bool OmVpnImpl::doInit(bool force)
{
    if (!m_ipcInitialized) {
        OmVpnLog::warning(kImplComponent, "IPC not yet initialized");
        return false;
    }
    if (m_initSent && !force) {
        OmVpnLog::info(kImplComponent, "doInit, already sent once succesfully, ignore");
        return true;
    }
    const std::string agent = resolveAppUserAgent();
    if (agent.empty()) {
        OmVpnLog::warning(kImplComponent, "Could not resolve app user-agent");
        return false;
    }
    m_initFailureNotified = false;
    const bool ok = sendSimple([&](OmVpnIpcData& request) {
        return buildInitRequest(request, agent, m_language, m_backendUrl, m_backendCaPem);
    });
    if (!ok) {
        OmVpnLog::warning(kImplComponent, "doInit failed");
        return false;
    }
    OmVpnLog::info(kImplComponent, "doInit succeeded");
    m_initSent = true;
    // Requests queued while the channel was closed go out only after the engine has accepted the
    // init request.
    startSendThread();
    return true;
}

std::string OmVpnImpl::resolveAppUserAgent() const
{
    std::string result;
    if (!m_userAgent.empty()) {
        const auto pieces = splitString(m_userAgent, " ");
        if (pieces.empty()) {
            OmVpnLog::warning(kImplComponent, "User-agent from client could not be parsed");
            return {};
        }
        // Only the first two parts count: from "Demo/1.2/x" the "x" is ignored.
        const auto parts = splitString(pieces.front(), "/");
        const std::string name = parts.empty() ? std::string() : parts[0];
        OmVpnLog::info(kImplComponent, "App name part from client:%s", name.c_str());
        std::string version;
        if (parts.size() > 1) {
            version = parts[1];
            OmVpnLog::info(kImplComponent, "App version part from client:%s", version.c_str());
        } else {
            version = "0.0.0.0";
            OmVpnLog::warning(kImplComponent, "App version part from client missing, using default version num");
        }
        // A client's user agent that cannot be used is an error; it does not fall back to the
        // application's own name and version.
        if (name.empty() || version.empty()) {
            OmVpnLog::warning(kImplComponent, "User-agent from client, invalid number of parts");
            return {};
        }
        const std::string cleanName = OmVpnAppInfoResolver::sanitizeAppName(name);
        const std::string cleanVersion = OmVpnAppInfoResolver::sanitizeVersion(toWideString(version));
        // Checked again after sanitising, since a name or version made up of unsupported
        // characters alone would leave nothing on one side of the slash.
        if (cleanName.empty() || cleanVersion.empty()) {
            OmVpnLog::warning(kImplComponent, "User-agent from client, could not remove unsupported characters");
            return {};
        }
        result = cleanName + "/" + cleanVersion;
    } else {
        const std::string name = OmVpnAppInfoResolver::getAppName();
        const std::string version = OmVpnAppInfoResolver::getAppVersion();
        if (!name.empty() && !version.empty())
            result = name + "/" + version;
    }
    OmVpnLog::info(kImplComponent, "Resolved app user-agent:%s", result.c_str());
    return result;
}

void OmVpnImpl::uninitialize()
{
    stopSequence(true);
}

// Ends the session and puts the state back for another initialize. The order matters: reconnection
// is told to stop, the queue is closed and the send thread joined, then the channel is stopped,
// the state is cleared and the log closed last, as the steps before may still write to it. The
// status, error and other callback lists are left alone, so objects registered before the stop
// also serve the next session.
void OmVpnImpl::stopSequence(bool stopChannel)
{
    OmVpnLog::info(kImplComponent, "stop");
    // No reconnection outlives the stop; the channel's stop below cuts a
    // registration in progress short, and the thread is joined after it.
    if (m_reconnector) {
        m_reconnector->requestStop();
        sdkApiMutex().wake();
    }
    {
        // Under one hold of the lock the channel is marked closed and the queue emptied, so the
        // send thread finds nothing more to take and ends after the request it is sending.
        std::lock_guard<std::recursive_mutex> queue(m_queueMutex);
        m_ipcInitialized = false;
        m_initSent = false;
        m_poller.reset();
        m_queue.clear();
    }
    // The queue lock is released by now; joining with it held would deadlock, since the thread
    // takes it before it ends.
    if (m_sendThread) {
        if (m_sendThread->joinable())
            m_sendThread->join();
        m_sendThread.reset();
    }
    // The settings do not survive a stop: the next initialize must pass them again, or its init
    // request goes out with empty ones and the application's own name and version.
    m_language.clear();
    m_userAgent.clear();
    m_backendUrl.clear();
    m_backendCaPem.clear();
    if (stopChannel) {
        // The channel reports its end as a lost connection, which here is
        // the program's own wish, no error: the dispatch, on this thread
        // inside the stop, keeps it from the program's error callbacks.
        m_stoppingChannel = true;
        // A guard object, so that the flag is cleared on every way out of this block, including an
        // exception.
        struct Stopping {
            bool& flag;
            ~Stopping() { flag = false; }
        } stopping{m_stoppingChannel};
        OmVpnIpcManager::instance().stop();
    }
    stopReconnecting();
    m_initFailureNotified = false;
    m_vpnEnabled = false;
    m_connectionStatus = 0;
    m_statistics = std::make_unique<ProtectionFeatureStatistics>();
    m_supportedProtocols.clear();
    m_vpnProtocol = 0;
    m_trackingProtection = false;
    m_browsingProtection = false;
    m_killswitch = false;
    m_pendingBackendMessages.clear();
    m_unclaimedBackendMessage.reset();
    m_pendingFlagDownloads.clear();
    // The channel's stop ended the telemetry listener: the registered
    // telemetry callbacks get it again with the next initialisation.
    m_pendingTelemetryRegistration = !m_telemetryCallbacks.empty();
    m_loweredProtection = false;
    m_automaticSiteSelection = false;
    m_connectAtStartup = false;
    m_deviceRestartRequired = false;
    if (m_loggingSetUp) {
        m_loggingSetUp = false;
        // The records still gathered go to the log that is about to close.
        OmVpnLogSinks::flushSdkLog();
        // Only a sink installed by initLogging is removed; one the client installed stays in place
        // across the stop.
        if (m_ownLogSink) {
            m_ownLogSink = false;
            OmVpnLog::setLogger({});
        }
        VELLog::close();
    }
}

// Once the site list has arrived there is nothing to retry and the answer is true. Otherwise the
// init request is sent again, even if it succeeded before, with the settings already stored. It
// does not open a channel: with none open, doInit returns false.
bool OmVpnImpl::retryInitialization()
{
    OmVpnLog::info(kImplComponent, "retryInitialization");
    OmVpnApiGuard api(sdkApiMutex());
    if (m_siteListReceived) {
        OmVpnLog::info(kImplComponent, "retryInitialization, already initialized");
        return true;
    }
    m_lastErrorTime.reset();
    const bool ok = doInit(true);
    OmVpnLog::info(kImplComponent, "retryInitialization ret:%d", ok ? 1 : 0);
    return ok;
}

// Sends what `build` fills in and reports just whether it succeeded. False covers three cases
// alike: `build` refused, so nothing was sent; no reply came; or the reply was not a success.
bool OmVpnImpl::sendSimple(const std::function<bool(OmVpnIpcData&)>& build)
{
    std::unique_ptr<OmVpnIpcData> request(OmVpnIpcData::createUiRequest());
    if (!build(*request))
        return false;
    std::unique_ptr<OmVpnIpcData> reply(OmVpnIpcManager::instance().sendRequest(*request));
    return reply && reply->isSuccess();
}

// For requests whose reply carries data. The caller owns the reply and must check both for null,
// which is also what a refused build gives, and for success, which is not looked at here.
std::unique_ptr<OmVpnIpcData> OmVpnImpl::sendDirect(const std::function<bool(OmVpnIpcData&)>& build)
{
    std::unique_ptr<OmVpnIpcData> request(OmVpnIpcData::createUiRequestRequiringResponse());
    if (!build(*request))
        return nullptr;
    return std::unique_ptr<OmVpnIpcData>(OmVpnIpcManager::instance().sendRequest(*request));
}

// Sends at once while the channel is open, and otherwise keeps the request, in order, for the send
// thread. The caller learns nothing of the outcome either way. When kMaxQueuedRequests are
// waiting, the new request is dropped and the older ones stay.
void OmVpnImpl::queueOrSendRequest(std::unique_ptr<OmVpnIpcData> request)
{
    if (m_ipcInitialized) {
        // Held only so that the reply is freed.
        std::unique_ptr<OmVpnIpcData> reply(OmVpnIpcManager::instance().sendRequest(*request));
        return;
    }
    std::lock_guard<std::recursive_mutex> queue(m_queueMutex);
    if (m_queue.size() >= kMaxQueuedRequests) {
        OmVpnLog::error(kImplComponent, "IPC queue is full, message dropped");
        return;
    }
    OmVpnLog::debug(kImplComponent, "Queue ipc request");
    m_queue.push_back(std::move(request));
}

void OmVpnImpl::startSendThread()
{
    std::unique_ptr<std::thread> ended;
    {
        std::lock_guard<std::recursive_mutex> queue(m_queueMutex);
        // A running thread takes what is queued; one that ended (the queue
        // was empty, as before an engine was lost) is replaced.
        if (m_sendThread && !m_sendThreadDone)
            return;
        ended = std::move(m_sendThread);
        // Cleared before the thread exists and under the lock it needs first, so the new thread
        // cannot report its end before this block is left, and a second call meanwhile sees a
        // running thread.
        m_sendThreadDone = false;
        m_sendThread = std::make_unique<std::thread>([this] { asyncSendThreadFunc(); });
    }
    // It has left the queue for good; it only returns now.
    if (ended && ended->joinable())
        ended->join();
}

// Sends the queued requests one at a time, oldest first, and ends when none is left; it does not
// wait for more. startSendThread makes a new thread when one is needed again.
void OmVpnImpl::asyncSendThreadFunc()
{
    OmVpnLog::info(kImplComponent, "asyncSendThreadFunc, enter");
    for (;;) {
        std::shared_ptr<OmVpnIpcData> request;
        {
            std::lock_guard<std::recursive_mutex> queue(m_queueMutex);
            if (m_queue.empty()) {
                // Set under the same lock that found the queue empty. Otherwise startSendThread
                // could take this thread for a running one after it had stopped looking, and
                // requests queued in between would stay there.
                m_sendThreadDone = true;
                break;
            }
            request = m_queue.front();
            m_queue.erase(m_queue.begin());
        }
        OmVpnLog::debug(kImplComponent, "Sending queued request");
        // Sent without the queue lock, so others can queue requests during a slow send. The
        // request has already left the queue, so one that fails is not tried again.
        std::unique_ptr<OmVpnIpcData> reply(OmVpnIpcManager::instance().sendRequest(*request));
    }
    OmVpnLog::info(kImplComponent, "asyncSendThreadFunc, exit");
}

size_t OmVpnImpl::queuedRequestCountForTesting()
{
    std::lock_guard<std::recursive_mutex> queue(m_queueMutex);
    return m_queue.size();
}

void OmVpnImpl::setClockForTesting(std::shared_ptr<OmVpnClock> clock)
{
    // Null puts the steady clock back, so m_clock is not left empty for now().
    m_clock = clock ? std::move(clock) : OmVpnClock::steady();
}

std::chrono::steady_clock::time_point OmVpnImpl::now() const
{
    return m_clock->now();
}

void OmVpnImpl::registerStatusCallback(IVpnStatusCallback& callback)
{
    OmVpnLog::info(kImplComponent, "registerStatusCallback");
    addUnique(m_statusCallbacks, &callback);
}

void OmVpnImpl::unregisterStatusCallback(IVpnStatusCallback& callback)
{
    OmVpnLog::info(kImplComponent, "unregisterStatusCallback");
    removeFirst(m_statusCallbacks, &callback);
}

void OmVpnImpl::registerErrorCallback(IVpnErrorCallback& callback)
{
    OmVpnLog::info(kImplComponent, "registerErrorCallback");
    addUnique(m_errorCallbacks, &callback);
    // Hands over errors kept from before, oldest first. Each is copied and taken off the queue
    // before notifyError runs, because a callback may call the SDK again and register another
    // callback; that nested loop then does not report the same error twice.
    while (!m_queuedErrors.empty()) {
        const QueuedError error = m_queuedErrors.front();
        m_queuedErrors.pop_front();
        OmVpnLog::debug(kImplComponent, "Reporting queued error:%d", error.code);
        notifyError(error.code, error.initFailure, error.restartRequired);
    }
}

void OmVpnImpl::unregisterErrorCallback(IVpnErrorCallback& callback)
{
    OmVpnLog::info(kImplComponent, "unregisterErrorCallback");
    removeFirst(m_errorCallbacks, &callback);
}

void OmVpnImpl::registerBackendMessageCallback(IVpnBackendMessageCallback& callback)
{
    OmVpnLog::info(kImplComponent, "registerBackendMessageCallback");
    // Has to be worked out before addUnique, after which the callback would be found in every
    // case.
    const bool isNew =
        std::find(m_backendMessageCallbacks.begin(), m_backendMessageCallbacks.end(), &callback)
        == m_backendMessageCallbacks.end();
    addUnique(m_backendMessageCallbacks, &callback);
    // Registering the same object again neither tells the engine a second time nor delivers a kept
    // message.
    if (!isNew)
        return;
    std::unique_ptr<OmVpnIpcData> request(OmVpnIpcData::createUiRequest());
    // Goes out now or waits in the queue, so a callback can be registered before initialize.
    if (buildReadyForEventRequest(*request, "backend_message"))
        queueOrSendRequest(std::move(request));
    // The exchange empties the slot before the delivery, so a callback that registers another one
    // meanwhile does not set off a second delivery. The local pointer holds on to the message
    // during the call.
    if (std::shared_ptr<ClientMessage> kept = std::exchange(m_unclaimedBackendMessage, nullptr)) {
        OmVpnLog::info(kImplComponent, "deliver the backend message that came before the callback");
        deliverBackendMessage(kept, m_unclaimedBackendMessageIsError);
    }
}

void OmVpnImpl::unregisterBackendMessageCallback(IVpnBackendMessageCallback& callback)
{
    OmVpnLog::info(kImplComponent, "unregisterBackendMessageCallback");
    removeFirst(m_backendMessageCallbacks, &callback);
}

// True does not have to mean that the listener runs: before the init request has succeeded, the
// start is only noted, and initialize makes up for it.
bool OmVpnImpl::registerTelemetryCallback(ITelemetryCallback& callback)
{
    OmVpnLog::info(kImplComponent, "registerTelemetryCallback");
    addUnique(m_telemetryCallbacks, &callback);
    if (!m_initSent) {
        // The listener is handed to the engine, so it waits for the channel.
        m_pendingTelemetryRegistration = true;
        return true;
    }
    return OmVpnIpcManager::instance().startTelemetryListener();
}

void OmVpnImpl::unregisterTelemetryCallback(ITelemetryCallback& callback)
{
    OmVpnLog::info(kImplComponent, "unregisterTelemetryCallback");
    removeFirst(m_telemetryCallbacks, &callback);
    // The callbacks share one listener, so it stops when the last of them leaves. Clearing the
    // pending flag also keeps a later initialize from starting it for nobody.
    if (m_telemetryCallbacks.empty()) {
        m_pendingTelemetryRegistration = false;
        OmVpnIpcManager::instance().stopTelemetryListener();
    }
}

void OmVpnImpl::registerCaptivePortalDetectionCallback(ICaptivePortalDetectionCallback& callback)
{
    OmVpnLog::info(kImplComponent, "registerCaptivePortalDetectionCallback");
    addUnique(m_captivePortalCallbacks, &callback);
}

void OmVpnImpl::unregisterCaptivePortalDetectionCallback(ICaptivePortalDetectionCallback& callback)
{
    OmVpnLog::info(kImplComponent, "unregisterCaptivePortalDetectionCallback");
    removeFirst(m_captivePortalCallbacks, &callback);
}

// Null is ignored. Unlike the other lists this one takes duplicates: an object added twice needs
// two calls of removePrivateCallbacks to be gone.
void OmVpnImpl::addPrivateCallbacks(IOmVpnPrivateCallbacks* callbacks)
{
    if (callbacks)
        m_privateCallbacks.push_back(callbacks);
}

bool OmVpnImpl::removePrivateCallbacks(IOmVpnPrivateCallbacks* callbacks)
{
    return removeFirst(m_privateCallbacks, callbacks);
}

void OmVpnImpl::routeErrorThroughPrivateSdk(int code)
{
    OmVpnLog::info(kImplComponent, "Added private error code:%d", code);
    m_privateErrorCodes.insert(code);
}

// Without an open channel and a poller the query is dropped, not kept for later.
void OmVpnImpl::refreshClientStatus()
{
    if (m_ipcInitialized && m_poller) {
        m_poller->forceClientStatusQuery();
        return;
    }
    OmVpnLog::warning(kImplComponent, "refreshClientStatus ignored as poller is not initialized");
}

void OmVpnImpl::setBackendMessageSystemNotificationShown(ClientMessage* message)
{
    if (message)
        acknowledgeBackendMessageAsSeen(OmVpnValueAccess::motdId(*message), true);
}

const char* OmVpnImpl::getClientIpcId()
{
    // Looked up on the first call and kept; an empty id is looked up again next time. The returned
    // pointer is into the member, so it stays usable between calls.
    if (m_clientIpcId.empty())
        m_clientIpcId = getUserIdString();
    return m_clientIpcId.c_str();
}

void OmVpnImpl::enableTestMode()
{
    OmVpnLog::info(kImplComponent, "!!enableTestMode!!");
    // Stays in force across a stop, as stopSequence does not reset it.
    m_periodicStatusMinMs = 0;
}
