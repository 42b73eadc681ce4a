/*
 * Keeps one connection to the privileged helper and runs commands over it. Each connection attempt
 * is a chain of steps posted to the retry queue: attemptOnce() connects and does the handshake,
 * and on trouble hands over to proxyError() or reinstall(), which post the next step. However the
 * chain ends, finish() answers the attempt's own callback and the commands that joined it.
 * connectAndRun() uses a connection whose handshake has passed, or else waits for an attempt.
 * State is read and changed under m_mutex, which is released before callbacks run, since these may
 * call back into the client. init() must come first; uninit() makes open attempts stale.
 */
#include "sdk/helpertool/VELHelperToolClientPrivate.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "cruntime/plugin/PluginInterface.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/authorization/Authorization.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"
#include "sdk/helpertool/HelperToolEventListener.h"
#include "sdk/helpertool/VELHelperToolPeerSignature.h"

#include <cerrno>
#include <utility>

using OM::Xpc::Connection;
using OM::Xpc::Value;
namespace S = VELHelperToolSelectors;

namespace {

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

// What the check of the listening process found, before anything was sent.
struct ListenerVerdict {
    // Either flag leads to a re-installation of the helper. With both false, an inactive
    // connection counts as an ordinary failure and is retried.
    bool notRoot = false;
    bool badSignature = false;
};

} // namespace

VELHelperToolClientPrivate::VELHelperToolClientPrivate(VELHelperToolClient::Options options)
    : m_options(std::move(options)), m_retryQueue(std::make_unique<VELHelperToolRetryQueue>())
{
}

VELHelperToolClientPrivate::~VELHelperToolClientPrivate()
{
    OM::Log(OM::LogDebug, "~VELHelperToolClientPrivate") << "Deleting helpertool client private";
    shutdown();
    // The retry queue's worker may still finish an attempt it had begun; it
    // ends before the state it uses goes, and whatever it started is then
    // shut down too.
    m_retryQueue->close();
    shutdown();
}

// An attempt under way picks up new options only at its next step: the time limit is read again at
// each try, while a retry count already handed on stays as it is.
void VELHelperToolClientPrivate::setOptions(const VELHelperToolClient::Options& options)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options = options;
}

VELHelperToolClient::Options VELHelperToolClientPrivate::options() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

// An event listener receives the queue when attemptOnce() creates it, so a queue set later reaches
// only the listener of the next try.
void VELHelperToolClientPrivate::setMainQueue(std::shared_ptr<VELHelperToolMainQueue> queue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mainQueue = std::move(queue);
}

std::shared_ptr<VELHelperToolMainQueue> VELHelperToolClientPrivate::mainQueue() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mainQueue;
}

// The result can be null, and can also be a connection still in its handshake; hasLiveConnection()
// is the test for one that commands may use.
std::shared_ptr<Connection> VELHelperToolClientPrivate::connection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection;
}

bool VELHelperToolClientPrivate::isInitialized() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_initialized;
}

bool VELHelperToolClientPrivate::isUserConnection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isUserConnection;
}

std::optional<std::string> VELHelperToolClientPrivate::appPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_appPath;
}

std::vector<uint8_t> VELHelperToolClientPrivate::authorizationData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_authorizationData;
}

// A requirement from the options is used exactly as given; the minimum-version check is added only
// to the built-in one. This takes m_mutex itself, so it must not be called with the lock held.
std::string VELHelperToolClientPrivate::peerRequirement() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_options.peerRequirement.empty())
            return m_options.peerRequirement;
    }
    std::string requirement = OmVpnSDK::readString(OmVpnSDK::PluginStrings::PeerSignatureRequirement);
    addVersionCheckToSignatureRequirement(
        requirement, OmVpnSDK::readString(OmVpnSDK::PluginStrings::MinAllowedVersionInSignatureRequirement));
    return requirement;
}

// ---- init and uninit ----------------------------------------------------

