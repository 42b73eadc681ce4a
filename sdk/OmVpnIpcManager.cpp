#include "sdk/OmVpnIpcManager.h"

#include "cruntime/plugin/PluginInterface.h"
#include "cruntime/sdk/VELSdkCustomization.h"
#include "ipc/VELIpcEventMessages.h"
#include "ipc/VELIpcMessageBase.h"
#include "ipc/VELServiceProtocols.h"
#include "platform/xpc/XpcSocket.h"
#include "sdk/OmVpnApiLock.h"
#include "sdk/OmVpnHelperToolSetup.h"
#include "sdk/OmVpnIpcManagerPrivate.h"
#include "sdk/OmVpnLog.h"
#include "sdk/OmVpnPeerChecks.h"
#include "sdk/helpertool/VELHelperToolInstaller.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include <unistd.h>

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

// Releases what an earlier stop could not join, unless this thread still
// runs for it; that stays for the next time.
static void releaseRetired(OmVpnIpcManagerPrivate& d)
{
    OmVpnAcceptedConnections::ConnectionList retired;
    std::unique_ptr<SerialQueue> retiredQueue;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        retired.swap(d.retired);
        retiredQueue = std::move(d.retiredLossQueue);
    }
    OmVpnAcceptedConnections::ConnectionList stillHere;
    for (auto& connection : retired)
        if (OmVpnAcceptedConnections::isDeliveringFor(*connection))
            stillHere.push_back(std::move(connection));
    retired.clear();
    if (!stillHere.empty() || (retiredQueue && retiredQueue->isCurrent())) {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.retired.insert(d.retired.end(), stillHere.begin(), stillHere.end());
        if (retiredQueue && retiredQueue->isCurrent())
            d.retiredLossQueue = std::move(retiredQueue);
    }
}

// Keeps what a stop could not join (see retired), and ends the loss queue:
// its queued events go with it and its thread is joined, unless this is its
// thread (a callback of the loss event stopped the channel).
static void retire(OmVpnIpcManagerPrivate& d, const OmVpnAcceptedConnections::ConnectionList& kept,
                   std::unique_ptr<SerialQueue> lossQueue)
{
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.retired.insert(d.retired.end(), kept.begin(), kept.end());
        if (lossQueue && lossQueue->isCurrent())
            d.retiredLossQueue = std::move(lossQueue);
    }
    lossQueue.reset();
}

void OmVpnIpcManager::stop()
{
    OmVpnLog::debug("stop", "Stopping IPC manager");
    end(false);
}

void OmVpnIpcManager::stopAtExit()
{
    end(true);
}

void OmVpnIpcManager::end(bool atExit)
{
    std::shared_ptr<Connection> engine;
    std::shared_ptr<Connection> abandoned;
    std::unique_ptr<Listener> eventListener;
    std::unique_ptr<Listener> telemetryListener;
    std::shared_ptr<OmVpnServiceEventListener> eventListenerObject;
    std::shared_ptr<OmVpnTelemetryListener> telemetryListenerObject;
    std::unique_ptr<SerialQueue> lossQueue;
    bool registered = false;
    bool uninit = false;
    HelperToolClient client;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        ++d->generation;
        ++d->stops;
        if (atExit)
            d->exiting = true;
        engine = std::move(d->engineConnection);
        abandoned = std::move(d->abandonedConnection);
        // The event listener is kept only once a registration succeeded.
        registered = engine && d->eventListener;
        eventListener = std::move(d->eventListener);
        telemetryListener = std::move(d->telemetryListener);
        eventListenerObject = std::move(d->eventListenerObject);
        telemetryListenerObject = std::move(d->telemetryListenerObject);
        lossQueue = std::move(d->lossQueue);
        uninit = d->helperToolInitialized;
        d->helperToolInitialized = false;
        client = d->helperToolClient;
    }
    d->telemetryListenerStarted = false;
    // Nothing of this channel reaches the dispatch any more: a loss event
    // waiting for the API lock (which the caller may hold) gives up now.
    sdkApiMutex().wake();
    OmVpnAcceptedConnections::ConnectionList kept;
    if (eventListenerObject)
        kept = eventListenerObject->close();
    if (telemetryListenerObject) {
        auto more = telemetryListenerObject->close();
        kept.insert(kept.end(), more.begin(), more.end());
    }
    // No new peer is admitted while the rest ends; their threads end here.
    if (eventListener)
        eventListener->invalidate();
    if (telemetryListener)
        telemetryListener->invalidate();
    eventListener.reset();
    telemetryListener.reset();
    for (const auto& connection : {engine, abandoned}) {
        if (!connection)
            continue;
        // Its loss is this stop's to report (or, at exit, nobody's).
        connection->setInterruptionHandler(nullptr);
        connection->setInvalidationHandler(nullptr);
        connection->invalidate();
    }
    engine.reset();
    abandoned.reset();
    // A loss handler that had already started finishes before this object
    // and what its handlers use are destroyed.
    finishLostConnections(*d);
    if (uninit && client.uninit)
        client.uninit();
    releaseRetired(*d);
    retire(*d, kept, std::move(lossQueue));
    if (atExit || !registered)
        return;
    OmVpnIpcData event(OmVpnIpcData::PublicUiResponse);
    const std::vector<uint8_t> bytes = connectionLostEvent();
    if (event.setData(bytes.data(), bytes.size()))
        dispatchSdkEvent(event);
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

