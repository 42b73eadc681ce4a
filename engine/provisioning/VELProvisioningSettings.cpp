#include "engine/provisioning/VELProvisioningSettings.h"

#include "common/SettingsManager.h"
#include "common/VELCertificate.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELPrivateKey.h"

VELProvisioningSettings::VELProvisioningSettings() : m_settings(SettingsManager::initialize()) {}

std::string VELProvisioningSettings::apiAddress() { return m_settings ? m_settings->getApiAddress() : std::string(); }
std::string VELProvisioningSettings::cas() { return m_settings ? m_settings->getCas() : std::string(); }

bool VELProvisioningSettings::storeBackendUrlFromClient(const std::string& url)
{
    return m_settings && m_settings->storeBackendUrlFromClient(url);
}

bool VELProvisioningSettings::storeBackendCasFromClient(const std::string& pem)
{
    return m_settings && m_settings->storeBackendCasFromClient(pem);
}

bool VELProvisioningSettings::allowProvisioningUrlOverride()
{
    return getCustomizationBool("AllowProvisioningUrlOverride", false);
}

std::string VELProvisioningSettings::gatewayBackendUrl()
{
    return stringValue(kGatewayBackendUrlKey, kDefaultGatewayBackendUrl);
}

std::string VELProvisioningSettings::stringValue(const std::string& key, const std::string& defaultValue)
{
    return m_settings ? m_settings->getStringValue(key, defaultValue) : defaultValue;
}

void VELProvisioningSettings::setStringValue(const std::string& key, const std::string& value)
{
    if (m_settings)
        m_settings->setStringValue(key, value);
}

std::string VELProvisioningSettings::userAgent(const std::string& appUserAgent)
{
    return m_settings ? m_settings->createUserAgent(appUserAgent) : appUserAgent + " ";
}

std::string VELProvisioningSettings::acceptLanguage(bool refresh)
{
    return m_settings ? m_settings->getAcceptLanguage(refresh) : std::string();
}

std::string VELProvisioningSettings::rid() { return SettingsManager::rid(); }

bool VELProvisioningSettings::identityExists()
{
    return VELKeyChain::instance().clientCertificate().isInitialized();
}

bool VELProvisioningSettings::clientIdentity(VELCertificate& certificate, VELPrivateKey& key)
{
    certificate = VELKeyChain::instance().clientCertificate();
    key = VELKeyChain::instance().privateKey();
    return certificate.isInitialized() && key.isInitialized();
}
