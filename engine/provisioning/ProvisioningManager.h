// ProvisioningManager: the engine's client of the provider backend.
//
// - Sets up TLS for every backend request: API address, backend CA bundle,
//   client identity from the product keychain, User-Agent.
// - Sends every request through its ProvisioningRequestQueue; a request meant
//   for the in-tunnel gateway goes to the API address instead while the VPN
//   is not connected.
// - Runs on the scheduler thread; results come back as scheduler tasks.
// - Backend replies are parsed without letting a JSON error escape: a reply
//   that is not JSON, not an object, or whose members have the wrong types
//   becomes a failure (108) for the caller.
// The request-specific steps of set-up (credentials, stored configuration,
// IPsec identity, language and User-Agent follow-ups) are hooks that the
// request handlers install.
#pragma once

#include "engine/provisioning/IProvisioningManagerConfigRequestSender.h"
#include "engine/provisioning/IProvisioningRequestSendHandler.h"
#include "engine/provisioning/ProvisioningApi.h"
#include "engine/provisioning/ProvisioningRequestQueue.h"
#include "engine/provisioning/PvpnError.h"
#include "engine/provisioning/VELClientInitializationParams.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrix {
namespace VEL {
class HttpSession;
class HttpSessionConfiguration;
} // namespace VEL
} // namespace Ombrix
namespace VEL {
class TaskScheduler;
}
class IProvisioningManagerObserver;
class IProvisioningSettings;
class IVELServiceStateProvider;
class ProvisioningRequest;
class IProtectionLogSettings;
class ProtectionLog;
class VELBackendTime;
class VELProtectionLogRequests;
class VELProvisioningManagerPrivate;
class VELSitesFromConfig;
struct ProtLogClientInfo;

class ProvisioningManager : public IProvisioningRequestSendHandler, public IProvisioningManagerConfigRequestSender {
public:
    using SuccessCallback = std::function<void(const std::vector<uint8_t>& body)>;
    using JsonCallback = std::function<void(const nlohmann::json& reply)>;
    using FailureCallback = std::function<void(PvpnError error, int httpStatus)>;

    enum CredentialsState : int32_t { NoCredentials = 0, CredentialsRequested = 1, CredentialsAvailable = 2 };

    // The steps of set-up that belong to the individual requests.
    struct SetupHooks {
        std::function<void()> loadStoredConfiguration;
        std::function<bool()> createCredentialsRequest;
        std::function<void()> updateIpSecCertificateInfo;
        std::function<void()> requestIpSecCertificateIfNeeded;
        std::function<void()> languageChanged;
        std::function<bool()> userAgentChanged;
        std::function<bool(bool force)> downloadConfig;
        std::function<bool(const std::string& config, const std::string& revision)> uploadConfig;
    };

    ProvisioningManager(IVELServiceStateProvider* stateProvider, IProvisioningManagerObserver* observer,
                        std::shared_ptr<VEL::TaskScheduler> scheduler,
                        std::shared_ptr<IProvisioningSettings> settings = nullptr,
                        std::shared_ptr<VELBackendTime> backendTime = nullptr);
    ~ProvisioningManager() override;
    ProvisioningManager(const ProvisioningManager&) = delete;
    ProvisioningManager& operator=(const ProvisioningManager&) = delete;

    void setSetupHooks(SetupHooks hooks);
    // The installed hooks, so a request handler can add its own to them.
    const SetupHooks& setupHooks() const;
    std::shared_ptr<IProvisioningSettings> settings() const { return m_settings; }
    IVELServiceStateProvider* stateProvider() const;

    bool beginSetup();
    int finalizeSetup(const VELClientInitializationParams& params);
    int updateSetup(const VELClientInitializationParams& params);
    void setCredentialsState(int32_t state);
    int32_t credentialsState() const { return m_credentialsState; }
    bool setupFinalized() const { return m_setupFinalized; }

    bool doHttpsAndApiAddressInit();
    bool setupClientCertificate();
    bool updateLanguage(const std::string& language);
    bool updateBackendUrlAndCaCerts(const std::string& url, const std::string& caPem, bool& changed);
    bool setUserAgent(const VELClientInitializationParams& params);
    std::string userAgent();

