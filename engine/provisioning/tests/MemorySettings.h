// Stand-ins for what the provisioning client reads from the engine: the
// settings store in memory (it outlives a manager, so a "restart" is a new
// manager over the same store) and the VPN state the test sets.
#pragma once

#include "common/VELCertificate.h"
#include "common/VELPrivateKey.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/tests/ServiceStateFake.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace provisioningtest {

// Gives the provisioning client settings and a VPN state that a test controls. What the client
// stores comes back through the matching getter: keyed values share one map, while the backend
// address and the CAs have members of their own that no key reaches. The state is driven by two
// atomic flags that a test can flip while another thread reads them.
struct MemorySettings : IProvisioningSettings {
    // Each locking method takes this non-recursive mutex once, so none of them may call another
    // while holding it. Two calls in a row, such as has() and then stringValue(), are not one
    // atomic step.
    std::mutex mutex;
    // clientIdentity reads the two paths without the mutex, so set them before another thread uses
    // the store.
    std::string api, caPem, gateway, certPath, keyPath;
    std::map<std::string, std::string> values;

    std::string apiAddress() override { std::lock_guard<std::mutex> l(mutex); return api; }
    std::string cas() override { std::lock_guard<std::mutex> l(mutex); return caPem; }
    bool storeBackendUrlFromClient(const std::string& url) override { std::lock_guard<std::mutex> l(mutex); api = url; return true; }
    bool storeBackendCasFromClient(const std::string& pem) override { std::lock_guard<std::mutex> l(mutex); caPem = pem; return true; }
    bool allowProvisioningUrlOverride() override { return false; }
    std::string gatewayBackendUrl() override { std::lock_guard<std::mutex> l(mutex); return gateway; }
    std::string stringValue(const std::string& key, const std::string& def) override
    {
        std::lock_guard<std::mutex> l(mutex);
        const auto it = values.find(key);
        return it == values.end() ? def : it->second;
    }
    void setStringValue(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> l(mutex);
        values[key] = value;
    }
    void removeValue(const std::string& key) override
    {
        std::lock_guard<std::mutex> l(mutex);
        values.erase(key);
    }
    bool has(const std::string& key)
    {
        std::lock_guard<std::mutex> l(mutex);
        return values.count(key) != 0;
    }
    std::string userAgent(const std::string& app) override { return app + " Test/1"; }
    std::string acceptLanguage(bool) override { return "en;q=1.0"; }
    std::string rid() override { return "rid-1"; }
    bool identityExists() override { return true; }
    bool clientIdentity(VELCertificate& certificate, VELPrivateKey& key) override
    {
        // Both files are read on each call, so replacing one changes the identity that the next
        // call loads.
        certificate.init(testsupport::readFile(certPath));
        key.initWithPem(testsupport::readFile(keyPath), std::string());
        return true;
    }
};

struct State : ServiceStateFake {
    std::atomic<bool> connected{false};
    std::atomic<bool> stopping{false};
    bool isVpnConnected() const override { return connected; }
    bool isVpnConnecting() const override { return false; }
    // Equals isVpnConnected, since this state never reports a connection in progress.
    bool isVpnConnectingOrConnected() const override { return connected; }
    bool isShuttingDown() const override { return stopping; }
};

} // namespace provisioningtest
