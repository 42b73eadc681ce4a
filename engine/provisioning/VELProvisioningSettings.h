// VELProvisioningSettings: IProvisioningSettings over the read-write
// SettingsManager, the customization data and the product keychain.
#pragma once

#include "engine/provisioning/IProvisioningSettings.h"

// A forward declaration is enough because the class holds only a pointer.
class SettingsManager;

// Setters return nothing, so a caller that must know whether a value was kept has to read it back.
class VELProvisioningSettings : public IProvisioningSettings {
public:
    // Settings key of the in-tunnel gateway's backend URL; tests point it at
    // loopback or a namespace of their own.
    static constexpr const char* kGatewayBackendUrlKey = "GatewayBackendUrl";
    // Reachable only inside the tunnel.
    static constexpr const char* kDefaultGatewayBackendUrl = "https://10.255.0.1:1443";

    VELProvisioningSettings();

    std::string apiAddress() override;
    std::string cas() override;
    bool storeBackendUrlFromClient(const std::string& url) override;
    bool storeBackendCasFromClient(const std::string& pem) override;
    bool allowProvisioningUrlOverride() override;
    std::string gatewayBackendUrl() override;
    std::string stringValue(const std::string& key, const std::string& defaultValue) override;
    void setStringValue(const std::string& key, const std::string& value) override;
    std::string userAgent(const std::string& appUserAgent) override;
    std::string acceptLanguage(bool refresh) override;
    std::string rid() override;
    bool boolValue(const std::string& key, bool defaultValue) override;
    void setBoolValue(const std::string& key, bool value) override;
    int32_t intValue(const std::string& key, int32_t defaultValue) override;
    void setIntValue(const std::string& key, int32_t value) override;
    int64_t int64Value(const std::string& key, int64_t defaultValue) override;
    void setInt64Value(const std::string& key, int64_t value) override;
    // Unlike the other keyed getters this takes no default; test the result for emptiness.
    std::vector<uint8_t> byteArrayValue(const std::string& key) override;
    void setByteArrayValue(const std::string& key, const std::vector<uint8_t>& value) override;
    // Removing a key differs from storing an empty or zero value: after removal int64Value gives
    // the caller's default again.
    void removeValue(const std::string& key) override;
    bool identityExists() override;
    // Both parameters are outputs. Use them only when the result is true, which means that
    // certificate and key are both initialized.
    bool clientIdentity(VELCertificate& certificate, VELPrivateKey& key) override;

private:
    // May be null, so each member function that uses it tests it first; new ones must do the same.
    // Not owned: nothing here deletes it.
    SettingsManager* m_settings;
};
