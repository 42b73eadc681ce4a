// HelperToolEventListener: receives the privileged helper's events on the
// client's anonymous listener.
//
// The helper connects back to the endpoint the client registered with
// addListenerEndPoint: and sends openVpnWithPid:terminatedWithExitCode:,
// aboutToInstallUpdate and errorMessage:. Only a root peer whose signature
// meets the plugin's requirement is accepted, so no other process can fake
// the end of openvpn or an update. The two callbacks run on the program's
// main queue, one at a time, under the process-wide recursive event-callback
// mutex: a callback may set either callback again, and a setter on another
// thread waits until a callback in progress returns. close() ends the
// helper's connections to it (the client's uninit, a new connection
// attempt), so none of them keeps threads running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OM::Xpc {
class Connection;
class ExportedObject;
} // namespace OM::Xpc

class VELHelperToolMainQueue;

class HelperToolEventListener : public std::enable_shared_from_this<HelperToolEventListener> {
public:
    using TerminationCallback = std::function<void(int32_t pid, int32_t exitCode)>;
    using AboutToInstallUpdateCallback = std::function<void()>;

    // requirement: what the peer's signature must meet (the plugin's, with
    // its minimum version); mainQueue: where the callbacks run (inline on the
    // event's queue when null).
    HelperToolEventListener(std::string requirement, std::shared_ptr<VELHelperToolMainQueue> mainQueue);

    // The listener's accept hook: true (connection configured) for a root
    // peer that meets the requirement.
    bool shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection);

    void openVpnTerminated(int32_t pid, int32_t exitCode);
    void aboutToInstallUpdate();
    void errorMessage(const std::string& text);
    // Ends the connections it accepted and waits for their handlers; later
    // ones are refused.
    void close();

    TerminationCallback terminationCallback() const;
    void setTerminationCallback(TerminationCallback callback);
    AboutToInstallUpdateCallback aboutToInstallUpdateCallback() const;
    void setAboutToInstallUpdateCallback(AboutToInstallUpdateCallback callback);

    // Guards setting and calling both callbacks, process-wide.
    static std::recursive_mutex& eventCallbackMutex();

private:
    OM::Xpc::ExportedObject exportedObject();
    void onMainQueue(std::function<void()> work);

    const std::string m_requirement;
    const std::shared_ptr<VELHelperToolMainQueue> m_mainQueue;
    mutable std::mutex m_mutex; // the properties are read and written whole
    TerminationCallback m_terminationCallback;
    AboutToInstallUpdateCallback m_aboutToInstallUpdateCallback;
    bool m_closed = false;                                         // under m_mutex
    std::vector<std::shared_ptr<OM::Xpc::Connection>> m_accepted; // under m_mutex
};
