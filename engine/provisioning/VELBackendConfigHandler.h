// VELBackendConfigHandler: when the engine downloads the backend's client
// configuration and when it uploads its own protection settings.
//
// - Each upload carries a new revision, remembered as "UploadingConfigRevision"
//   once the upload was accepted; until the backend confirms it (the
//   configuration handling stores "UploadedConfigRevision"), the next
//   `vpnConnected` or `uiInitialized` re-sends it under the same revision —
//   also after a restart, since all state lives in the settings.
// - A burst of user toggles becomes one upload, 2000 ms after the last one.
// - A stored time in the future (the clock went backwards) is replaced by now
//   instead of being acted on.
// - Everything runs on the scheduler thread; "now" is the scheduler's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VEL {
class TaskScheduler;
}
class IProvisioningManagerConfigRequestSender;
class IProvisioningSettings;
class IVELServiceStateProvider;

class VELBackendConfigHandler {
public:
    static constexpr int64_t kConfigRefreshAgeSeconds = 3600;
    static constexpr int64_t kUploadRefreshAgeSeconds = 86400;
    static constexpr int64_t kSettingsToggleDelayMs = 2000;
    static constexpr const char* kSettingsToggleTaskName = "settingstogglefilter";

    // The device id sent as "sessionid"; the agent supplies it.
    using DeviceIdProvider = std::function<std::string()>;

    VELBackendConfigHandler(IProvisioningManagerConfigRequestSender* configRequestSender,
                            IVELServiceStateProvider* serviceStateProvider, std::shared_ptr<VEL::TaskScheduler> scheduler,
                            std::shared_ptr<IProvisioningSettings> settings, DeviceIdProvider deviceId = {});
    virtual ~VELBackendConfigHandler();
    VELBackendConfigHandler(const VELBackendConfigHandler&) = delete;
    VELBackendConfigHandler& operator=(const VELBackendConfigHandler&) = delete;

    bool updateServerConfig(const std::string& overrideRevision, bool forceDownload);
    void downloadConfigIfNeeded(bool force);
    bool updateServerConfigIfNeeded();
    void languageChanged();
    bool userAgentChanged();
    void credentialsRequestCompleted();
    void refreshIfNeeded();
    void vpnConnected();
    void uiInitialized();
    void userInitiatedSettingsToggle();
    void completeUserInitiatedSettingsToggle();

    // The upload body: compact JSON, keys in ascending byte order.
    std::string buildUploadBody(const std::string& revision);

private:
    int64_t nowSeconds() const;

    IProvisioningManagerConfigRequestSender* const configRequestSender;
    IVELServiceStateProvider* const serviceStateProvider;
    std::shared_ptr<VEL::TaskScheduler> scheduler;
    std::shared_ptr<IProvisioningSettings> m_settings;
    DeviceIdProvider m_deviceId;
};
