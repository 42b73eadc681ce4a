#include "sdk/OmVpnIpcManager.h"

#include "cruntime/plugin/PluginInterface.h"
#include "cruntime/sdk/VELSdkCustomization.h"
#include "ipc/VELIpcEventMessages.h"
#include "ipc/VELIpcMessageBase.h"
#include "ipc/VELServiceProtocols.h"
#include "platform/process/ProcFs.h"
#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnHelperToolSetup.h"
#include "sdk/OmVpnIpcManagerPrivate.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnPeerChecks.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>

using OmVpnSDK::OmVpnIpcData;
using namespace OM::Xpc;

namespace {

const char* const kManagerComponent = "OmVpnServiceEventListener";
constexpr int32_t kConnectionLostError = 104;

int errorCode(const Error& error)
{
    return static_cast<int>(error.code);
}

// The plugin names the engine's service; the customization its user.
bool ensurePluginAndCustomization()
{
    VELSdk::loadCustomization(true);
    if (OmVpnSDK::pluginLoadResult() == OmVpnSDK::PluginLoadResult::Loaded)
        return true;
    return OmVpnSDK::initializePlugin();
}

std::vector<uint8_t> connectionLostEvent()
{
    VELIpcMessageErrorInfo error;
    error.mError = kConnectionLostError;
    size_t length = 0;
    const char* bytes = error.serializeAsEvent(length);
    return std::vector<uint8_t>(bytes, bytes + length);
}

} // namespace

OmVpnIpcManager& OmVpnIpcManager::instance()
{
    static OmVpnIpcManager manager;
    return manager;
}

OmVpnIpcManager::OmVpnIpcManager() : d(std::make_unique<OmVpnIpcManagerPrivate>())
{
    // The peer checks of the listeners use the crypto library until this
    // manager is destroyed at exit. Initialised here, before this object's
    // destruction is registered, its own clean-up runs after it, not while
    // a check is still running.
    OPENSSL_init_crypto(0, nullptr);
    // The real helper-tool client (tests put a stand-in in its place).
    d->helperToolClient = OmVpnHelperToolSetup::makeClient();
}

OmVpnIpcManager::~OmVpnIpcManager()
{
    stopAtExit();
}

void OmVpnIpcManager::exitHandler()
{
    instance().stopAtExit();
}

void OmVpnIpcManager::registerExitHandler()
{
    // The connection-lost event of a stop just before the process exits may
    // still be in delivery when exit begins, and this handler waits for it.
    // What its parsing uses (the message catalogue's tables, made on first
    // use) is made now, so it is destroyed only after that wait.
    try {
        const std::vector<uint8_t> event = connectionLostEvent();
        VELIpcMessageBase::createFromData(event.data(), event.size());
    } catch (const std::exception&) {
        // Our own event always parses; nothing to prepare otherwise.
    }
    // Exit handlers run in the reverse order of their registration, static
    // destructors among them: registered again each time a listener starts,
    // this runs before the objects that the listeners' checks and handlers
    // use (made during start-up and by the first checks) are destroyed.
    std::atexit(&OmVpnIpcManager::exitHandler);
}

// Waits for the handlers of lost connections (each at most the channel's
// handler bound) and drops them. Never waits for the connection-lost
// event's delivery, which needs the API lock the caller may hold.
static void finishLostConnections(OmVpnIpcManagerPrivate& d)
{
    std::vector<std::shared_ptr<Connection>> lost;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        lost.swap(d.lostConnections);
    }
    // Invalidating again only waits: the connection's handlers have all run
    // once it returns (on the connection's own thread it returns at once).
    for (const auto& connection : lost)
        connection->invalidate();
}