unsigned long OmVpnIpcManager::stopCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->stops;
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

struct HelperInitWait {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    OmVpnIpcManager::HelperToolInitResult result;
};

} // namespace

// The helper-tool client comes first in the product's own (in-house) GUI;
// another vendor's application does not use it.
static bool initHelperToolIfNeeded(OmVpnIpcManagerPrivate& d, bool reconnecting)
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
        // Only a stop ends the client, and the channel's owner starts it
        // again with its next initialisation, not a reconnection.
        if (reconnecting) {
            OmVpnLog::warning(kManagerComponent, "Helper tool client ended, no reconnection");
            return false;
        }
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
    client.init(VELHelperToolInstaller::ownApplicationBundle(), [wait](const OmVpnIpcManager::HelperToolInitResult& result) {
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
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.engineConnection == connection) {
            d.engineConnection.reset();
            // The telemetry endpoint was the lost engine's to call: a new
            // engine is handed one again.
            d.telemetryListenerStarted = false;
        }
        // Kept, so that whoever stops the channel can wait for this handler
        // to finish before anything it uses goes away.
        if (std::find(d.lostConnections.begin(), d.lostConnections.end(), connection) == d.lostConnections.end())
            d.lostConnections.push_back(connection);
    }
    connection->invalidate();
    std::lock_guard<std::mutex> lock(d.mutex);
    // None at exit, nor once the channel stopped (which took the queue).
    if (d.exiting || !d.lossQueue)
        return;
    OmVpnIpcManagerPrivate* state = &d;
    const unsigned long generation = d.generation;
    d.lossQueue->post([state, generation] {
        const std::vector<uint8_t> bytes = connectionLostEvent();
        OmVpnIpcData event(OmVpnIpcData::PublicUiResponse);
        if (event.setData(bytes.data(), bytes.size()))
            dispatchSdkEventUnless(event, [state, generation] {
                return state->exiting || state->generation != generation;
            });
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
    return open(nullptr, 0);
}

bool OmVpnIpcManager::reconnectUIResponseChannel(std::chrono::milliseconds registrationLimit, unsigned long stopsSeen)
{
    return open(&registrationLimit, stopsSeen);
}

bool OmVpnIpcManager::engineAccepts()
{
    const std::string path =
        OM::Xpc::XpcSocket::servicePath(OmVpnSDK::readString(OmVpnSDK::PluginStrings::ServiceName));
    if (path.empty())
        return false;
    std::string error;
    const int fd = OM::Xpc::XpcSocket::connectPath(path, std::chrono::milliseconds(500), error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool OmVpnIpcManager::open(const std::chrono::milliseconds* reconnectLimit, unsigned long stopsSeen)
{
    std::lock_guard<std::mutex> initLock(d->initMutex);
    const bool reconnecting = reconnectLimit != nullptr;
    // A reconnection never outlives a stop that came after it began.
    auto stoppedSince = [&] { return reconnecting && d->stops != stopsSeen; };
    std::shared_ptr<Connection> previousAbandoned;
    std::chrono::milliseconds limit{0};
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->engineConnection)
            return true;
        if (stoppedSince()) {
            OmVpnLog::info(kManagerComponent, "Channel stopped, no reconnection");
            return false;
        }
        previousAbandoned = std::move(d->abandonedConnection);
        limit = reconnecting ? std::min(*reconnectLimit, d->timing.registration) : d->timing.registration;
    }
    if (previousAbandoned)
        previousAbandoned->invalidate();
    finishLostConnections(*d);
    releaseRetired(*d);
    // The listener of a channel that lost its engine ends with what it
    // accepted, and a loss event of it not yet delivered is dropped.
    std::unique_ptr<Listener> previousListener;
    std::shared_ptr<OmVpnServiceEventListener> previousObject;
    std::unique_ptr<SerialQueue> previousLossQueue;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        ++d->generation;
        previousListener = std::move(d->eventListener);
        previousObject = std::move(d->eventListenerObject);
        previousLossQueue = std::move(d->lossQueue);
    }
    sdkApiMutex().wake();
    if (previousListener)
        previousListener->invalidate();
    retire(*d, previousObject ? previousObject->close() : OmVpnAcceptedConnections::ConnectionList(),
           std::move(previousLossQueue));
    if (!ensurePluginAndCustomization()) {
        OmVpnLog::error(kManagerComponent, "Plugin failure");
        return false;
    }
    if (!initHelperToolIfNeeded(*d, reconnecting)) {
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
        if (stoppedSince()) {
            OmVpnLog::info(kManagerComponent, "Channel stopped, no reconnection");
            return false;
        }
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
        // A stop during the registration took the connection: it is not ours
        // to keep.
        if (registration->registered && !registration->failed && d->engineConnection == connection) {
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
            d->lossQueue = std::make_unique<SerialQueue>();
        } else if (d->engineConnection == connection) {
            d->engineConnection.reset();
            if (timedOut)
                d->abandonedConnection = connection;
        }
    }
    if (!ok) {
        if (!timedOut)
            connection->invalidate();
        // An engine that connected to the listener before it refused us
        // gets nothing through it.
        listener.reset();
        listenerObject->close();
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
    std::shared_ptr<OmVpnTelemetryListener> previousObject;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        previous = std::move(d->telemetryListener);
        d->telemetryListener = std::move(listener);
        previousObject = std::exchange(d->telemetryListenerObject, listenerObject);
        d->telemetryListener->resume();
    }
    if (previous)
        previous->invalidate();
    if (previousObject) {
        auto kept = previousObject->close();
        std::lock_guard<std::mutex> lock(d->mutex);
        d->retired.insert(d->retired.end(), kept.begin(), kept.end());
    }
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

std::unique_ptr<OmVpnIpcData> telemetryBuffer(const std::string& eventId, const std::string& eventData,
                                              const std::string& errorData, int category, const char* handler)
{
    VELIpcMessageTelemetryEvent message;
    message.mEventId = eventId;
    message.mEventData = eventData;
    message.mErrorData = errorData;
    message.mErrorCategory = category;
    size_t length = 0;
    const char* bytes = message.serializeAsEvent(length);
    auto buffer = std::make_unique<OmVpnIpcData>(OmVpnIpcData::PublicUiResponse);
    if (!buffer->setData(reinterpret_cast<const uint8_t*>(bytes), length)) {
        OmVpnLog::warning(handler, "Failed to get telemetry event data");
        return nullptr;
    }
    return buffer;
}

} // namespace

std::unique_ptr<OmVpnIpcData> OmVpnIpcManager::receivedTelemetryEvent(const std::string& eventId,
                                                                      const std::string& eventData)
{
    if (!d->telemetryListenerStarted) {
        OmVpnLog::warning("handleReceivedTelemetryEvent", "Listener stopped, telemetry ignored");
        return nullptr;
    }
    return telemetryBuffer(eventId, eventData, std::string(), 0, "handleReceivedTelemetryEvent");
}

std::unique_ptr<OmVpnIpcData> OmVpnIpcManager::receivedTelemetryError(const std::string& eventId,
                                                                      const std::string& errorText, bool fatal)
{
    if (!d->telemetryListenerStarted) {
        OmVpnLog::warning("handleReceivedTelemetryError", "Listener stopped, telemetry ignored");
        return nullptr;
    }
    return telemetryBuffer(eventId.empty() ? "vpnsdk_error_occurred_event" : eventId, std::string(), errorText,
                           fatal ? 4 : 2, "handleReceivedTelemetryError");
}