void VELHelperToolClientPrivate::init(const std::string& appPath, const std::vector<uint8_t>& migrationCertificate,
                                      bool isUserConnection, VELHelperToolClient::InitCallback callback)
{
    OM::Log(OM::LogInfo, "init") << "Initialize helpertool client";
    std::shared_ptr<OM::Authorization> authorization;
    OM::AuthorizationExternalForm form{};
    // The authorization is made before any member changes, so a failure here leaves the client as
    // it was. The callback then gets an empty response on the caller's thread, before init()
    // returns.
    OM::AuthorizationStatus status = OM::Authorization::create(authorization);
    if (status == OM::errAuthorizationSuccess)
        status = authorization->makeExternalForm(form);
    if (status != OM::errAuthorizationSuccess) {
        OM::Log(OM::LogFatal, "init") << "Failed to create authorization:" << status;
        VELHelperToolInitResponse empty;
        callback(empty);
        return;
    }
    int retries = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_authorization = authorization;
        m_authorizationData.assign(form.begin(), form.end());
        // Set before the installation below, because installHelperTool() refuses to work on a
        // client that is not initialized.
        m_initialized = true;
        m_appPath = appPath;
        m_isUserConnection = isUserConnection;
        // An empty certificate does not erase one given to an earlier init().
        if (!migrationCertificate.empty())
            m_migrationCertificate = migrationCertificate;
        retries = m_options.connectRetries;
    }
    if (!isHelperToolInstalled()) {
        OM::Log(OM::LogInfo, "init") << "Helper tool is not installed";
        if (!installHelperTool()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Taken back so that later commands are answered as not initialized instead of
                // starting attempts for a helper that could not be installed.
                m_initialized = false;
            }
            if (isUserConnection)
                OM::Log(OM::LogError, "init") << "Failed to install helper tool";
            else
                OM::Log(OM::LogWarning, "init") << "Helper tool install not enabled";
            VELHelperToolInitResponse empty;
            callback(empty);
            return;
        }
    }
    connectToHelperTool(std::move(callback), retries);
}

void VELHelperToolClientPrivate::uninit()
{
    OM::Log(OM::LogInfo, "uninit") << "Uninitialize helpertool client";
    if (!isInitialized())
        return;
    OM::Log(OM::LogDebug, "uninit") << "Uninitialize helpertool client private";
    shutdown();
}

// Takes the shared state out under the lock and closes it afterwards without the lock, because
// closing and finishing run code that takes m_mutex again. It can run repeatedly, as the
// destructor does: a second pass finds the pointers already moved out and the list of open
// attempts empty, unless an attempt has added something in between.
void VELHelperToolClientPrivate::shutdown()
{
    std::shared_ptr<Connection> connection;
    std::shared_ptr<OM::Xpc::Listener> listener;
    std::shared_ptr<HelperToolEventListener> eventListener;
    std::vector<AttemptPtr> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_initialized = false;
        // Makes attempts begun earlier recognisable even if init() follows at once. An attempt of
        // generation 0 sees 1 here and ends empty, although m_initialized may be true again by
        // then.
        ++m_generation;
        connection = std::move(m_connection);
        m_connected = false;
        listener = std::move(m_eventXpcListener);
        // Copied, not moved: the closed listener object stays in place until the next attempt
        // replaces it, and the callback setters may still reach it.
        eventListener = m_eventListener;
        // finish() erases from m_open, so the loop below walks a list of its own. Attempts already
        // answered through cancelAll() are still in that list and are passed over by their done
        // flag.
        open.swap(m_open);
        m_joinable.reset();
    }
    // Waiting retries are answered (empty) through their cancellation.
    m_retryQueue->cancelAll();
    if (listener)
        listener->invalidate();
    if (eventListener)
        eventListener->close();
    if (connection) {
        // The handlers go first, so that closing the connection ourselves is not reported as a
        // loss that calls for a reconnection.
        connection->setInterruptionHandler({});
        connection->setInvalidationHandler({});
        connection->invalidate();
    }
    // Whoever waits for an attempt still under way hears of it now, once.
    for (const auto& attempt : open)
        finish(attempt, VELHelperToolInitResponse());
    // The attempt still running ends with its connection gone, and with it
    // the queue's worker: an uninitialised client keeps no thread.
    m_retryQueue->stop();
}

