// VELCredentialsContext: what the credential handlers of the provisioning
// manager share: the manager itself, the privileged helper's client, the
// engine's keychain objects and the few settings they read. Each member has
// a production default (filled by `withDefaults`); tests bring their own
// keychain files, helper process and answers.
#pragma once

#include "common/VELCertificate.h"
#include "engine/provisioning/IVELHelperToolClient.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>

class ProvisioningManager;
class VELKeyChain;

struct VELCredentialsContext {
    ProvisioningManager* manager = nullptr;
    std::shared_ptr<IVELHelperToolClient> helper;
    VELKeyChain* productKeychain = nullptr;   // VELKeyChain::instance()
    VELKeyChain* temporaryKeychain = nullptr; // VELKeyChain::temporaryInstance()
    std::string systemKeychainPath;           // the product keychain object's system keychain path
    std::function<std::string()> rid;         // SettingsManager::rid
    // The current client certificate; the product keychain's by default.
    std::function<VELCertificate()> clientCertificate;
    std::function<bool()> isIpSecSupported;       // SettingsManager::isIpSecSupported
    std::function<bool()> ipsecDisabledByBackend; // false unless the configuration says so
    // Takes over a reply that carries an upgrade or user-visible failure
    // text; true when it did. None: no reply is taken over.
    std::function<bool(const nlohmann::json& reply)> verifyFailWithMessage;

    // The context with every empty member set to its production default.
    static std::shared_ptr<VELCredentialsContext> withDefaults(VELCredentialsContext context);
};
