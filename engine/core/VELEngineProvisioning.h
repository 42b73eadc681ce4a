// VELEngineProvisioning: the agent's provisioning, composed of the real
// pieces: the provisioning manager with its configuration services (client
// configuration and site lists, backend configuration handler, client
// status, health check), the credential handlers (client certificate, its
// renewal on the backend clock, the IPsec identity), the protection-log
// requests and the cached downloader for site flags.
//
// The manager needs the agent (state queries and results), and the agent
// needs this object at construction; so the pieces are built by `attach`,
// once the agent exists and before it starts. Until then every query gives
// the answer of a client with nothing provisioned.
//
// Wiring that only the composition can do:
// - the client status hands the backend's time to the credentials' clock,
//   which decides certificate renewal;
// - each loaded configuration's protection-log flag goes to the protection
//   log's store;
// - the backend configuration handler sends the engine's device id;
// - a credentials reply with a text for the user goes out as a backend
//   message, as a configuration reply does.
// Built, used and destroyed on the scheduler thread.
#pragma once

#include "engine/core/IVELAgentProvisioning.h"
#include "engine/provisioning/IVELCachedDownloaderObserver.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace VEL {
class TaskScheduler;
}
class IVELHelperToolClient;
class IProvisioningSettings;
class ProvisioningManager;
class PvpnAgent;
class VELCachedDownloader;
class VELProvisioningConfigServices;
class VELProvisioningCredentials;

class VELEngineProvisioning : public IVELAgentProvisioning, public IVELCachedDownloaderObserver {
public:
    struct Options {
        // The privileged helper's credential commands.
        std::shared_ptr<IVELHelperToolClient> helper;
        // Where downloaded site flags are kept.
        std::string flagCacheFolder;
        // The engine's settings facade when null.
        std::shared_ptr<IProvisioningSettings> settings;
        // The engine's device id (the boot volume's) when empty.
        std::function<std::string()> deviceId;
    };

    VELEngineProvisioning(std::shared_ptr<VEL::TaskScheduler> scheduler, Options options);
    ~VELEngineProvisioning() override;
    VELEngineProvisioning(const VELEngineProvisioning&) = delete;
    VELEngineProvisioning& operator=(const VELEngineProvisioning&) = delete;

    // Builds the pieces with `agent` as the manager's state provider and
    // observer. Once; the agent must outlive this object's use.
    void attach(PvpnAgent& agent);
    bool attached() const { return m_manager != nullptr; }

    // IVELAgentProvisioning
    bool beginSetup() override;
    void vpnStateChanged() override;
    int credentialsState() const override;
    bool isSetupFinished() const override;
    bool createStatusRequest(const std::string& requestId, bool force) override;
    void sendConnectionHealthCheckRequest() override;
    std::string ipsecLocalIdentifier() const override;
    bool isIpSecDisabledByBackend() const override;
    bool isOpenVpnTcpOnlyDisabledByBackend() const override;
    VELSiteConfigPriv getSiteConfigById(const std::string& siteId) const override;
    std::string protectionLogEnabledSetting() const override;
    void stopCurrentProtectionLog() override;
    bool isReady() const override;
    int updateSetup(const VELClientInitializationParams& params) override;
    int finalizeSetup(const VELClientInitializationParams& params) override;
    bool hasSiteList() const override;
    void doCertRenewal() override;
    bool createCredentialsRequest() override;
    void updateServerConfig(const std::string& text, int flags) override;
    void downloadConfigIfNeeded(bool force) override;
    std::vector<VELSiteConfigPriv> siteList() const override;
    std::vector<VELSiteGroupPriv> siteGroups() const override;
    std::string ipsecCertificateCommonName() const override;
    std::string userAgent() override;
    void getProtectionLogStatus(const ProtLogClientInfo& client, bool forced) override;
    void createProtectionLogConfigRequest(const ProtLogClientInfo& client, bool enabled, bool flag2,
                                          bool flag3) override;
    void clearProtectionLogData(const ProtLogClientInfo& client) override;
    void createProtectionLogRequest(const ProtLogClientInfo& client, bool force) override;
    void clearExpiredProtectionLogData() override;
    void userInitiatedSettingsToggle() override;
    void languageChanged() override;
    void updateServerConfigIfNeeded() override;
    bool downloadSiteFlag(const std::string& flagId, const std::string& url, const std::string& userAgent,
                          const std::string& targetPath, bool force) override;

    // IVELCachedDownloaderObserver
    void onDownloadSucceeded(const std::string& id, const std::string& url, const std::string& path,
                             const std::vector<uint8_t>& data) override;
    void onDownloadFailed(const std::string& id, const std::string& url, const std::string& path,
                          DownloadFailureReason reason, bool retryScheduled) override;

private:
    const std::shared_ptr<VEL::TaskScheduler> m_scheduler;
    Options m_options;
    PvpnAgent* m_agent = nullptr;
    // Destroyed in reverse order: the downloader and the configuration
    // services before the manager, the credentials after it (replies the
    // manager still holds may reach them until it is gone).
    std::unique_ptr<VELProvisioningCredentials> m_credentials;
    std::unique_ptr<ProvisioningManager> m_manager;
    std::unique_ptr<VELProvisioningConfigServices> m_config;
    std::unique_ptr<VELCachedDownloader> m_downloader;
};