void OmVpnIpcManager::stopAtExit()
{
    // Process exit: what the lost handler and the listeners' handlers use
    // is about to go, so the handlers are cleared before anything is
    // invalidated and no connection-lost event is made.
    std::shared_ptr<Connection> engine;
    std::shared_ptr<Connection> abandoned;
    std::unique_ptr<Listener> eventListener;
    std::unique_ptr<Listener> telemetryListener;
    std::shared_ptr<OmVpnServiceEventListener> eventListenerObject;
    std::shared_ptr<OmVpnTelemetryListener> telemetryListenerObject;
    bool uninit = false;
    HelperToolClient client;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        engine = std::move(d->engineConnection);
        abandoned = std::move(d->abandonedConnection);
        eventListener = std::move(d->eventListener);
        telemetryListener = std::move(d->telemetryListener);
        eventListenerObject = std::move(d->eventListenerObject);
        telemetryListenerObject = std::move(d->telemetryListenerObject);
        uninit = d->helperToolInitialized;
        d->helperToolInitialized = false;
        client = d->helperToolClient;
        d->exiting = true;
    }
    d->telemetryListenerStarted = false;
    // No new peer is admitted while the rest ends.
    if (eventListener)
        eventListener->invalidate();
    if (telemetryListener)
        telemetryListener->invalidate();
    for (const auto& connection : {engine, abandoned}) {
        if (!connection)
            continue;
        connection->setInterruptionHandler(nullptr);
        connection->setInvalidationHandler(nullptr);
        connection->invalidate();
    }
    // A loss handler that had already started finishes before this object
    // and what its handlers use are destroyed.
    finishLostConnections(*d);
    if (uninit && client.uninit)
        client.uninit();
    if (eventListenerObject)
        eventListenerObject->invalidateConnections();
    if (telemetryListenerObject)
        telemetryListenerObject->invalidateConnections();
    d->lossQueue.waitIdle(std::chrono::seconds(5));
}

void OmVpnIpcManager::setHelperToolClient(HelperToolClient client)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->helperToolClient = std::move(client);
}

void OmVpnIpcManager::setTiming(const Timing& timing)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->timing = timing;
}

bool OmVpnIpcManager::isConnected() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->engineConnection != nullptr;
}

std::string OmVpnIpcManager::eventEndpointForTesting() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->eventListener ? d->eventListener->endpoint().hex() : std::string();
}

std::string OmVpnIpcManager::telemetryEndpointForTesting() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->telemetryListener ? d->telemetryListener->endpoint().hex() : std::string();
}

bool OmVpnIpcManager::isReinstallationNeeded() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->reinstallationNeeded;
}

namespace {

// The application bundle of this process: three levels above its
// executable (<bundle>/Contents/MacOS/<name>).
std::string ownBundlePath()
{
    std::string executable;
    if (OM::ProcFs::readOwnExecutablePath(executable) != 0)
        return std::string();
    return (std::filesystem::path(executable) / "../../..").lexically_normal().string();
}

struct HelperInitWait {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    OmVpnIpcManager::HelperToolInitResult result;
};

} // namespace

// The helper-tool client comes first in the product's own (in-house) GUI;
// another vendor's application does not use it.
static bool initHelperToolIfNeeded(OmVpnIpcManagerPrivate& d)
{
    if (!VELSdk::isInHouseClientAppName()) {
        OmVpnLog::debug(kManagerComponent, "Helpertool not used from SDK client");
        return true;
    }
    OmVpnIpcManager::HelperToolClient client;
    std::chrono::milliseconds limit{0};
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.helperToolInitialized)
            return true;
        client = d.helperToolClient;
        limit = d.timing.helperToolInit;
    }
    if (!client.init) {
        OmVpnLog::error(kManagerComponent, "Failed to init");
        OmVpnLog::error(kManagerComponent, "No helper tool client");
        return false;
    }
    // Shared with the callback, which may come after the wait gave up and
    // then finds nobody to tell.
    auto wait = std::make_shared<HelperInitWait>();
    client.init(ownBundlePath(), [wait](const OmVpnIpcManager::HelperToolInitResult& result) {
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (wait->answered)
            return;
        wait->answered = true;
        wait->result = result;
        wait->done.notify_all();
    });
    OmVpnIpcManager::HelperToolInitResult result;
    {
        std::unique_lock<std::mutex> lock(wait->mutex);
        if (!wait->done.wait_for(lock, limit, [&] { return wait->answered; })) {
            wait->answered = true; // a later answer is dropped
            OmVpnLog::warning(kManagerComponent, "wait timeout.");
        }
        result = wait->result;
    }
    std::lock_guard<std::mutex> lock(d.mutex);
    if (result.success) {
        d.helperToolInitialized = true;
        d.reinstallationNeeded = false;
        return true;
    }
    if (result.reinstallationNeeded)
        OmVpnLog::error(kManagerComponent, "Failed to init, reinstallation needed");
    else
        OmVpnLog::error(kManagerComponent, "Failed to init");
    d.reinstallationNeeded = result.reinstallationNeeded;
    return false;
}