// ---- installation ------------------------------------------------------

bool VELHelperToolClientPrivate::isHelperToolInstalled() const
{
    return VELHelperToolInstaller::isHelperToolInstalled();
}

// Only a user connection may install; on a service connection this returns false, which ends a
// re-installation attempt with an empty response.
bool VELHelperToolClientPrivate::installHelperTool()
{
    VELHelperToolInstallTools tools;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_isUserConnection) {
            OM::Log(OM::LogDebug, "installHelperTool") << "Install not allowed from this process";
            return false;
        }
        if (!m_initialized) {
            OM::Log(OM::LogWarning, "installHelperTool") << "Not initialized, not installing helpertool";
            return false;
        }
        // The tools are copied so that the installation, which can take long, runs without the
        // lock.
        tools = m_options.installTools;
    }
    if (!VELHelperToolInstaller::installHelperTool(tools))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing resets this flag, so from now on each handshake that gets as far as the migration
    // reply also sends the set-up call, reconnections included.
    m_helperInstalledHere = true;
    return true;
}

// ---- connection attempts -----------------------------------------------

VELHelperToolClientPrivate::AttemptPtr VELHelperToolClientPrivate::newAttempt(VELHelperToolClient::InitCallback callback)
{
    // The caller must hold m_mutex: the generation is read and the attempt listed in one step, so
    // shutdown() either finds the attempt in m_open or has already advanced the generation it
    // records.
    auto attempt = std::make_shared<Attempt>();
    attempt->callback = std::move(callback);
    attempt->generation = m_generation;
    m_open.push_back(attempt);
    return attempt;
}

void VELHelperToolClientPrivate::post(const AttemptPtr& attempt, std::function<void()> run)
{
    // A cancelled step (uninit) still answers the attempt, once.
    m_retryQueue->add(std::move(run), [this, attempt] { finish(attempt, VELHelperToolInitResponse()); });
}

// Always starts an attempt of its own, even when another is under way. Only the first of them
// becomes the one that commands join; a later one that finds a connection already set ends empty.
void VELHelperToolClientPrivate::connectToHelperTool(VELHelperToolClient::InitCallback callback, int retries)
{
    AttemptPtr attempt;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        attempt = newAttempt(std::move(callback));
        // Commands issued meanwhile wait for this attempt's outcome.
        if (!m_joinable)
            m_joinable = attempt;
    }
    post(attempt, [this, attempt, retries] { attemptOnce(attempt, retries); });
}

bool VELHelperToolClientPrivate::hasLiveConnection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection && m_connected;
}

// Asked before a posted step installs anything, so that an attempt left over from before an
// uninit() cannot bring up an installation.
bool VELHelperToolClientPrivate::current(const AttemptPtr& attempt) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_initialized && attempt->generation == m_generation;
}

// Callers must not hold m_mutex, since it is taken here and the callbacks may issue new commands.
// Joined callbacks run before the attempt's own.
void VELHelperToolClientPrivate::finish(const AttemptPtr& attempt, VELHelperToolInitResponse response)
{
    // Shutdown, a cancelled step and the attempt itself can all arrive here; the exchange lets
    // just the first one through.
    if (attempt->done.exchange(true))
        return;
    std::vector<VELHelperToolClient::InitCallback> joined;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A command may still join between the exchange above and this lock. It is in the list
        // taken here, and because m_joinable is cleared under the same lock, no command can join
        // after that and wait for nothing.
        joined.swap(attempt->joined);
        if (m_joinable == attempt)
            m_joinable.reset();
        for (auto it = m_open.begin(); it != m_open.end(); ++it)
            if (*it == attempt) {
                m_open.erase(it);
                break;
            }
    }
    for (const auto& callback : joined) {
        // The callbacks take the response by reference and may change it, so each joined one gets
        // its own copy.
        VELHelperToolInitResponse copy = response;
        callback(copy);
    }
    if (attempt->callback)
        attempt->callback(response);
}

