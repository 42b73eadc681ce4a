// IProvisioningSettings: the settings, customization and keychain values the
// provisioning manager reads and writes, behind one seam so the manager can
// be tested without the preferences store or the product keychain.
// VELProvisioningSettings is the production form.
#pragma once

#include <string>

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

    virtual bool identityExists() = 0;
    // The client certificate and private key of the product keychain.
    virtual bool clientIdentity(VELCertificate& certificate, VELPrivateKey& key) = 0;
};
