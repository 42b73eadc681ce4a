// The callback interfaces the client implements and registers with
// OmVpnSDK::OmVpn, and the plain records and enumerations they carry.
//
// The SDK keeps only the addresses of registered objects and never deletes
// them: an object stays alive until it is unregistered. Callbacks run with
// the SDK's API lock held, on the channel's threads or inside the API call
// that caused them, so they may call the SDK again but must not block on
// work that needs the lock from another thread.
#pragma once

#include "OmVpnSdkExport.h"

#include <cstdint>

namespace OmVpnSDK {

class Site;
class ProtectionFeatureStatistics;
class ClientMessage;
class TelemetryEventData;
class OmVpnIpcData;

enum VpnProtocol : int { VpnProtocolNone = 0, VpnProtocolOpenVpnUdp = 1, VpnProtocolIkev2 = 3, VpnProtocolOpenVpnTcp = 4 };
enum HttpsBlockingMode : int { HttpsBlockingMode0 = 0, HttpsBlockingMode1 = 1, HttpsBlockingMode2 = 2 };
enum VpnConnectionStatus : int {
    VpnConnectionUnknown = 0,
    VpnConnectionOff = 1,
    VpnConnectionError = 2,
    VpnConnectionConnecting = 3,
    VpnConnectionConnected = 4,
};

struct OMVPN_SDK_EXPORT ProtocolStatus {
    int protocol = 0;
    bool requiresUserInteractionToSaveConfig = false;
};

// Lets the client retry a failed initialisation without calling initialize.
class OMVPN_SDK_EXPORT IRetryProvider {
public:
    virtual ~IRetryProvider();
    virtual bool retryInitialization() = 0;
};

class OMVPN_SDK_EXPORT IVpnStatusCallback {
public:
    virtual ~IVpnStatusCallback();
    virtual void onProtectionFeatureStatisticsChange(const ProtectionFeatureStatistics* statistics) = 0;
    virtual void onProtocolStatusChange(const ProtocolStatus* status) = 0;
    virtual void onProtocolConfigurationSaveSucceeded(int protocol) = 0;
    virtual void onProtocolConfigurationSaveFailed(int protocol, bool deniedByUser) = 0;
    virtual void onVpnByteCountChange(uint64_t bytes) = 0;
    virtual void onVpnConnectionStatusChange(int status) = 0;
    virtual void onVpnEnabledStatusChange(bool enabled) = 0;
    virtual void onTrackingProtectionChange(bool enabled) = 0;
    virtual void onBrowsingProtectionChange(bool enabled) = 0;
    virtual void onCurrentSiteChange(const Site* site) = 0;
    virtual void onSiteConfigChange() = 0;
    virtual void onSupportedVpnProtocolsChange() = 0;
    virtual void onVpnProtocolChange(int protocol) = 0;
    virtual void onKillswitchEnabledChange(bool enabled) = 0;
    virtual void onTrackingProtectionHttpsModeChange(int mode) = 0;
    virtual void onBrowsingProtectionHttpsModeChange(int mode) = 0;
    virtual void onSiteFlagChange(const char* flagId, const char* filePath) = 0;
    virtual void onSiteFlagDownloadFailed(const char* flagId, const char* filePath) = 0;
    virtual void onVpnBypassApplicationsChange() = 0;
    virtual void onTemporarilyLoweredProtectionEnabledChange(bool enabled) = 0;
    virtual void onAutomaticSiteSelectionChange(bool enabled) = 0;
    virtual void onConnectAtStartupChange(bool enabled) = 0;
};

class OMVPN_SDK_EXPORT IVpnErrorCallback {
public:
    virtual ~IVpnErrorCallback();
    virtual void onInitializationFailed(IRetryProvider* retry) = 0;
    // The detail is always 0.
    virtual void onError(int error, int detail) = 0;
    virtual void onDeviceRestartRequired() = 0;
};

class OMVPN_SDK_EXPORT IVpnBackendMessageCallback {
public:
    virtual ~IVpnBackendMessageCallback();
    virtual void onBackendErrorMessageReceived(ClientMessage* message) = 0;
    virtual void onBackendInfoMessageReceived(ClientMessage* message) = 0;
};

// The outcome of requestStatusFromServer; `request` is this object itself.
class OMVPN_SDK_EXPORT NetworkRequestCallback {
public:
    virtual ~NetworkRequestCallback();
    virtual void onRequestSucceeded(NetworkRequestCallback* request) = 0;
    virtual void onRequestFailed(NetworkRequestCallback* request, int error, int httpCode) = 0;
};

// No virtual destructor: the SDK never deletes through it.
class OMVPN_SDK_EXPORT ITelemetryCallback {
public:
    virtual void onTelemetryEvent(const TelemetryEventData* event) = 0;

protected:
    ~ITelemetryCallback() = default;
};

class OMVPN_SDK_EXPORT ICaptivePortalDetectionCallback {
public:
    virtual ~ICaptivePortalDetectionCallback();
    virtual void onCaptivePortalDetected() = 0;
};

// What the SDK's own dispatch does not handle; the buffer stays the SDK's.
class OMVPN_SDK_EXPORT IOmVpnPrivateCallbacks {
public:
    virtual void onPrivateSdkMessage(const OmVpnIpcData* message) = 0;

protected:
    ~IOmVpnPrivateCallbacks() = default;
};

} // namespace OmVpnSDK
