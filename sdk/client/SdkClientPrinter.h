// SdkClientPrinter: the command-line client's callbacks. Each callback the
// SDK makes is printed at once as one JSON line on standard output
// ({"callback": <name>, ...its values}) and kept, so that a command can wait
// for what it started to show.
#pragma once

#include "sdk/OmVpn.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class SdkClientPrinter : public OmVpnSDK::IVpnStatusCallback,
                         public OmVpnSDK::IVpnErrorCallback,
                         public OmVpnSDK::IVpnBackendMessageCallback,
                         public OmVpnSDK::ITelemetryCallback,
                         public OmVpnSDK::ICaptivePortalDetectionCallback,
                         public OmVpnSDK::NetworkRequestCallback {
public:
    // Prints one line; any thread.
    void print(const std::string& jsonLine);
    // Waits (at most `limit`) until `done` holds; it is checked after every
    // callback and every 100 ms, never under the printer's lock.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // How many callbacks of this name have arrived.
    size_t count(const std::string& callback) const;

    void onProtectionFeatureStatisticsChange(const OmVpnSDK::ProtectionFeatureStatistics* statistics) override;
    void onProtocolStatusChange(const OmVpnSDK::ProtocolStatus* status) override;
    void onProtocolConfigurationSaveSucceeded(int protocol) override;
    void onProtocolConfigurationSaveFailed(int protocol, bool deniedByUser) override;
    void onVpnByteCountChange(uint64_t bytes) override;
    void onVpnConnectionStatusChange(int status) override;
    void onVpnEnabledStatusChange(bool enabled) override;
    void onTrackingProtectionChange(bool enabled) override;
    void onBrowsingProtectionChange(bool enabled) override;
    void onCurrentSiteChange(const OmVpnSDK::Site* site) override;
    void onSiteConfigChange() override;
    void onSupportedVpnProtocolsChange() override;
    void onVpnProtocolChange(int protocol) override;
    void onKillswitchEnabledChange(bool enabled) override;
    void onTrackingProtectionHttpsModeChange(int mode) override;
    void onBrowsingProtectionHttpsModeChange(int mode) override;
    void onSiteFlagChange(const char* flagId, const char* filePath) override;
    void onSiteFlagDownloadFailed(const char* flagId, const char* filePath) override;
    void onVpnBypassApplicationsChange() override;
    void onTemporarilyLoweredProtectionEnabledChange(bool enabled) override;
    void onAutomaticSiteSelectionChange(bool enabled) override;
    void onConnectAtStartupChange(bool enabled) override;

    void onInitializationFailed(OmVpnSDK::IRetryProvider* retry) override;
    void onError(int error, int detail) override;
    void onDeviceRestartRequired() override;

    void onBackendErrorMessageReceived(OmVpnSDK::ClientMessage* message) override;
    void onBackendInfoMessageReceived(OmVpnSDK::ClientMessage* message) override;

    void onTelemetryEvent(const OmVpnSDK::TelemetryEventData* event) override;
    void onCaptivePortalDetected() override;

    void onRequestSucceeded(OmVpnSDK::NetworkRequestCallback* request) override;
    void onRequestFailed(OmVpnSDK::NetworkRequestCallback* request, int error, int httpCode) override;

private:
    // Prints the callback's line and counts it.
    void callback(const std::string& name, const std::string& valuesJson);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, size_t> m_counts;
    uint64_t m_callbacks = 0;
};
