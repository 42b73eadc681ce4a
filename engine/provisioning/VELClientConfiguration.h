// VELClientConfiguration: the client configuration the backend keeps for
// this client — download, upload of the client's own settings, and loading
// a configuration into settings, manager flags and the site lists.
//
// - A configuration is applied only when its site part is accepted; its raw
//   bytes are then stored as "SiteList" for the next start. A reply that is
//   not a usable JSON object is reported as 108 and changes nothing.
// - A "result":"fail" reply with a text for the user reaches the observer
//   as a backend message instead of a result.
// - Configuration texts are never logged; only their sizes.
// - Runs on the scheduler thread; replies come back as scheduler tasks.
#pragma once

#include "engine/provisioning/PvpnError.h"
#include "engine/provisioning/VELSitesFromConfig.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IProvisioningManagerObserver;
class ProvisioningManager;

class VELClientConfiguration {
public:
    // Told the protection-log enabled flag each time a configuration is loaded.
    using ProtectionLogEnabledSink = std::function<void(bool enabled)>;

    explicit VELClientConfiguration(ProvisioningManager& manager);
    ~VELClientConfiguration();
    VELClientConfiguration(const VELClientConfiguration&) = delete;
    VELClientConfiguration& operator=(const VELClientConfiguration&) = delete;

    void setProtectionLogEnabledSink(ProtectionLogEnabledSink sink) { m_protectionLogSink = std::move(sink); }

    bool downloadConfig(bool force);
    bool uploadConfig(const std::string& config, const std::string& revision);
    void receivedConfig(const std::vector<uint8_t>& bytes);
    void configUploadCompleted(const std::vector<uint8_t>& bytes);
    void errorReceivingConfig(PvpnError error, int httpStatus);
    void handleConfigReply(const std::vector<uint8_t>& bytes, bool isUpload);
    // Loads the stored "SiteList" reply; at set-up, before any download.
    void loadStoredConfiguration();

    // True when the reply is a failure with a text for the user, which then
    // went to the observer's backend-message call.
    bool verifyIfServerResponseContainsFailWithMessage(const nlohmann::json& json) const;
    static bool verifyIfServerResponseContainsFailWithMessage(const nlohmann::json& json,
                                                              IProvisioningManagerObserver* observer);
    // True when the configuration's site and group lists were installed and
    // hold at least one site. False also when a list was missing or
    // malformed (the old lists stay) and for members of the wrong types
    // (nothing is applied then): such a configuration is not stored.
    bool loadConfig(const nlohmann::json& json, bool updateNearestSite);

    // The manager's site lists, which a loaded configuration replaces.
    VELSitesFromConfig& sites();
    const VELSitesFromConfig& sites() const;
    bool ipsecDisabledByBackend() const { return m_ipsecDisabledByBackend; }
    bool openVpnTcpOnlyDisabled() const { return m_openVpnTcpOnlyDisabled; }
    bool protectionLogEnabled() const { return m_protectionLogEnabled; }

private:
    void report(PvpnError error, int httpStatus);
    int64_t nowSeconds() const;

    ProvisioningManager& m_manager;
    ProtectionLogEnabledSink m_protectionLogSink;
    bool m_ipsecDisabledByBackend = false;
    bool m_openVpnTcpOnlyDisabled = false;
    bool m_protectionLogEnabled = false;
    // Replies may arrive after this object is gone; they must then be dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
