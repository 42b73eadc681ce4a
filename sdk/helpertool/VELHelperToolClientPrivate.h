// VELHelperToolClientPrivate: the state of the helper-tool client and the
// road to the helper (connection attempts, handshake, retries,
// re-installation, reconnection and connectAndRun).
//
// Everything below m_mutex is read and written under it, from the callers'
// threads, the connection's queue and the retry queue alike. No lock is held
// while a callback, a platform call that waits (invalidate, callSync) or a
// connection handler runs. A connection is always invalidated when it is
// dropped, so its handlers stop and its socket closes.
#pragma once

#include "sdk/helpertool/VELHelperToolClient.h"
#include "sdk/helpertool/VELHelperToolRetryQueue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace OM {
class Authorization;
namespace Xpc {
class Connection;
class Listener;
class RemoteProxy;
struct Error;
} // namespace Xpc
} // namespace OM

class HelperToolEventListener;

class VELHelperToolClientPrivate {
public:
    using Failure = std::function<void(VELHelperToolClientEventArgs&)>;
    using Call = std::function<void(const OM::Xpc::RemoteProxy&)>;

    explicit VELHelperToolClientPrivate(VELHelperToolClient::Options options);
    ~VELHelperToolClientPrivate();

    void setOptions(const VELHelperToolClient::Options& options);
    VELHelperToolClient::Options options() const;
    void setMainQueue(std::shared_ptr<VELHelperToolMainQueue> queue);
    std::shared_ptr<VELHelperToolMainQueue> mainQueue() const;

    void init(const std::string& appPath, const std::vector<uint8_t>& migrationCertificate, bool isUserConnection,
              VELHelperToolClient::InitCallback callback);
    void uninit();

    bool isHelperToolInstalled() const;
    bool installHelperTool();

    // A new attempt whose outcome reaches `callback` once.
    void connectToHelperTool(VELHelperToolClient::InitCallback callback, int retries);
    void connectAndRun(Call call, Failure failure);

    std::shared_ptr<OM::Xpc::Connection> connection() const;
    bool isInitialized() const;
    bool isUserConnection() const;
    std::optional<std::string> appPath() const;
    std::vector<uint8_t> authorizationData() const;

    void setOpenVpnTerminatedCallback(VELHelperToolClient::TerminationCallback callback);
    void setAboutToInstallUpdateCallback(VELHelperToolClient::AboutToInstallUpdateCallback callback);

private:
    // One connection attempt with its retries and at most one
    // re-installation; its outcome goes once to the callback and to the
    // commands that joined it.
    struct Attempt {
        VELHelperToolClient::InitCallback callback;
        std::vector<VELHelperToolClient::InitCallback> joined; // under m_mutex
        unsigned long generation = 0;
        bool reinstalled = false; // on the retry queue only
        std::atomic<bool> done{false};
    };
    using AttemptPtr = std::shared_ptr<Attempt>;

    AttemptPtr newAttempt(VELHelperToolClient::InitCallback callback);
    void post(const AttemptPtr& attempt, std::function<void()> run);
    void attemptOnce(const AttemptPtr& attempt, int retries);
    void proxyError(const AttemptPtr& attempt, const std::shared_ptr<OM::Xpc::Connection>& connection, int retries,
                    const std::string& why);
    void reinstall(const AttemptPtr& attempt, const std::shared_ptr<OM::Xpc::Connection>& connection);
    void finish(const AttemptPtr& attempt, VELHelperToolInitResponse response);
    bool current(const AttemptPtr& attempt) const;
    bool hasLiveConnection() const;
    // Forgets the connection when it is still the current one, and
    // invalidates it either way.
    void drop(const std::shared_ptr<OM::Xpc::Connection>& connection);
    void connectionLost(const std::shared_ptr<OM::Xpc::Connection>& connection, bool interrupted);
    std::string peerRequirement() const;
    void shutdown();

    mutable std::mutex m_mutex;
    VELHelperToolClient::Options m_options;
    std::shared_ptr<VELHelperToolMainQueue> m_mainQueue;
    bool m_initialized = false;
    std::optional<std::string> m_appPath;
    bool m_isUserConnection = true;
    std::vector<uint8_t> m_migrationCertificate;
    std::vector<uint8_t> m_authorizationData;
    std::shared_ptr<OM::Authorization> m_authorization;
    std::shared_ptr<OM::Xpc::Connection> m_connection;
    bool m_connected = false; // the handshake of m_connection has passed
    std::shared_ptr<OM::Xpc::Listener> m_eventXpcListener;
    bool m_helperInstalledHere = false;
    std::shared_ptr<HelperToolEventListener> m_eventListener;
    unsigned long m_generation = 0; // advanced by uninit
    std::vector<AttemptPtr> m_open; // attempts not yet finished
    AttemptPtr m_joinable;          // the attempt commands wait for
    // Kept here as well, so a new event listener starts with them.
    VELHelperToolClient::TerminationCallback m_terminationCallback;             // under the event-callback mutex
    VELHelperToolClient::AboutToInstallUpdateCallback m_aboutToInstallCallback; // under the event-callback mutex

    std::unique_ptr<VELHelperToolRetryQueue> m_retryQueue;
};