    // IProvisioningRequestSendHandler
    void sendRequest(std::shared_ptr<ProvisioningRequest> request) override;
    void replyFinished(const std::string& url, bool succeeded);
    bool enqueueRequest(std::shared_ptr<ProvisioningRequest> request, SuccessCallback onSuccess,
                        FailureCallback onFailure, bool force);
    // As enqueueRequest, for replies that must be a JSON object. A reply
    // that is not, or a handler that meets a member of the wrong type, ends
    // in onFailure with 108 and the status 200.
    bool enqueueJsonRequest(std::shared_ptr<ProvisioningRequest> request, JsonCallback onObject,
                            FailureCallback onFailure, bool force);

    // IProvisioningManagerConfigRequestSender
    bool downloadConfig(bool force) override;
    bool uploadConfig(const std::string& config, const std::string& revision) override;

    // Installs the sites and groups of a loaded configuration in the site
    // and group lists and keeps the default and nearest site settings
    // consistent with them; true when the site list is non-empty afterwards.
    bool updateSitesFromConfig(const nlohmann::json& config, bool updateNearestSite);
    // The site and group lists, replaced only by updateSitesFromConfig.
    VELSitesFromConfig& sites();
    const VELSitesFromConfig& sites() const;
    // Asks the in-tunnel gateway whether traffic flows; the answer comes as
    // the observer's onConnectionHealthCheckRequestCompleted. True when a
    // check was started.
    bool sendConnectionHealthCheckRequest();

    // A new request on this manager's session and scheduler, with its
    // User-Agent and Accept-Language.
    std::shared_ptr<ProvisioningRequest> createRequest(const std::string& url, const std::string& body,
                                                       const std::string& hashSalt = std::string(),
                                                       const std::string& hashKey = std::string());
    // The full URL of an API path, on the base the API table names.
    std::string apiUrl(ProvisioningApi api, const std::string& suffix = std::string()) const;

    // Empty bytes give an empty object; text that is not JSON gives an empty
    // object and a log record; otherwise the parsed value, whatever its type.
    static std::shared_ptr<nlohmann::json> getConfigAsJson(const std::vector<uint8_t>& bytes);

    const std::string& currentApiAddress() const { return m_currentApiAddress; }
    std::string gatewayBackendUrl() const;
    // The engine's one backend clock (a new one over this manager's settings
    // unless given at construction); the client status feeds it.
    const std::shared_ptr<VELBackendTime>& backendTime() const;
    // Backend now for time stamps; before any backend time, the system
    // clock taken at first use.
    int64_t backendNow();
    std::shared_ptr<Ombrix::VEL::HttpSession> httpSession() const;
    std::shared_ptr<Ombrix::VEL::HttpSessionConfiguration> sessionConfiguration() const;
    ProvisioningRequestQueue& queue() { return m_queue; }
    IProvisioningManagerObserver* observer() const;
    std::shared_ptr<VEL::TaskScheduler> scheduler() const;

    // The protection log: its store and the requests that fill it, made at
    // first use over the settings facade (or the settings given here).
    VELProtectionLogRequests& protectionLogRequests();
    void setProtectionLogSettings(std::shared_ptr<IProtectionLogSettings> settings);
    ProtectionLog& protectionLog();
    void createProtectionLogConfigRequest(ProtLogClientInfo info, bool enable, bool isRestart, bool isDeleting);
    void stopCurrentProtectionLog();
    void createProtectionLogRequest(ProtLogClientInfo info, bool forceUpdate);
    void clearProtectionLogData(ProtLogClientInfo info);
    void clearExpiredProtectionLogData();
    void handleVpnStateChange();
    void getProtectionLogStatus(ProtLogClientInfo info, bool forced);

private:
    bool initHttpsSession();

    ProvisioningRequestQueue m_queue;
    std::shared_ptr<IProvisioningSettings> m_settings;
    std::unique_ptr<VELProvisioningManagerPrivate> d;
    bool m_setupFinalized = false;
    int32_t m_credentialsState = NoCredentials;
    std::string m_currentApiAddress;
    std::unique_ptr<VELProtectionLogRequests> m_protectionLogRequests;
};
