/*
 * Vets each connection the helper opens to the client and turns its messages into callback runs or
 * log lines. shouldAcceptNewConnection attaches the handlers built by exportedObject; the
 * termination and update handlers hop through onMainQueue and look up their callback only there,
 * while an error message is just logged. m_mutex guards the stored callbacks, the accepted
 * connections and the closed flag, and is released before outside code runs. The object must be
 * owned by a shared_ptr, since it hands out weak and shared references to itself.
 */
#include "sdk/helpertool/HelperToolEventListener.h"

#include "common/Log.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "platform/xpc/XpcConnection.h"
#include "sdk/helpertool/VELHelperToolMainQueue.h"
#include "sdk/helpertool/VELHelperToolPeerSignature.h"

namespace S = VELHelperToolSelectors;

namespace {
// Constructed at load time, so it exists before any thread can use it.
std::recursive_mutex gEventCallbackMutex;
} // namespace

// Lock this before m_mutex, as the event work does, because the callback getters take m_mutex
// inside it. The setters in this class lock m_mutex alone.
std::recursive_mutex& HelperToolEventListener::eventCallbackMutex()
{
    return gEventCallbackMutex;
}

HelperToolEventListener::HelperToolEventListener(std::string requirement,
                                                 std::shared_ptr<VELHelperToolMainQueue> mainQueue)
    : m_requirement(std::move(requirement)), m_mainQueue(std::move(mainQueue))
{
}

bool HelperToolEventListener::shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection)
{
    const char* function = "-[HelperToolEventListener listener:shouldAcceptNewConnection:]";
    if (connection->peer().uid() != 0) {
        OM::Log(OM::LogError, function) << "Expecting root user";
        return false;
    }
    if (!checkHelperPeerSignature(connection->peer(), m_requirement)) {
        OM::Log(OM::LogError, function) << "helper tool signature is invalid";
        return false;
    }
    {
        // The closed test and the insertion share one lock, so a connection is either in the list
        // that close() takes or refused. Split, one could slip in after the swap and never be
        // invalidated.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return false;
        m_accepted.push_back(connection);
    }
    connection->setExportedObject(exportedObject());
    return true;
}

void HelperToolEventListener::close()
{
    std::vector<std::shared_ptr<OM::Xpc::Connection>> accepted;
    {
        // Only the swap happens under the lock. Without a main queue a handler takes m_mutex on
        // its own thread, so waiting for it with the lock held would deadlock. A second close()
        // finds an empty list.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        accepted.swap(m_accepted);
    }
    // Released here, after their handlers have run, so that no connection
    // ends on its own thread.
    for (const auto& connection : accepted)
        connection->invalidate();
}

OM::Xpc::ExportedObject HelperToolEventListener::exportedObject()
{
    // The handlers hold the listener object only weakly: it lives as long as
    // the client's connection attempt that made it.
    std::weak_ptr<HelperToolEventListener> weak = weak_from_this();
    OM::Xpc::ExportedObject object(VELHelperToolEventProtocol());
    object.on(S::kOpenVpnTerminated, [weak](OM::Xpc::Invocation& invocation) {
        // The locked pointer keeps the listener alive for the whole handler; if it is already
        // gone, the event is dropped.
        if (auto self = weak.lock())
            self->openVpnTerminated(static_cast<int32_t>(invocation.args[0].asInt()),
                                    static_cast<int32_t>(invocation.args[1].asInt()));
    });
    object.on(S::kAboutToInstallUpdate, [weak](OM::Xpc::Invocation&) {
        if (auto self = weak.lock())
            self->aboutToInstallUpdate();
    });
    object.on(S::kErrorMessage, [weak](OM::Xpc::Invocation& invocation) {
        if (auto self = weak.lock())
            self->errorMessage(invocation.args[0].asString());
    });
    return object;
}

void HelperToolEventListener::onMainQueue(std::function<void()> work)
{
    if (m_mainQueue)
        m_mainQueue->post(std::move(work));
    else
        work();
}

void HelperToolEventListener::openVpnTerminated(int32_t pid, int32_t exitCode)
{
    OM::Log(OM::LogDebug, "-[HelperToolEventListener openVpnWithPid:terminatedWithExitCode:]")
        << "openvpn:" << pid << " exitCode:" << exitCode;
    // Strong, unlike the handler's weak reference: the posted work may run after the handler has
    // returned and must still find the listener.
    auto self = shared_from_this();
    onMainQueue([self, pid, exitCode] {
        std::lock_guard<std::recursive_mutex> lock(eventCallbackMutex());
        // Looked up when the work runs, so a callback replaced after posting still gets the event.
        // Calling a copy leaves m_mutex free, which lets the callback set a new one without
        // deadlock.
        const TerminationCallback callback = self->terminationCallback();
        if (callback)
            callback(pid, exitCode);
    });
}

void HelperToolEventListener::aboutToInstallUpdate()
{
    OM::Log(OM::LogInfo, "-[HelperToolEventListener aboutToInstallUpdate]") << "about to install update";
    auto self = shared_from_this();
    onMainQueue([self] {
        std::lock_guard<std::recursive_mutex> lock(eventCallbackMutex());
        const AboutToInstallUpdateCallback callback = self->aboutToInstallUpdateCallback();
        if (callback)
            callback();
    });
}

void HelperToolEventListener::errorMessage(const std::string& text)
{
    OM::Log(OM::LogError, "HelperTool") << text;
}

HelperToolEventListener::TerminationCallback HelperToolEventListener::terminationCallback() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_terminationCallback;
}

void HelperToolEventListener::setTerminationCallback(TerminationCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminationCallback = std::move(callback);
}

HelperToolEventListener::AboutToInstallUpdateCallback HelperToolEventListener::aboutToInstallUpdateCallback() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aboutToInstallUpdateCallback;
}

void HelperToolEventListener::setAboutToInstallUpdateCallback(AboutToInstallUpdateCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aboutToInstallUpdateCallback = std::move(callback);
}
