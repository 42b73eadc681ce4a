// VELPersonalVpnRequestor: the engine's requests to the IKE agent and the
// statuses the agent pushes back.
//
// Contract:
// - Until a status with a "connectionStatusName" reaches an installed status
//   handler, the status is "pending": save, disconnect and remove are refused
//   without sending anything. Every agent registration or drop makes it
//   pending again.
// - While pending and a peer exists, a repeating status request (every 5 s by
//   default) asks the newest agent to forward its status when a handler is
//   installed; the chain ends with the first delivered status or when no peer
//   is left.
// - Save, disconnect, remove and the telemetry hand-over are synchronous: the
//   call returns after the agent's reply or a transport failure, bounded by
//   the request time limit (10 s by default). A transport failure is a
//   failure (NO), never reported as success.
// - The telemetry endpoint is sent once per agent: setting the same endpoint
//   again sends nothing.
// - Every text goes to the installed logger; nothing is logged without one.
//
// Thread-safety: every member may be called from any thread. The status
// handler runs on the peer connection's queue (or the poll thread never: the
// poll only sends); callers hand work to their own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "personalvpn/VELPersonalVpnClientLoggerProtocol.h"
#include "personalvpn/VELPersonalVpnError.h"
#include "platform/xpc/XpcConnection.h"

class VELPersonalVpnClientPeers;

class VELPersonalVpnRequestor : public std::enable_shared_from_this<VELPersonalVpnRequestor> {
public:
    using StatusMap = OM::Xpc::ValueMap;
    using StatusHandler = std::function<void(const StatusMap&)>;
    using SaveCompletion = std::function<void(const std::optional<StatusMap>&, const VELPvpnError&)>;
    using ErrorHandler = std::function<void(const VELPvpnError&)>;

    static constexpr std::chrono::milliseconds kDefaultPollInterval{5000};
    static constexpr std::chrono::milliseconds kDefaultRequestTimeLimit{10000};

    // The process-wide requestor.
    static std::shared_ptr<VELPersonalVpnRequestor> sharedInstance();
    // A separate requestor (tests, or a second registry).
    static std::shared_ptr<VELPersonalVpnRequestor> create();
    ~VELPersonalVpnRequestor();
    VELPersonalVpnRequestor(const VELPersonalVpnRequestor&) = delete;
    VELPersonalVpnRequestor& operator=(const VELPersonalVpnRequestor&) = delete;

    // Properties.
    bool connectionStatusPending() const { return m_connectionStatusPending; }
    bool telemetryListenerPending() const { return m_telemetryListenerPending; }
    void setLogger(std::weak_ptr<VELPersonalVpnClientLoggerProtocol> logger);
    void setConnectionDescription(std::optional<std::string> description);
    std::optional<std::string> connectionDescription() const;
    StatusMap onDemandRules() const;
    void setConnectionStatusHandler(StatusHandler handler);
    std::string connectionStatusInWords() const;
    OM::Xpc::Endpoint telemetryListener() const;

    // Requests.
    void saveVpnServer(const std::string& server, const std::string& localId, bool onDemand,
                       const SaveCompletion& completion);
    // `reply` receives the agent's status (or none) unless the call is refused
    // before sending.
    bool disconnectFromVpnServer(std::optional<StatusMap>* reply);
    bool removeConfiguration(std::optional<StatusMap>* reply);
    void requestConnectionStatus();
    void askToForwardConnectionStatus(const std::shared_ptr<OM::Xpc::Connection>& peer);
    bool setTelemetryListenerEndpoint(const OM::Xpc::Endpoint& endpoint);
    bool updateTelemetryListenerEndpoint();
    void ikeAgentConnected();
    void ikeAgentDropped();

    // The entry point of VELPersonalVpnClientProtocol.
    void didReceiveVpnStatus(const StatusMap& status, const std::function<void()>& ack);
    // The object exported on every peer connection.
    OM::Xpc::ExportedObject exportedObject();

    static std::string domain();
    static VELPvpnError errorWith(int64_t code);

    // Seams: how often the pending status is re-requested, and how long a
    // synchronous request may wait for the agent.
    void setStatusPollInterval(std::chrono::milliseconds interval);
    void setRequestTimeLimit(std::chrono::milliseconds limit);

private:
    friend class VELPersonalVpnClientPeers;

    // A synchronous proxy: the newest peer with the handler that learns of a
    // transport failure.
    struct SyncProxy {
        std::shared_ptr<OM::Xpc::Connection> peer;
        ErrorHandler onError;
        explicit operator bool() const { return peer != nullptr; }
    };

    VELPersonalVpnRequestor();
    void attachPeers(std::weak_ptr<VELPersonalVpnClientPeers> peers);
    std::shared_ptr<OM::Xpc::Connection> consolePeer() const;
    SyncProxy synchronousRemoteObjectProxyWithErrorHandler(ErrorHandler onError);
    // Sends through the proxy; none after a transport failure (the proxy's
    // handler has run then).
    std::optional<OM::Xpc::ValueList> callSync(const SyncProxy& proxy, const char* selector, OM::Xpc::ValueList args);
    bool sendStatusRequest(const char* what, const char* selector, std::optional<StatusMap>* reply);
    struct PollState {
        std::mutex mutex;
        std::condition_variable wake;
        std::multiset<std::chrono::steady_clock::time_point> due;
        bool stop = false;
    };
    void schedulePoll();
    static void pollLoop(std::shared_ptr<PollState> state, std::weak_ptr<VELPersonalVpnRequestor> weak);

    void logInfo(const std::string& text) const;
    void logInfo(const std::string& text, const VELPvpnError& error) const;
    void logError(const std::string& text, const VELPvpnError& error) const;

    std::atomic<bool> m_connectionStatusPending{true};
    std::atomic<bool> m_telemetryListenerPending{true};

    mutable std::mutex m_mutex;  // guards the members below
    std::weak_ptr<VELPersonalVpnClientLoggerProtocol> m_logger;
    std::optional<std::string> m_connectionDescription;
    StatusMap m_onDemandRules;
    StatusHandler m_connectionStatusHandler;
    std::string m_connectionStatusInWords;
    OM::Xpc::Endpoint m_telemetryListener;
    std::weak_ptr<VELPersonalVpnClientPeers> m_peers;
    std::chrono::milliseconds m_pollInterval{kDefaultPollInterval};
    std::chrono::milliseconds m_requestTimeLimit{kDefaultRequestTimeLimit};

    // The delayed status requests: one thread, woken for the earliest.
    const std::shared_ptr<PollState> m_poll = std::make_shared<PollState>();
    std::thread m_pollThread;
};
