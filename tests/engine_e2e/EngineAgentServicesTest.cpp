// The agent's request services against the mock backend: a backend message
// that arrives while no client is connected waits for the next client that is
// ready for it, and the automatic connection at start-up yields to a
// conflicting product that connects at start-up too.
#include "tests/e2e/E2eEngineNetwork.h"
#include "tests/engine_e2e/EngineProcessFixture.h"
#include "tests/support/CaseNames.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace enginee2e;
using nlohmann::json;

json fromUser0(json request)
{
    request["sentFromUserId"] = "0";
    return request;
}

class EngineAgentServicesTest : public EngineE2eTest {
protected:
    std::string preferencesFile(const std::string& domain) const
    {
        return m_root.file("var/lib/ombrix/preferences/" + domain + ".json");
    }
    // Settings of a domain for all users, as the settings store keeps them.
    void writePreferences(const std::string& domain, const json& values)
    {
        ASSERT_EQ(testsupport::run({"/bin/mkdir", "-p", m_root.file("var/lib/ombrix/preferences")}).exitCode, 0);
        ASSERT_TRUE(testsupport::writeFile(preferencesFile(domain), values.dump()));
    }
};

// ---- backend message across a client reconnect ----------------------------

TEST_F(EngineAgentServicesTest, BackendMessageArrivingWithoutClientsReachesTheNextReadyClientOnce)
{
    m_backend.script({{"/vel-prov/0/a/config", {{"json", configWithSites({"alpha"})}}}});
    ASSERT_NO_FATAL_FAILURE(startAll());
    const size_t dropsBefore = logCount("OmVpnServiceEventProtocol");
    {
        auto first = listener("first", "\"site_list\"");
        ASSERT_EQ(first->waitExit(std::chrono::seconds(45)), 0) << first->output() << diagnostics();
        EXPECT_TRUE(eventsIn(first->output(), "backend_error_with_text").empty()) << first->output();
    }
    // The engine has let go of the only registered client (it logs the drop
    // as it forgets the client; the download below takes far longer).
    ASSERT_TRUE(waitUntil([&] { return logCount("OmVpnServiceEventProtocol") > dropsBefore; },
                          std::chrono::seconds(20)))
        << diagnostics();

    // The next download carries a message; a language change asks for it.
    json config = configWithSites({"alpha"});
    config["motd"] = {{"motd-id", "while-away-1"}, {"title", "While away"}, {"message", "Queued for the next client"}};
    m_backend.script({{"/vel-prov/0/a/config", {{"json", config}}}});
    ASSERT_TRUE(request(fromUser0({{"change_current_language", {{"language", "de"}}}})));
    ASSERT_TRUE(waitUntil([&] { return logCount("Queue MOTD as client not connected") == 1; },
                          std::chrono::seconds(30)))
        << diagnostics();
    // Later downloads have no message, so only the queued one can reach a client.
    m_backend.script({{"/vel-prov/0/a/config", {{"json", configWithSites({"alpha"})}}}});

    // Ready twice: the slot is emptied by the first. The protection-log answer
    // comes only on request, so once it is in, both readies were handled.
    auto second = listener("second", "protection_log_response",
                           {fromUser0({{"client_ready_for_event", "backend_message"}}),
                            fromUser0({{"client_ready_for_event", "backend_message"}}),
                            fromUser0({{"request_protection_log", {{"userAccountId", "0"}}}})});
    ASSERT_EQ(second->waitExit(std::chrono::seconds(45)), 0) << second->output() << diagnostics();
    const auto messages = eventsIn(second->output(), "backend_error_with_text");
    ASSERT_EQ(messages.size(), 1u) << second->output();
    EXPECT_NE(messages[0].dump().find("While away"), std::string::npos) << messages[0].dump();
    EXPECT_NE(messages[0].dump().find("Queued for the next client"), std::string::npos) << messages[0].dump();
    EXPECT_NE(messages[0].dump().find("while-away-1"), std::string::npos) << messages[0].dump();
}

// ---- automatic connection against a conflicting product -------------------

struct AutoConnectRow {
    const char* name;
    bool rivalConnectsAtStartup;
};

