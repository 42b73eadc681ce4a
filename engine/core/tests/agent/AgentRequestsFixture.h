// The agent behind the real client IPC server: requests enter as client
// bytes through UiIpcServer's request path, are parsed and dispatched on the
// fixture's scheduler, and reach the agent as observer calls. Events come out
// through the recording sink of AgentFixture.
#pragma once

#include "engine/core/tests/agent/AgentFixture.h"
#include "engine/uiipc/UiIpcServer.h"
#include "engine/uiipc/tests/UiIpcTestSupport.h"

#include <memory>
#include <string>

namespace agenttest {

class AgentRequestsFixture : public AgentFixture {
public:
    void SetUp() override
    {
        AgentFixture::SetUp();
        installCustomizationMapForTesting(
            {{"BundleId", kDomain}, {"Version", "3.1.0.7"}, {"ProvisionHost", "api.example.test"}});
    }
    void TearDown() override
    {
        server.reset();
        AgentFixture::TearDown();
    }
    // Starts the agent and puts the client IPC server in front of it.
    void startServed()
    {
        startAgent();
        server = std::make_unique<UiIpcServer>(scheduler.get(), registry);
        server->addObserver(agent.get());
    }
    // One client request from the connection of `uid`, run to its end.
    void send(const std::string& key, const std::string& payload, const std::string& uid = "501")
    {
        const std::string text = "{\"sentFromUserId\":\"" + uid + "\",\"" + key + "\":" + payload + "}";
        ASSERT_NE(registry.observer, nullptr);
        registry.observer->clientRequestReceived(std::vector<uint8_t>(text.begin(), text.end()), false, uid);
        scheduler->runDueTasksNow(false);
    }
    size_t eventCount(const std::string& key) { return events->events(key).size(); }

    uiipctest::RecordingRegistry registry;
    std::unique_ptr<UiIpcServer> server;
};

} // namespace agenttest