// Runs once per connection, as its interruption or invalidation handler,
// on the connection's queue.
static void connectionLost(OmVpnIpcManagerPrivate& d, const std::shared_ptr<Connection>& connection,
                           const char* which)
{
    OmVpnLog::warning(kManagerComponent, "%s", which);
    connection->setInterruptionHandler(nullptr);
    connection->setInvalidationHandler(nullptr);
    bool exiting = false;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.engineConnection == connection)
            d.engineConnection.reset();
        // Kept, so that whoever stops the channel can wait for this handler
        // to finish before anything it uses goes away.
        if (std::find(d.lostConnections.begin(), d.lostConnections.end(), connection) == d.lostConnections.end())
            d.lostConnections.push_back(connection);
        exiting = d.exiting;
    }
    connection->invalidate();
    if (exiting)
        return;
    OmVpnIpcManagerPrivate* state = &d;
    d.lossQueue.post([state, event = connectionLostEvent()] {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->exiting)
                return;
        }
        OmVpnServiceEventListener::onOmVpnServiceEventMessage(event, OmVpnIpcData::PublicUiResponse);
    });
}

static void installLostHandlers(OmVpnIpcManagerPrivate& d, const std::shared_ptr<Connection>& connection)
{
    std::weak_ptr<Connection> weak = connection;
    OmVpnIpcManagerPrivate* state = &d;
    connection->setInterruptionHandler([state, weak] {
        if (auto c = weak.lock())
            connectionLost(*state, c, "XPC interruptionHandler");
    });
    connection->setInvalidationHandler([state, weak] {
        if (auto c = weak.lock())
            connectionLost(*state, c, "XPC invalidationHandler");
    });
    // Lost before the handlers were in place: nothing reported it.
    if (!connection->isActive())
        connectionLost(d, connection, "XPC invalidationHandler");
}

