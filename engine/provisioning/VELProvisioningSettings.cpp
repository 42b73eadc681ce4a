/*
 * Answers settings queries by forwarding them to the SettingsManager pointer obtained once at
 * construction. When that pointer is null, getters return the caller's default or an empty value,
 * the store calls return false and the setters drop the value. The client certificate and key come
 * from the keychain singleton and the override permission from the customization data, so those
 * answers do not depend on the pointer.
 */
#include "engine/provisioning/VELProvisioningSettings.h"

#include "common/SettingsManager.h"
#include "common/VELCertificate.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELPrivateKey.h"

// The result is kept even when null and is not requested again, so such an object answers with
// fallbacks for its whole life.
VELProvisioningSettings::VELProvisioningSettings() : m_settings(SettingsManager::initialize()) {}

std::string VELProvisioningSettings::apiAddress() { return m_settings ? m_settings->getApiAddress() : std::string(); }
std::string VELProvisioningSettings::cas() { return m_settings ? m_settings->getCas() : std::string(); }

bool VELProvisioningSettings::storeBackendUrlFromClient(const std::string& url)
{
    // False covers both a missing manager and a store it refused; the caller cannot tell them
    // apart.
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
    // Going through stringValue gives the default URL without a settings manager too.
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
    // The fallback still appends a space, so "App/1" becomes "App/1 ".
    return m_settings ? m_settings->createUserAgent(appUserAgent) : appUserAgent + " ";
}

std::string VELProvisioningSettings::acceptLanguage(bool refresh)
{
    return m_settings ? m_settings->getAcceptLanguage(refresh) : std::string();
}

std::string VELProvisioningSettings::rid() { return SettingsManager::rid(); }

bool VELProvisioningSettings::identityExists()
{
    // Looks at the certificate alone, so this can be true while clientIdentity returns false for
    // want of a key.
    return VELKeyChain::instance().clientCertificate().isInitialized();
}

bool VELProvisioningSettings::clientIdentity(VELCertificate& certificate, VELPrivateKey& key)
{
    // Both outputs are overwritten before the check, so after a false result one of them may still
    // hold an initialized object.
    certificate = VELKeyChain::instance().clientCertificate();
    key = VELKeyChain::instance().privateKey();
    return certificate.isInitialized() && key.isInitialized();
}

bool VELProvisioningSettings::boolValue(const std::string& key, bool defaultValue)
{
    return m_settings ? m_settings->getBoolValue(key, defaultValue) : defaultValue;
}

void VELProvisioningSettings::setBoolValue(const std::string& key, bool value)
{
    if (m_settings)
        m_settings->setBoolValue(key, value);
}

int32_t VELProvisioningSettings::intValue(const std::string& key, int32_t defaultValue)
{
    return m_settings ? m_settings->getIntValue(key, defaultValue) : defaultValue;
}

void VELProvisioningSettings::setIntValue(const std::string& key, int32_t value)
{
    if (m_settings)
        m_settings->setIntValue(key, value);
}

int64_t VELProvisioningSettings::int64Value(const std::string& key, int64_t defaultValue)
{
    // getLongLongValue takes no default, so presence is tested first. A stored 0 is therefore
    // returned as 0, even when the caller's default is 7.
    if (!m_settings || !m_settings->isPresent(key))
        return defaultValue;
    return m_settings->getLongLongValue(key);
}

void VELProvisioningSettings::setInt64Value(const std::string& key, int64_t value)
{
    if (m_settings)
        m_settings->setLongLongValue(key, value);
}

std::vector<uint8_t> VELProvisioningSettings::byteArrayValue(const std::string& key)
{
    // An absent key and a stored empty array both read as an empty vector.
    return m_settings ? m_settings->getByteArrayValue(key, {}) : std::vector<uint8_t>();
}

void VELProvisioningSettings::setByteArrayValue(const std::string& key, const std::vector<uint8_t>& value)
{
    if (m_settings)
        m_settings->setByteArrayValue(key, value);
}

void VELProvisioningSettings::removeValue(const std::string& key)
{
    if (m_settings)
        m_settings->remove(key);
}