void VELHelperToolClientPrivate::drop(const std::shared_ptr<Connection>& connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // By now another attempt may have set its own connection, which must not be forgotten
        // along with the one being dropped.
        if (m_connection == connection) {
            m_connection.reset();
            m_connected = false;
        }
    }
    connection->setInterruptionHandler({});
    connection->setInvalidationHandler({});
    connection->invalidate();
}

// One try of the attempt, run as a step on the retry queue. `retries` is the number of further
// tries allowed after this one. Each path out either calls finish() or hands the attempt to
// proxyError() or reinstall(); a new early return must do the same, or the callback and the
// commands that joined would go on waiting.
void VELHelperToolClientPrivate::attemptOnce(const AttemptPtr& attempt, int retries)
{
    // Shutdown may have answered the attempt while this step was waiting its turn or sleeping
    // before a retry.
    if (attempt->done)
        return;
    bool isUser = true;
    std::vector<uint8_t> certificate;
    std::optional<std::string> appPath;
    std::vector<uint8_t> authorization;
    std::chrono::milliseconds limit{};
    std::shared_ptr<VELHelperToolMainQueue> mainQueue;
    {
        // A unique_lock, because finish() takes the same mutex and the early exits have to release
        // it first.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_initialized || attempt->generation != m_generation) {
            lock.unlock();
            OM::Log(OM::LogWarning, "connectToHelperTool") << "Not initialized, not connecting to helpertool";
            finish(attempt, VELHelperToolInitResponse());
            return;
        }
        // Another attempt has won. This one ends empty even though a connection exists, which is
        // why connectAndRun() checks hasLiveConnection() before it treats an empty response as a
        // failure.
        if (m_connection) {
            lock.unlock();
            finish(attempt, VELHelperToolInitResponse());
            return;
        }
        // A copy of the settings is taken for the whole try, since the calls below wait for the
        // helper and must not hold the lock.
        isUser = m_isUserConnection;
        certificate = m_migrationCertificate;
        appPath = m_appPath;
        authorization = m_authorizationData;
        limit = m_options.handshakeTimeLimit;
        mainQueue = m_mainQueue;
    }
    std::string serviceName = VELHelperToolInstaller::helperToolName();
    const std::string shared = VELHelperToolInstaller::sharedHelperServiceName();
    if (!shared.empty()) {
        OM::Log(OM::LogDebug, "connectToHelperTool") << "Shared HelperTool. So, using serviceNameOfSharedHelperTool.";
        serviceName = shared;
    }
    const std::string requirement = peerRequirement();

    Connection::Options connectionOptions;
    connectionOptions.ioLimit = limit;
    auto connection = Connection::toService(serviceName, connectionOptions);
    connection->setRemoteInterface(isUser ? VELHelperToolProtocolUser() : VELHelperToolProtocolService());
    // The helper receives the authorization and, on a service connection,
    // certificates, keys and settings: whoever listens on its name is
    // checked before a single byte goes out.
    auto verdict = std::make_shared<ListenerVerdict>();
    // Shares the verdict with this function through a shared_ptr, so the reason for a refusal can
    // be read after resume() and the closure stays valid for as long as the connection keeps it.
    connection->setPeerRequirement([verdict, requirement](const OM::Xpc::PeerCredentials& peer) {
        if (peer.uid() != 0) {
            verdict->notRoot = true;
            return false;
        }
        // A process without an executable any more is ending (a helper
        // killed just as we connected): that says nothing of the installed
        // helper's signature, and the attempt is retried like a refused one.
        if (peer.executableError() == ENOENT)
            return false;
        if (!checkHelperPeerSignature(peer, requirement)) {
            verdict->badSignature = true;
            return false;
        }
        return true;
    });
    // A strong pointer inside the connection's own handlers would make the connection keep itself
    // alive until they are cleared.
    std::weak_ptr<Connection> weakConnection = connection;
    connection->setInterruptionHandler([this, weakConnection] {
        if (auto lost = weakConnection.lock())
            connectionLost(lost, true);
    });
    connection->setInvalidationHandler([this, weakConnection] {
        if (auto lost = weakConnection.lock())
            connectionLost(lost, false);
    });

    std::string listenerError;
    std::shared_ptr<OM::Xpc::Listener> listener(OM::Xpc::Listener::anonymous(&listenerError));
    // Gets the same requirement as the outgoing connection, so a process that connects back to
    // deliver events is held to the rule applied to the helper.
    auto eventListener = std::make_shared<HelperToolEventListener>(requirement, mainQueue);
    if (listener)
        listener->setAcceptHook([eventListener](const std::shared_ptr<Connection>& incoming) {
            return eventListener->shouldAcceptNewConnection(incoming);
        });
    else
        OM::Log(OM::LogWarning, "connectToHelperTool") << "No event listener: " << listenerError;

    // Whatever is replaced is moved out here and closed only once both locks are released.
    std::shared_ptr<OM::Xpc::Listener> replaced;
    std::shared_ptr<HelperToolEventListener> replacedEvents;
    bool stale = false;
    {
        // The callbacks pass to the new listener object, and no setter can
        // come between (it takes the same two locks in this order).
        std::lock_guard<std::recursive_mutex> callbacks(HelperToolEventListener::eventCallbackMutex());
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first check no longer holds, because the lock was free while the connection and
        // listener were built: an uninit() or another attempt may have come in between.
        stale = !m_initialized || attempt->generation != m_generation || m_connection;
        if (!stale) {
            m_connection = connection;
            // Until the handshake has passed, connectionLost() ignores this connection and
            // commands do not use it, so a failure in between is handled once, by the code below.
            m_connected = false;
            replaced = std::move(m_eventXpcListener);
            m_eventXpcListener = listener;
            replacedEvents = std::exchange(m_eventListener, eventListener);
            eventListener->setTerminationCallback(m_terminationCallback);
            eventListener->setAboutToInstallUpdateCallback(m_aboutToInstallCallback);
        }
    }
    if (stale) {
        if (listener)
            listener->invalidate();
        finish(attempt, VELHelperToolInitResponse());
        return;
    }
    if (replaced)
        replaced->invalidate();
    if (replacedEvents)
        replacedEvents->close();

    // Comes after the peer check and handlers are in place and the connection is published, so
    // that shutdown() can find and invalidate it while this function waits for a reply.
    connection->resume();
    if (!connection->isActive()) {
        // A wrong user or signature will not change by trying again, so both go to
        // re-installation. Other failures, including a peer whose executable is gone, use up a
        // retry.
        if (verdict->notRoot) {
            OM::Log(OM::LogError, "getVersionWithReply") << "Helper tool not running as root";
            reinstall(attempt, connection);
        } else if (verdict->badSignature) {
            OM::Log(OM::LogError, "getVersionWithReply") << "helpertool signature is invalid. Attempting re-install.";
            reinstall(attempt, connection);
        } else {
            proxyError(attempt, connection, retries, connection->failure().message);
        }
        return;
    }

    const OM::Xpc::SyncResult version = connection->callSync(S::kGetVersionAndEndpoint, {}, limit);
    if (!version.ok()) {
        proxyError(attempt, connection, retries, version.error.message);
        return;
    }
    const std::string helperVersion = version.values[0].asString();
    const OM::Xpc::PeerCredentials peer = connection->peer();
    OM::Log(OM::LogInfo, "getVersionAndEndpointWithReply")
        << "Helper tool version:" << helperVersion << " uid:" << static_cast<long>(peer.uid())
        << " gid:" << static_cast<long>(peer.gid());
    const std::string expected = getVersion();
    // Any difference counts, not just an older helper: with "2.0" expected, both "1.9" and "2.1"
    // lead to a re-installation.
    if (helperVersion != expected) {
        OM::Log(OM::LogInfo, "getVersionWithReply")
            << "Version is different " << helperVersion << " expected " << expected;
        reinstall(attempt, connection);
        return;
    }
    OM::Xpc::Endpoint helperEndpoint;
    if (!version.values[1].isNull())
        helperEndpoint = version.values[1].asEndpoint();

    // Without a certificate a null value is sent in its place, so the call still has its one
    // argument.
    const OM::Xpc::SyncResult migration = connection->callSync(
        S::kInitWithCertificateForMigration, {certificate.empty() ? Value() : Value(certificate)}, limit);
    if (!migration.ok()) {
        proxyError(attempt, connection, retries, migration.error.message);
        return;
    }
    VELHelperToolInitResponse response;
    // The reply carries the keychain text at index 0 and the re-installation flag at index 1. If
    // the flag is true, a user connection gets userReady false and reinstallationNeeded 1, while
    // the handshake still goes on.
    const bool reinstallationNeeded = migration.values[1].asBool();
    // A user's program never keeps a text the helper sends: only the engine
    // opens the keychain with it.
    if (isUser)
        response.userReady = !reinstallationNeeded;
    else
        response.keychainSecret = migration.values[0].asString();
    response.helperEndpoint = helperEndpoint;
    response.reinstallationNeeded = reinstallationNeeded ? 1 : 0;

    bool installedHere = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        installedHere = m_helperInstalledHere;
    }
    if (installedHere) {
        OM::Log(OM::LogDebug, "connectToHelperTool") << "setupApp after installing the helper";
        const OM::Xpc::SyncResult setup = connection->callSync(
            S::kSetupApp, {Value(appPath.value_or(std::string())), Value(authorization)}, limit);
        // The set-up's outcome does not change the response; a set-up that
        // outlasts its wait (it reloads the product's jobs) is reported like
        // one that failed, and the connection stays.
        if (!setup.ok() && setup.error.code != OM::Xpc::ErrorCode::TimedOut) {
            // An error other than a timeout costs a retry, and the whole handshake starts again on
            // a new connection. A reply of false is only logged.
            proxyError(attempt, connection, retries, setup.error.message);
            return;
        }
        if (!setup.ok() || !setup.values[0].asBool())
            OM::Log(OM::LogError, "connectToHelperTool_block_invoke_2")
                << "Failed to setup app, reinstall needed:" << yesNo(reinstallationNeeded);
    } else if (reinstallationNeeded) {
        OM::Log(OM::LogWarning, "connectToHelperTool_block_invoke")
            << "Helpertool initialization completed, reinstallation needed";
    }

    if (listener) {
        // A failed registration is only logged; the handshake goes on and the commands can still
        // use the connection.
        connection->send(S::kAddListenerEndPoint, {Value(listener->endpoint())}, [](const OM::Xpc::Error& error) {
            OM::Log(OM::LogWarning, "addListenerEndPoint")
                << "Failed to register helper tool event listener " << error.message;
        });
        listener->resume();
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An uninit() or a lost connection during the calls above shows up here. The check and the
        // change to connected share one lock, so shutdown() cannot slip in between and leave a
        // closed connection marked as usable.
        if (!m_initialized || attempt->generation != m_generation || m_connection != connection) {
            lock.unlock();
            drop(connection);
            finish(attempt, VELHelperToolInitResponse());
            return;
        }
        m_connected = true;
    }
    // Must follow m_connected: the callbacks that waited call connectAndRun() again and have to
    // find the connection ready, or they would start another attempt.
    finish(attempt, response);
    // Lost while the handshake was finishing: its handlers saw a connection
    // not yet marked connected and left the reconnection to us.
    if (!connection->isActive())
        connectionLost(connection, true);
}