bool OmVpnIpcManager::initUIResponseChannel()
{
    std::lock_guard<std::mutex> initLock(d->initMutex);
    std::shared_ptr<Connection> previousAbandoned;
    std::chrono::milliseconds limit{0};
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->engineConnection)
            return true;
        previousAbandoned = std::move(d->abandonedConnection);
        limit = d->timing.registration;
    }
    if (previousAbandoned)
        previousAbandoned->invalidate();
    finishLostConnections(*d);
    if (!ensurePluginAndCustomization()) {
        OmVpnLog::error(kManagerComponent, "Plugin failure");
        return false;
    }
    if (!initHelperToolIfNeeded(*d)) {
        OmVpnLog::warning("initUIResponseChannel", "Helpertool init failed");
        return false;
    }
    const std::string serviceName = OmVpnSDK::readString(OmVpnSDK::PluginStrings::ServiceName);
    auto connection = Connection::toService(serviceName);
    OmVpnLog::info(kManagerComponent, "Connecting to OmVpn Service:%s", serviceName.c_str());
    connection->setRemoteInterface(VELServiceProtocols::serviceCompoundInterface());
    // Nothing, not even the registration, goes to a service that another
    // user published under the engine's name.
    connection->setPeerRequirement([](const PeerCredentials& server) {
        return OmVpnPeerChecks::runsAsServiceUser(server, "initOmVpnServiceWithListenerEndPoint");
    });
    auto registration = std::make_shared<OmVpnRegistration>();
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->engineConnection = connection;
    }
    connection->resume();

    std::string error;
    std::unique_ptr<Listener> listener = Listener::anonymous(&error);
    if (!listener) {
        OmVpnLog::error(kManagerComponent, "Cannot create event listener: %s", error.c_str());
        std::lock_guard<std::mutex> lock(d->mutex);
        d->engineConnection.reset();
        connection->invalidate();
        return false;
    }
    auto listenerObject = std::make_shared<OmVpnServiceEventListener>();
    listener->setAcceptHook([listenerObject](const std::shared_ptr<Connection>& incoming) {
        return listenerObject->shouldAcceptNewConnection(incoming);
    });

    auto completion = std::make_shared<VELHelperToolCommandCompletion>();
    OmVpnIpcManagerPrivate* state = d.get();
    std::weak_ptr<Connection> weak = connection;
    RemoteProxy proxy(connection, [state, registration, completion](const Error& e) {
        OmVpnLog::error(kManagerComponent, "remote proxy error:%d", errorCode(e));
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            registration->registered = false;
            registration->failed = true;
            state->changed.notify_all();
        }
        if (!completion->timedOut())
            completion->complete();
    });
    proxy.call(VELServiceProtocols::kInitSelector, {Value(listener->endpoint())},
               [state, registration, completion, weak](const ValueList& values) {
                   const bool accepted = !values.empty() && values[0].asBool();
                   auto replied = weak.lock();
                   bool late = false;
                   {
                       std::lock_guard<std::mutex> lock(state->mutex);
                       if (registration->failed) {
                           OmVpnLog::warning("initOmVpnServiceWithListenerEndPoint",
                                             "XPC registration timed out already");
                           late = true;
                           if (replied && state->abandonedConnection == replied)
                               state->abandonedConnection.reset();
                       }
                   }
                   if (late) {
                       // The abandoned connection served only this answer.
                       if (replied)
                           replied->invalidate();
                       return;
                   }
                   {
                       std::lock_guard<std::mutex> lock(state->mutex);
                       const bool rightUser =
                           replied && OmVpnPeerChecks::runsAsServiceUser(replied->peer(),
                                                                         "initOmVpnServiceWithListenerEndPoint");
                       if (rightUser && accepted) {
                           OmVpnLog::debug("initOmVpnServiceWithListenerEndPoint", "Registered to XPC service");
                           registration->registered = true;
                       } else {
                           OmVpnLog::error("initOmVpnServiceWithListenerEndPoint", "Failed to init service");
                           registration->failed = true;
                       }
                       state->changed.notify_all();
                   }
                   if (!completion->timedOut())
                       completion->complete();
               });

    if (!completion->wait(limit))
        OmVpnLog::warning(kManagerComponent, "wait timeout.");

    bool ok = false;
    bool timedOut = false;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (registration->registered && !registration->failed) {
            ok = true;
        } else if (!registration->registered && !registration->failed) {
            // A late answer only logs; the connection waits for it apart.
            registration->failed = true;
            timedOut = true;
            OmVpnLog::error(kManagerComponent, "Registration timed out to %s", serviceName.c_str());
        } else {
            OmVpnLog::error(kManagerComponent, "Failed to register to XPC service %s", serviceName.c_str());
        }
        if (ok) {
            d->eventListener = std::move(listener);
            d->eventListenerObject = listenerObject;
        } else if (d->engineConnection == connection) {
            d->engineConnection.reset();
            if (timedOut)
                d->abandonedConnection = connection;
        }
    }
    if (!ok) {
        if (!timedOut)
            connection->invalidate();
        return false;
    }
    d->eventListener->resume();
    installLostHandlers(*d, connection);
    registerExitHandler();
    return isConnected();
}

