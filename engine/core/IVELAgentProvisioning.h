// IVELAgentProvisioning: the provisioning manager's operations that the
// agent's state machine, connect logic and lifecycle use.
#pragma once

#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/VELClientInitializationParams.h"
#include "ipc/VELSiteList.h"

#include <cstdint>
#include <string>
#include <vector>

class IVELAgentProvisioning {
public:
    // Credentials state meaning the VPN credentials are available.
    static constexpr int kCredentialsReady = 2;

    virtual ~IVELAgentProvisioning() = default;

    virtual bool beginSetup() = 0;
    // Called on every state change, after the new state is stored.
    virtual void vpnStateChanged() = 0;
    virtual int credentialsState() const = 0;
    virtual bool isSetupFinished() const = 0;
    // True when the client-status request was queued.
    virtual bool createStatusRequest(const std::string& requestId, bool force) = 0;
    virtual void sendConnectionHealthCheckRequest() = 0;
    virtual std::string ipsecLocalIdentifier() const = 0;
    virtual bool isIpSecDisabledByBackend() const = 0;
    virtual bool isOpenVpnTcpOnlyDisabledByBackend() const = 0;
    // A copy of the site with that id from the last applied site list; an
    // empty record when there is none.
    virtual VELSiteConfigPriv getSiteConfigById(const std::string& siteId) const = 0;

    // Network changes and user switches: the protection-log setting
    // "enabled" of the provisioning configuration ("on" while the log runs)
    // and stopping the running protection log.
    virtual std::string protectionLogEnabledSetting() const = 0;
    virtual void stopCurrentProtectionLog() = 0;

    // Provisioning results, post-start set-up and certificate renewal.
    // True once the manager's set-up is complete.
    virtual bool isReady() const = 0;
    // Both answer 0 on success, otherwise a PvpnError code.
    virtual int updateSetup(const VELClientInitializationParams& params) = 0;
    virtual int finalizeSetup(const VELClientInitializationParams& params) = 0;
    // True when the last applied configuration holds at least one site.
    virtual bool hasSiteList() const = 0;
    // Checks the client certificate and renews it when needed.
    virtual void doCertRenewal() = 0;
    // Asks the backend for a client certificate unless one is available or
    // already asked for; true when a request is made or was made.
    virtual bool createCredentialsRequest() = 0;
    // Uploads the client configuration (the backend configuration handler).
    virtual void updateServerConfig(const std::string& text, int flags) = 0;
    // Downloads the backend configuration when it is due.
    virtual void downloadConfigIfNeeded(bool force) = 0;

    // Client requests, protection log, sites and flags.
    // The last applied site list and site groups (empty until one arrives).
    virtual std::vector<VELSiteConfigPriv> siteList() const = 0;
    virtual std::vector<VELSiteGroupPriv> siteGroups() const = 0;
    virtual std::string ipsecCertificateCommonName() const = 0;
    virtual std::string userAgent() = 0;
    // Protection-log requests; the answers come back through the agent's
    // protectionLogConfigResponse and protectionLogDataResponse.
    virtual void getProtectionLogStatus(const ProtLogClientInfo& client, bool forced) = 0;
    virtual void createProtectionLogConfigRequest(const ProtLogClientInfo& client, bool enabled, bool flag2,
                                                  bool flag3) = 0;
    virtual void clearProtectionLogData(const ProtLogClientInfo& client) = 0;
    virtual void createProtectionLogRequest(const ProtLogClientInfo& client, bool force) = 0;
    virtual void clearExpiredProtectionLogData() = 0;
    // The backend configuration handler: a user changed a protection setting
    // (quick successive changes merge into one upload), the language changed,
    // or the client configuration may be due for upload.
    virtual void userInitiatedSettingsToggle() = 0;
    virtual void languageChanged() = 0;
    virtual void updateServerConfigIfNeeded() = 0;
    // The cached downloader: true when it accepted the download of `url` into
    // `targetPath`; the outcome later reaches PvpnAgent::siteFlagDownloadFinished.
    virtual bool downloadSiteFlag(const std::string& flagId, const std::string& url, const std::string& userAgent,
                                  const std::string& targetPath, bool force) = 0;
};