// Decides the next step after a failed try. A missing helper is installed and tried again with the
// same count; an installed one is tried again with one retry less. With connectRetries 2 the tries
// run with 2, 1 and 0, so three in all, and then the attempt ends empty.
void VELHelperToolClientPrivate::proxyError(const AttemptPtr& attempt, const std::shared_ptr<Connection>& connection,
                                            int retries, const std::string& why)
{
    // Only sets the log level: failing to reach a helper that is not installed is expected and is
    // logged at debug level.
    const bool installed = isHelperToolInstalled();
    OM::Log(installed ? OM::LogWarning : OM::LogDebug, "proxyErrorHandler") << "Helper tool failure: " << why;
    // Has to happen before the next try, which would otherwise find m_connection set and end
    // empty.
    drop(connection);
    post(attempt, [this, attempt, retries] {
        OM::Log(OM::LogDebug, "proxyErrorHandler") << "async retry begin";
        if (!current(attempt)) {
            finish(attempt, VELHelperToolInitResponse());
            return;
        }
        // Read again, as the helper may have come or gone since the failure. If it is missing and
        // the installation fails, installedNow is still false, so the retry branch is skipped and
        // the attempt ends.
        const bool installedNow = isHelperToolInstalled();
        if (!installedNow && installHelperTool()) {
            attemptOnce(attempt, retries);
        } else if (installedNow && retries >= 1) {
            OM::Log(OM::LogWarning, "connectToHelperTool_block_invoke_2") << "Retrying connection";
            // A false result means the wait did not run its course, so the attempt is answered
            // instead of being tried again.
            if (!m_retryQueue->sleepFor(options().retryInterval)) {
                finish(attempt, VELHelperToolInitResponse());
                return;
            }
            attemptOnce(attempt, retries - 1);
        } else {
            OM::Log(OM::LogError, "proxyErrorHandler") << "Unable to connect to helper tool";
            finish(attempt, VELHelperToolInitResponse());
        }
    });
}

