// The backend's client-status replies as the provisioning client takes
// them: the body read as the request's answer reads it, then the status
// taken over a store that already holds counters. Whatever the reply, the
// stored counters never go down, and each reply ends in exactly one answer
// to the client that asked.
//
// Links: omvpn_provisioning omvpn_testsupport
#include "common/TaskScheduler.h"
#include "common/tests/ManualSchedulerClock.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELClientStatus.h"
#include "engine/provisioning/tests/MemorySettings.h"
#include "fuzz/support/FuzzInput.h"

#include <nlohmann/json.hpp>

namespace {

struct CountingObserver : IProvisioningManagerObserver {
    int answers = 0;
    void provisioningUpdate(PvpnError, int type, int, const std::string&, const std::string&,
                            const std::string&) override
    {
        if (type == RequestClientStatus)
            ++answers;
    }
    void onMOTDOrBackendAPIFailWithTextExplanation(const std::string&, const std::string&, const std::string&,
                                                   const std::string&, const std::string&, const std::string&) override
    {
    }
    void protectionLogConfigResponse(ProtLogClientInfo, const std::vector<uint8_t>&) override {}
    void protectionLogDataResponse(ProtLogClientInfo, const std::vector<uint8_t>&) override {}
    void onConnectionHealthCheckRequestCompleted(bool) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto clock = std::make_shared<VELTest::ManualSchedulerClock>(int64_t{1700000000} * 1000000);
    auto scheduler = std::make_shared<VEL::TaskScheduler>(clock);
    auto settings = std::make_shared<provisioningtest::MemorySettings>();
    settings->setInt64Value("AntiTrackingCounter", 1000);
    settings->setInt64Value("BrowsingProtectionCounter", 2000);
    CountingObserver observer;
    ProvisioningManager manager(nullptr, &observer, scheduler, settings);
    VELClientStatus status(manager);

    // The request's answer: a JSON object or a failed request.
    const nlohmann::json reply = nlohmann::json::parse(data, data + size, nullptr, false, false);
    if (reply.is_discarded() || !reply.is_object()) {
        status.errorReceivingClientStatus("id-1", PvpnErrorHttpStatus, 200);
    } else {
        try {
            status.receivedClientStatus("id-1", reply);
        } catch (const nlohmann::json::exception&) {
            status.errorReceivingClientStatus("id-1", PvpnErrorHttpStatus, 200);
        }
    }
    OMVPN_FUZZ_CHECK(observer.answers == 1);
    OMVPN_FUZZ_CHECK(settings->int64Value("AntiTrackingCounter", 0) >= 1000);
    OMVPN_FUZZ_CHECK(settings->int64Value("BrowsingProtectionCounter", 0) >= 2000);
    return 0;
}
