/*
 * Completes a credentials context: members the caller set are kept, and empty ones get the
 * process-wide keychains, a setting or a fixed answer. The product keychain is settled first,
 * because the system keychain path and the certificate getter are derived from it.
 */
#include "engine/provisioning/VELCredentialsContext.h"

#include "common/SettingsManager.h"
#include "common/VELKeyChain.h"

std::shared_ptr<VELCredentialsContext> VELCredentialsContext::withDefaults(VELCredentialsContext context)
{
    auto c = std::make_shared<VELCredentialsContext>(std::move(context));
    if (!c->productKeychain)
        c->productKeychain = &VELKeyChain::instance();
    if (!c->temporaryKeychain)
        c->temporaryKeychain = &VELKeyChain::temporaryInstance();
    if (c->systemKeychainPath.empty())
        c->systemKeychainPath = c->productKeychain->systemKeychainPath();
    if (!c->rid)
        c->rid = [] { return SettingsManager::rid(); };
    if (!c->clientCertificate) {
        // The lambda holds the plain keychain pointer and not c: a shared pointer to the context
        // inside its own member would keep it alive forever.
        VELKeyChain* keychain = c->productKeychain;
        c->clientCertificate = [keychain] { return keychain->clientCertificate(); };
    }
    if (!c->isIpSecSupported) {
        c->isIpSecSupported = [] {
            SettingsManager* settings = SettingsManager::initialize();
            // Without a settings object IPsec counts as unsupported.
            return settings && settings->isIpSecSupported();
        };
    }
    if (!c->ipsecDisabledByBackend)
        c->ipsecDisabledByBackend = [] { return false; };
    return c;
}
