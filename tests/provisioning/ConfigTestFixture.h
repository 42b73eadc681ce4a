// Shared pieces of the configuration, status and health-check tests: an
// in-memory settings store that outlives a manager (a "restart" is a new
// manager over the same store), the recording observer, and
// a fixture with a real mock backend, a scheduler on a hand-driven clock and
// a manager with its configuration services.
#pragma once

#include "common/FuncTask.h"
#include "common/VELCertificate.h"
#include "common/VELPrivateKey.h"
#include "common/tests/ManualSchedulerClock.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/tests/MemorySettings.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELProvisioningConfigServices.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/provisioning/Harness.h"
#include "tests/provisioning/RecordingObserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

namespace configtest {

using provisioningtest::MemorySettings;
using provisioningtest::State;

using provisioningtest::RecordingObserver;
using Update = RecordingObserver::Update;
using Message = RecordingObserver::Message;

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

    size_t updateCount(int type) { return observer.updateCount(type); }
    // The `index`-th update of that type (0-based), waited for.
    Update waitUpdate(int type, size_t index) { return observer.waitUpdate(type, index); }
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