OmVpnIpcData* OmVpnIpcManager::sendRequest(const OmVpnIpcData& request)
{
    size_t size = 0;
    const uint8_t* bytes = request.getData(size);
    OmVpnIpcData* response = OmVpnIpcData::createPublicUiResponse();
    response->setReturnCode(kNoReply);

    std::shared_ptr<Connection> connection;
    std::chrono::milliseconds limit{0};
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        connection = d->engineConnection;
        limit = d->timing.request;
    }
    if (!connection) {
        OmVpnLog::info(kManagerComponent, "Disconnected");
        return response;
    }

    auto call = std::make_shared<OmVpnRequestCall>();
    OmVpnIpcManagerPrivate* state = d.get();
    RemoteProxy proxy(connection, [state, call](const Error& e) {
        OmVpnLog::warning(kManagerComponent, "remote proxy error:%d", errorCode(e));
        std::lock_guard<std::mutex> lock(state->mutex);
        call->failed = true;
        state->changed.notify_all();
    });
    const Bytes payload = bytes ? Bytes(bytes, bytes + size) : Bytes();
    if (request.getMessageType() == OmVpnIpcData::UiRequestRequiringResponse) {
        proxy.call(VELServiceProtocols::kDirectRequestSelector, {Value(payload)}, [state, call](const ValueList& values) {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!values.empty() && !values[0].isNull()) {
                call->data = values[0].asBytes();
                OmVpnLog::debug(kManagerComponent, "Got response data of size:%zu", call->data.size());
                call->returnCode = 0;
            } else {
                OmVpnLog::warning(kManagerComponent, "Didn't get response data");
                call->returnCode = kNoResponseData;
            }
            call->replied = true;
            state->changed.notify_all();
        });
    } else {
        proxy.call(VELServiceProtocols::kRequestSelector, {Value(payload)}, [state, call](const ValueList& values) {
            std::lock_guard<std::mutex> lock(state->mutex);
            call->returnCode = values.empty() ? kNoReply : static_cast<int32_t>(values[0].asInt());
            call->replied = true;
            state->changed.notify_all();
        });
    }

    std::unique_lock<std::mutex> lock(d->mutex);
    if (!d->changed.wait_for(lock, limit, [&] { return call->replied || call->failed; })) {
        OmVpnLog::warning(kManagerComponent, "No reply in %lld ms", static_cast<long long>(limit.count()));
        return response;
    }
    if (call->replied) {
        response->setReturnCode(call->returnCode);
        if (!call->data.empty())
            response->setData(call->data.data(), call->data.size());
    }
    return response;
}

void OmVpnIpcManager::stop()
{
    OmVpnLog::debug("stop", "Stopping IPC manager");
    std::shared_ptr<Connection> engine;
    std::shared_ptr<Connection> abandoned;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        engine = d->engineConnection;
        abandoned = std::move(d->abandonedConnection);
    }
    // The invalidation handler runs on the connection's queue before this
    // returns and posts the connection-lost event.
    if (engine)
        engine->invalidate();
    if (abandoned)
        abandoned->invalidate();
    // A connection lost before this stop may still run its handler.
    finishLostConnections(*d);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->engineConnection == engine)
            d->engineConnection.reset();
    }
    HelperToolClient client;
    bool uninit = false;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        uninit = d->helperToolInitialized;
        d->helperToolInitialized = false;
        client = d->helperToolClient;
    }
    if (uninit && client.uninit)
        client.uninit();
}

