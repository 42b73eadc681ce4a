// IProvisioningSettings: the settings, customization and keychain values the
// provisioning manager reads and writes, behind one seam so the manager can
// be tested without the preferences store or the product keychain.
// VELProvisioningSettings is the production form.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

class VELCertificate;
class VELPrivateKey;

class IProvisioningSettings {
public:
    virtual ~IProvisioningSettings() = default;

    virtual std::string apiAddress() = 0;
    virtual std::string cas() = 0;
    virtual bool storeBackendUrlFromClient(const std::string& url) = 0;
    virtual bool storeBackendCasFromClient(const std::string& pem) = 0;
    virtual bool allowProvisioningUrlOverride() = 0;
    // The in-tunnel gateway's backend URL.
    virtual std::string gatewayBackendUrl() = 0;

    virtual std::string stringValue(const std::string& key, const std::string& defaultValue) = 0;
    virtual void setStringValue(const std::string& key, const std::string& value) = 0;
    virtual std::string userAgent(const std::string& appUserAgent) = 0;
    virtual std::string acceptLanguage(bool refresh) = 0;
    virtual std::string rid() = 0;

    // Typed values by key. The defaults keep them in the string store (a
    // test's in-memory store works unchanged); the production form uses the
    // settings facade's typed values.
    virtual bool boolValue(const std::string& key, bool defaultValue)
    {
        const std::string text = stringValue(key, std::string());
        return text.empty() ? defaultValue : text == "1";
    }
    virtual void setBoolValue(const std::string& key, bool value) { setStringValue(key, value ? "1" : "0"); }
    virtual int32_t intValue(const std::string& key, int32_t defaultValue)
    {
        return static_cast<int32_t>(int64Value(key, defaultValue));
    }
    virtual void setIntValue(const std::string& key, int32_t value) { setInt64Value(key, value); }
    virtual int64_t int64Value(const std::string& key, int64_t defaultValue)
    {
        const std::string text = stringValue(key, std::string());
        try {
            return text.empty() ? defaultValue : static_cast<int64_t>(std::stoll(text));
        } catch (const std::exception&) {
            return defaultValue;
        }
    }
    virtual void setInt64Value(const std::string& key, int64_t value) { setStringValue(key, std::to_string(value)); }
    virtual std::vector<uint8_t> byteArrayValue(const std::string& key)
    {
        const std::string text = stringValue(key, std::string());
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    virtual void setByteArrayValue(const std::string& key, const std::vector<uint8_t>& value)
    {
        setStringValue(key, std::string(value.begin(), value.end()));
    }
    // An absent value reads as its default again.
    virtual void removeValue(const std::string& key) { setStringValue(key, std::string()); }

    virtual bool identityExists() = 0;
    // The client certificate and private key of the product keychain.
    virtual bool clientIdentity(VELCertificate& certificate, VELPrivateKey& key) = 0;
};
