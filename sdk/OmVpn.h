// OmVpnSDK::OmVpn: the SDK's API. A thin facade: every method takes the
// process-wide API lock and forwards to the one implementation object,
// which mirrors the engine's state, sends the client's requests and calls
// the registered callbacks on engine events.
//
// Lists and sites a method returns are new objects the caller releases with
// the matching free function. Every request waits at most the channel's
// bounded time for the engine's answer.
#pragma once

#include "OmVpnBypassApps.h"
#include "OmVpnCallbacks.h"
#include "OmVpnEventValues.h"
#include "OmVpnNetworks.h"
#include "OmVpnSdkExport.h"
#include "OmVpnSiteGroups.h"
#include "OmVpnSites.h"

#include <cstdint>

namespace OmVpnSDK {

class OMVPN_SDK_EXPORT OmVpn {
public:
    static OmVpn* instance();

    // Each text may be null (then the stored one, or the bundle's, is used).
    bool initialize(const char* userAgent, const char* language, const char* backendUrl, const char* backendCaPem);
    int initializationErrorReason() const;
    void uninitialize();

    bool setVpnEnabled(bool enabled);
    bool isVpnEnabled() const;
    void setAppForegroundState(bool foreground);
    bool setCurrentLanguage(const char* language);
    int getVpnConnectionStatus() const;
    bool setTrackingProtectionEnabled(bool enabled);
    bool setBrowsingProtectionEnabled(bool enabled);
    bool isTrackingProtectionEnabled() const;
    bool isBrowsingProtectionEnabled() const;
    uint64_t getVpnByteCount() const;
    // The SDK's own object; the caller must not free it.
    const ProtectionFeatureStatistics* getProtectionFeatureStatistics() const;
    bool setAutomaticSiteSelectionEnabled(bool enabled);
    bool isAutomaticSiteSelectionEnabled() const;
    bool setCurrentSite(const char* siteId);
    Site* getCurrentSite();
    Site* getDefaultSite();
    SiteList* getAllSites();
    SiteGroupList* getSiteGroups();
    static void freeSite(Site* site);
    static void freeSiteList(SiteList* list);
    static void freeSiteGroupList(SiteGroupList* list);
    static void freeVpnBypassAppsList(VpnBypassAppsList* list);
    static void freeNetworkInfoList(NetworkInfoList* list);
    int getNumberOfSupportedVpnProtocols() const;
    // `count` gives the room of `out` and comes back as the number of ids;
    // a list that does not fit is not copied (false, count = room needed).
    bool getSupportedVpnProtocols(VpnProtocol* out, int& count);
    bool setVpnProtocol(VpnProtocol protocol);
    VpnProtocol getVpnProtocol() const;
    bool setKillswitchEnabled(bool enabled);
    bool isKillswitchEnabled() const;
    NetworkInfoList* getNetworkInfoList();
    bool setTrustedNetwork(const char* networkId, bool trusted);
    VpnBypassAppsList* getVpnBypassApps();
    bool getProtocolStatus(VpnProtocol protocol, ProtocolStatus& out) const;
    bool saveProtocolConfiguration(VpnProtocol protocol);

    void registerStatusCallback(IVpnStatusCallback& callback);
    void unregisterStatusCallback(IVpnStatusCallback& callback);
    void registerErrorCallback(IVpnErrorCallback& callback);
    void unregisterErrorCallback(IVpnErrorCallback& callback);
    void registerBackendMessageCallback(IVpnBackendMessageCallback& callback);
    void unregisterBackendMessageCallback(IVpnBackendMessageCallback& callback);
    bool registerTelemetryCallback(ITelemetryCallback& callback);
    void unregisterTelemetryCallback(ITelemetryCallback& callback);
    void registerCaptivePortalDetectionCallback(ICaptivePortalDetectionCallback& callback);
    void unregisterCaptivePortalDetectionCallback(ICaptivePortalDetectionCallback& callback);

    bool setTrackingProtectionHttpsMode(HttpsBlockingMode mode);
    bool setBrowsingProtectionHttpsMode(HttpsBlockingMode mode);
    HttpsBlockingMode getTrackingProtectionHttpsMode() const;
    HttpsBlockingMode getBrowsingProtectionHttpsMode() const;
    bool requestStatusFromServer(NetworkRequestCallback* callback);
    bool getSiteFlag(const char* flagId, const char* filePath);
    bool isConflictingVpnAppInstalled();
    bool isConflictingVpnAppActive();
    bool setServerConfiguration(const char* backendUrl, const char* backendCaPem);
    bool setTemporarilyLoweredProtection(bool enabled);
    bool isTemporarilyLoweredProtectionEnabled() const;
    bool setConnectAtStartup(bool enabled);
    bool isConnectAtStartupEnabled() const;
    bool isDeviceRestartRequired() const;

    virtual ~OmVpn();
    OmVpn(const OmVpn&) = delete;
    OmVpn& operator=(const OmVpn&) = delete;

private:
    OmVpn();
};

} // namespace OmVpnSDK