bool OmVpnIpcManager::startTelemetryListener()
{
    OmVpnLog::debug("startTelemetryListener", "start telemetry listener");
    if (d->telemetryListenerStarted) {
        OmVpnLog::debug("startTelemetryListener", "Already started");
        return true;
    }
    std::shared_ptr<Connection> connection;
    std::chrono::milliseconds limit{0};
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        connection = d->engineConnection;
        limit = d->timing.telemetryRegistration;
    }
    if (!connection) {
        OmVpnLog::warning("startTelemetryListener", "Cannot start telemetry without service connection");
        return false;
    }
    std::string error;
    std::unique_ptr<Listener> listener = Listener::anonymous(&error);
    if (!listener) {
        OmVpnLog::error("startTelemetryListener", "Cannot create telemetry listener: %s", error.c_str());
        return false;
    }
    auto listenerObject = std::make_shared<OmVpnTelemetryListener>();
    listener->setAcceptHook([listenerObject](const std::shared_ptr<Connection>& incoming) {
        return listenerObject->shouldAcceptNewConnection(incoming);
    });
    auto completion = std::make_shared<VELHelperToolCommandCompletion>();
    OmVpnIpcManagerPrivate* state = d.get();
    RemoteProxy proxy(connection, [completion](const Error& e) {
        OmVpnLog::warning("OmVpnTelemetryListener", "remote proxy error for telemetry:%d", errorCode(e));
        if (!completion->timedOut())
            completion->complete();
    });
    proxy.call(VELServiceProtocols::kTelemetrySelector, {Value(listener->endpoint())},
               [state, completion](const ValueList& values) {
                   // A YES after the wait gave up starts nothing: the caller
                   // was told it failed and dropped the listener.
                   if (completion->timedOut())
                       return;
                   if (!values.empty() && values[0].asBool()) {
                       OmVpnLog::info("setTelemetryListenerEndPoint", "Registered telemetry listener");
                       state->telemetryListenerStarted = true;
                   } else {
                       OmVpnLog::warning("setTelemetryListenerEndPoint", "Failed to register telemetry listener");
                   }
                   completion->complete();
               });
    if (!completion->wait(limit))
        OmVpnLog::warning("startTelemetryListener", "wait timeout.");
    if (!d->telemetryListenerStarted)
        return false;
    OmVpnLog::info("OmVpnTelemetryListener", "resume telemetry listener");
    std::unique_ptr<Listener> previous;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        previous = std::move(d->telemetryListener);
        d->telemetryListener = std::move(listener);
        if (d->telemetryListenerObject)
            d->telemetryListenerObject->invalidateConnections();
        d->telemetryListenerObject = listenerObject;
        d->telemetryListener->resume();
    }
    if (previous)
        previous->invalidate();
    registerExitHandler();
    return true;
}

bool OmVpnIpcManager::stopTelemetryListener()
{
    OmVpnLog::debug("stopTelemetryListener", "stop telemetry listener");
    d->telemetryListenerStarted = false;
    return true;
}

namespace {

void dispatchTelemetry(const std::string& eventId, const std::string& eventData, const std::string& errorData,
                       int category, const char* handler)
{
    VELIpcMessageTelemetryEvent message;
    message.mEventId = eventId;
    message.mEventData = eventData;
    message.mErrorData = errorData;
    message.mErrorCategory = category;
    size_t length = 0;
    const char* bytes = message.serializeAsEvent(length);
    OmVpnIpcData buffer(OmVpnIpcData::PublicUiResponse);
    if (!buffer.setData(reinterpret_cast<const uint8_t*>(bytes), length)) {
        OmVpnLog::warning(handler, "Failed to get telemetry event data");
        return;
    }
    dispatchSdkEvent(buffer);
}

} // namespace

void OmVpnIpcManager::handleReceivedTelemetryEvent(const std::string& eventId, const std::string& eventData)
{
    if (!d->telemetryListenerStarted) {
        OmVpnLog::warning("handleReceivedTelemetryEvent", "Listener stopped, telemetry ignored");
        return;
    }
    dispatchTelemetry(eventId, eventData, std::string(), 0, "handleReceivedTelemetryEvent");
}

void OmVpnIpcManager::handleReceivedTelemetryError(const std::string& eventId, const std::string& errorText,
                                                   bool fatal)
{
    if (!d->telemetryListenerStarted) {
        OmVpnLog::warning("handleReceivedTelemetryError", "Listener stopped, telemetry ignored");
        return;
    }
    dispatchTelemetry(eventId.empty() ? "vpnsdk_error_occurred_event" : eventId, std::string(), errorText,
                      fatal ? 4 : 2, "handleReceivedTelemetryError");
}