// In the end-to-end network: the automatic connection goes to the gateway's
// site through the real tunnel.
class AutoConnectConflictTest : public e2e::InE2eNetwork<EngineAgentServicesTest>,
                                public ::testing::WithParamInterface<AutoConnectRow> {
protected:
    std::string backendUrl() const override { return gatewayBackendUrl(); }
    std::string clientCaPem() const override { return gatewayCaPem(); }
};

// The engine runs with a customization naming a conflicting product (the
// customization library built for this test, found first on the library
// path); both products are set to connect at start-up, or only this one.
TEST_P(AutoConnectConflictTest, AutomaticConnectionYieldsToAConflictingProductThatConnectsToo)
{
    const AutoConnectRow& row = GetParam();
    // A site to connect to, named as the default, so only the conflict can
    // keep the engine from connecting.
    json config = gatewayConfig();
    config["default"] = {{"id", e2e::E2eGateway::kSiteId}};
    ASSERT_NO_FATAL_FAILURE(scriptGatewayBackend({{"/vel-prov/0/a/config", {{"json", config}}}}));
    writePreferences(customizationValue("BundleId"), {{"LaunchAtStartup", {{"type", "boolean"}, {"value", true}}}});
    writePreferences(OMTEST_CONFLICTING_DOMAIN,
                     {{"LaunchAtStartup", {{"type", "boolean"}, {"value", row.rivalConnectsAtStartup}}}});
    ASSERT_NO_FATAL_FAILURE(startHelper());
    m_env["LD_LIBRARY_PATH"] = OMTEST_CONFLICTING_CUSTOMIZATION_DIR;
    ASSERT_NO_FATAL_FAILURE(startEngine());
    m_env.erase("LD_LIBRARY_PATH");

    // The first client starts the agent and the provisioning; once the sites
    // are in, the next client's initialisation tries the automatic
    // connection (the agent may already have tried after its set-up). The
    // second client's site list is answered after its initialisation was.
    const std::string stop = row.rivalConnectsAtStartup ? "\"error\":138" : "\"state\":4003";
    auto watcher = listener("watcher", stop, {}, 90);
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string out = watcher->output();
            return out.find("\"site_list\"") != std::string::npos || out.find(stop) != std::string::npos;
        },
        std::chrono::seconds(45)))
        << watcher->output() << diagnostics();
    auto second = listener("second", "\"site_list\"", {fromUser0({{"get_site_list", json::object()}})}, 30);
    ASSERT_EQ(second->waitExit(std::chrono::seconds(40)), 0) << second->output() << diagnostics();
    ASSERT_EQ(watcher->waitExit(std::chrono::seconds(60)), 0) << watcher->output() << diagnostics();

    std::vector<int> states;
    for (const auto& e : eventsIn(watcher->output(), "vpn_status_changed"))
        states.push_back(e.value("state", 0));
    const size_t skips = logCount("Conflicting product has auto-connect enabled, ignore auto-connect");
    if (row.rivalConnectsAtStartup) {
        EXPECT_GE(skips, 1u) << diagnostics();
        EXPECT_EQ(std::count(states.begin(), states.end(), 4003), 0) << watcher->output();
        // A request served after the error: no connection began meanwhile.
        ASSERT_EQ(siteListRoundTrip(20), 0) << diagnostics();
        EXPECT_EQ(readFile(m_root.file("asker.out")).find("\"state\":4003"), std::string::npos)
            << readFile(m_root.file("asker.out"));
        EXPECT_NE(storedSetting("CurrentVpnState"), "connecting") << diagnostics();
    } else {
        EXPECT_EQ(skips, 0u) << diagnostics();
        EXPECT_EQ(std::count(states.begin(), states.end(), 4003), 1) << watcher->output();
        for (const auto& e : eventsIn(watcher->output(), "error"))
            EXPECT_NE(e.value("error", 0), 138) << e.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Rival, AutoConnectConflictTest,
                         ::testing::Values(AutoConnectRow{"RivalConnectsAtStartup", true},
                                           AutoConnectRow{"RivalDoesNotConnect", false}),
                         testsupport::NameOfRow());

} // namespace