// For a helper that answers but is the wrong one: not root, wrongly signed or of another version.
// The old connection is dropped first, so that the try after the installation can set its own.
void VELHelperToolClientPrivate::reinstall(const AttemptPtr& attempt, const std::shared_ptr<Connection>& connection)
{
    drop(connection);
    post(attempt, [this, attempt] {
        if (!current(attempt)) {
            finish(attempt, VELHelperToolInitResponse());
            return;
        }
        // One re-installation per attempt: a helper that is still wrong
        // afterwards is not installed again (each time behind an
        // administrator's prompt).
        if (attempt->reinstalled) {
            OM::Log(OM::LogError, "getVersionWithReply") << "Helper tool still wrong after re-installation";
            finish(attempt, VELHelperToolInitResponse());
            return;
        }
        attempt->reinstalled = true;
        if (!installHelperTool()) {
            OM::Log(OM::LogError, "getVersionWithReply") << "Failed to install";
            finish(attempt, VELHelperToolInitResponse());
            return;
        }
        // The new helper gets the full number of retries again, whatever the attempt had used
        // before. The reinstalled flag keeps this from going round endlessly.
        attemptOnce(attempt, options().connectRetries);
    });
}

// Called by the connection's handlers and at the end of attemptOnce(). If two of them report the
// same loss, the first clears m_connection and the second returns at the check, so a loss starts
// one reconnection at most.
void VELHelperToolClientPrivate::connectionLost(const std::shared_ptr<Connection>& connection, bool interrupted)
{
    int retries = 0;
    AttemptPtr reconnection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Not ours any more, or still in its handshake (which handles its
        // own failure).
        if (m_connection != connection || !m_connected)
            return;
        m_connection.reset();
        m_connected = false;
        retries = m_options.connectRetries;
        // The reconnection is set up under the same lock that drops the
        // connection: a command issued from now on waits for it instead of
        // starting an attempt of its own, whose win would leave this one
        // finding a connection and reporting a failure.
        auto reported = [](VELHelperToolInitResponse& response) {
            if (response.isSuccess())
                OM::Log(OM::LogWarning, "reconnect") << "Reconnected to helper tool";
            else
                OM::Log(OM::LogWarning, "reconnect") << "Failed to reconnect";
        };
        // An attempt already waiting in the queue will make the connection, so the loss just adds
        // its log message to that attempt's outcome.
        if (m_joinable) {
            m_joinable->joined.push_back(std::move(reported));
        } else {
            reconnection = newAttempt(std::move(reported));
            m_joinable = reconnection;
        }
    }
    // An invalidation while the helper is not installed is expected and is logged at debug level
    // only.
    if (interrupted)
        OM::Log(OM::LogWarning, "interruptionHandler") << "Helper tool connection interrupted";
    else
        OM::Log(isHelperToolInstalled() ? OM::LogError : OM::LogDebug, "invalidationHandler")
            << "Helper tool connection invalidated";
    connection->setInterruptionHandler({});
    connection->setInvalidationHandler({});
    connection->invalidate();
    if (reconnection)
        post(reconnection, [this, reconnection, retries] { attemptOnce(reconnection, retries); });
}

