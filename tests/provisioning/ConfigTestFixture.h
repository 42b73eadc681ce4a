// Shared pieces of the configuration, status and health-check tests: an
// in-memory settings store that outlives a manager (a "restart" is a new
// manager over the same store), a recording observer with bounded waits, and
// a fixture with a real mock backend, a scheduler on a hand-driven clock and
// a manager with its configuration services.
#pragma once

#include "common/FuncTask.h"
#include "common/VELCertificate.h"
#include "common/VELPrivateKey.h"
#include "common/tests/ManualSchedulerClock.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "tests/provisioning/ServiceStateFake.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELProvisioningConfigServices.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/provisioning/Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

namespace configtest {

struct MemorySettings : IProvisioningSettings {
    std::mutex mutex;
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
    bool isVpnConnectingOrConnected() const override { return connected; }
    bool isShuttingDown() const override { return stopping; }
};

struct Update {
    int error, type, status;
    std::string id;
};
struct Message {
    std::string id, reason, title, message, url, urlText;
};

class RecordingObserver : public IProvisioningManagerObserver {
public:
    void provisioningUpdate(PvpnError error, int type, int status, const std::string& t1, const std::string&,
                            const std::string&) override
    {
        record([&] { updates.push_back({error, type, status, t1}); });
    }
    void onMOTDOrBackendAPIFailWithTextExplanation(const std::string& id, const std::string& reason,
                                                   const std::string& title, const std::string& message,
                                                   const std::string& url, const std::string& urlText) override
    {
        record([&] { messages.push_back({id, reason, title, message, url, urlText}); });
    }
    void protectionLogConfigResponse(ProtLogClientInfo, const std::vector<uint8_t>&) override {}
    void protectionLogDataResponse(ProtLogClientInfo, const std::vector<uint8_t>&) override {}
    void onConnectionHealthCheckRequestCompleted(bool healthy) override
    {
        record([&] { health.push_back(healthy); });
    }

    // Waits until `done` holds over the records (read under the lock).
    template <typename P>
    bool waitFor(P done, int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(*this); });
    }
    template <typename F>
    auto read(F f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return f(*this);
    }

    std::vector<Update> updates;
    std::vector<Message> messages;
    std::vector<bool> health;

private:
    template <typename F>
    void record(F f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        f();
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
};

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.running());
        settings->certPath = backend.pki("client.pem");
        settings->keyPath = backend.pki("client.key");
        settings->api = backend.url("");
        settings->gateway = backend.url("");
        settings->caPem = testsupport::readFile(backend.pki("ca.pem"));
        settings->setStringValue("Language", "en");
    }
    void TearDown() override { stop(); }

    // A manager with its configuration services over `settings`, set up
    // with the client identity.
    void start()
    {
        onScheduler([this] {
            manager = std::make_unique<ProvisioningManager>(&state, &observer, scheduler.scheduler, settings);
            services = std::make_unique<VELProvisioningConfigServices>(*manager, [] { return std::string("device-1"); });
            manager->beginSetup();
            return manager->finalizeSetup(VELClientInitializationParams{"App/2.0", "en", "", ""});
        });
    }
    void stop()
    {
        onScheduler([this] {
            services.reset();
            manager.reset();
            return 0;
        });
    }

    template <typename F>
    auto onScheduler(F work) -> decltype(work())
    {
        return scheduler.run(std::move(work));
    }

    size_t updateCount(int type)
    {
        return observer.read([type](RecordingObserver& o) {
            size_t n = 0;
            for (const auto& u : o.updates)
                n += u.type == type;
            return n;
        });
    }
    // The `index`-th update of that type (0-based), waited for.
    Update waitUpdate(int type, size_t index)
    {
        Update found{-1, -1, -1, ""};
        observer.waitFor([&](RecordingObserver& o) {
            size_t n = 0;
            for (const auto& u : o.updates) {
                if (u.type == type && n++ == index) {
                    found = u;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<nlohmann::json> requestsTo(const std::string& path)
    {
        std::vector<nlohmann::json> out;
        for (const auto& r : backend.requests())
            if (r.value("path", "") == path)
                out.push_back(r);
        return out;
    }

    provisioningtest::MockBackend backend;
    std::shared_ptr<VELTest::ManualSchedulerClock> clock = std::make_shared<VELTest::ManualSchedulerClock>();
    provisioningtest::SchedulerThread scheduler{clock};
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    State state;
    RecordingObserver observer;
    std::unique_ptr<ProvisioningManager> manager;
    std::unique_ptr<VELProvisioningConfigServices> services;
};

} // namespace configtest