// ---- connectAndRun -----------------------------------------------------

void VELHelperToolClientPrivate::connectAndRun(Call call, Failure failure)
{
    std::shared_ptr<Connection> connection;
    AttemptPtr started;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized) {
            // Logged and answered below, outside the lock.
        } else if (m_connection && m_connected) {
            connection = m_connection;
        } else {
            auto afterConnect = [this, call, failure](VELHelperToolInitResponse& response) {
                // An attempt that found another one's connection (init's,
                // say) ends empty, but the command can go on that one.
                if (!response.isSuccess() && hasLiveConnection()) {
                    connectAndRun(call, failure);
                    return;
                }
                if (!response.isSuccess()) {
                    OM::Log(OM::LogError, "operator()") << "Failed to connect";
                    failure(response);
                    return;
                }
                connectAndRun(call, failure);
            };
            // A command that finds an attempt under way waits for its outcome
            // instead of failing on the connection that attempt has set.
            if (m_joinable) {
                m_joinable->joined.push_back(std::move(afterConnect));
                return;
            }
            // Becomes the joinable attempt under the same lock that found none, so two commands
            // issued at the same time share one attempt.
            started = newAttempt(std::move(afterConnect));
            m_joinable = started;
        }
    }
    if (started) {
        // options() takes m_mutex, so it can only be called after the block above has released it.
        const int retries = options().connectRetries;
        post(started, [this, started, retries] { attemptOnce(started, retries); });
        return;
    }
    if (!connection) {
        OM::Log(OM::LogWarning, "connectAndRun") << "Not initialized, skip helpertool connectAndRun";
        VELHelperToolClientEventArgs args;
        failure(args);
        return;
    }
    // An error during the call reaches the caller as empty arguments; its text goes only to the
    // log.
    OM::Xpc::RemoteProxy proxy(connection, [failure](const OM::Xpc::Error& error) {
        OM::Log(OM::LogError, "connectAndRun_block_invoke") << "XPC failed " << error.message;
        VELHelperToolClientEventArgs args;
        failure(args);
    });
    // Runs on the local copy of the shared pointer, so the connection object outlives the call
    // even if an uninit() drops it meanwhile.
    call(proxy);
}

// ---- event callbacks ---------------------------------------------------

void VELHelperToolClientPrivate::setOpenVpnTerminatedCallback(VELHelperToolClient::TerminationCallback callback)
{
    // The event-callback mutex comes first, as in attemptOnce(); the opposite order could deadlock
    // with it. Holding both means that a listener being swapped in gets either the old callback
    // and then this one, or this one from the start.
    std::lock_guard<std::recursive_mutex> callbacks(HelperToolEventListener::eventCallbackMutex());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminationCallback = callback;
    if (m_eventListener)
        m_eventListener->setTerminationCallback(std::move(callback));
}

void VELHelperToolClientPrivate::setAboutToInstallUpdateCallback(
    VELHelperToolClient::AboutToInstallUpdateCallback callback)
{
    std::lock_guard<std::recursive_mutex> callbacks(HelperToolEventListener::eventCallbackMutex());
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored even when there is no listener yet: attemptOnce() passes it to each one it puts in
    // place.
    m_aboutToInstallCallback = callback;
    if (m_eventListener)
        m_eventListener->setAboutToInstallUpdateCallback(std::move(callback));
}
