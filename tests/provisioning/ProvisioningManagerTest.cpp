// The provisioning manager over real sessions: set-up, User-Agent, routing
// between the backend and the in-tunnel gateway (here a second mock backend
// on loopback), the JSON reply guard and duplicate refusal.
#include "common/FuncTask.h"
#include "common/VELCertificate.h"
#include "common/VELPrivateKey.h"
#include "engine/provisioning/HttpSession.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/tests/ServiceStateFake.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/provisioning/Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>

using namespace provisioningtest;

namespace {

// Settings held in plain public members, so a test can change them at any point. The manager gets
// them through a shared pointer, and the test keeps its own, which lets it look at what was stored
// afterwards.
struct FakeSettings : IProvisioningSettings {
    std::string api, caPem, gateway = "https://127.0.0.1:1", ridValue = "rid-1", appSuffix = " Test/1";
    bool allowOverride = true;
    bool hasIdentity = false;
    std::string certPath, keyPath;
    // Backs stringValue and setStringValue only; the API address and the CA bundle have members of
    // their own. UserAgentChanges seeds "CachedUA" here and reads it back.
    std::map<std::string, std::string> values;

    std::string apiAddress() override { return api; }
    std::string cas() override { return caPem; }
    // Overwrites the configured address, so apiAddress returns the client's URL from then on. The
    // CA setter below works the same way.
    bool storeBackendUrlFromClient(const std::string& url) override { api = url; return true; }
    bool storeBackendCasFromClient(const std::string& pem) override { caPem = pem; return true; }
    bool allowProvisioningUrlOverride() override { return allowOverride; }
    std::string gatewayBackendUrl() override { return gateway; }
    std::string stringValue(const std::string& key, const std::string& def) override
    {
        // The default applies only to a key that was never stored; a key stored with an empty
        // value returns that empty value.
        const auto it = values.find(key);
        return it == values.end() ? def : it->second;
    }
    void setStringValue(const std::string& key, const std::string& value) override { values[key] = value; }
    // The suffix brings its own leading space: "App/2.0" becomes "App/2.0 Test/1".
    std::string userAgent(const std::string& app) override { return app + appSuffix; }
    // With no "Language" stored this gives "en;q=1.0, en;q=0.5", the exact header the routing test
    // expects the backend to receive.
    std::string acceptLanguage(bool) override { return stringValue("Language", "en") + ";q=1.0, en;q=0.5"; }
    std::string rid() override { return ridValue; }
    bool identityExists() override { return hasIdentity; }
    bool clientIdentity(VELCertificate& certificate, VELPrivateKey& key) override
    {
        // Without an identity both output arguments stay untouched, and the PEM files are not
        // read.
        if (!hasIdentity)
            return false;
        certificate.init(testsupport::readFile(certPath));
        key.initWithPem(testsupport::readFile(keyPath), std::string());
        return true;
    }
};

// VPN state reduced to one flag. Connecting is never reported, so "connecting or connected" is the
// same as connected. The flag is atomic because tests write it from their own thread while work on
// the scheduler thread can read it.
struct FakeState : ServiceStateFake {
    std::atomic<bool> connected{false};
    bool isVpnConnected() const override { return connected; }
    bool isVpnConnecting() const override { return false; }
    bool isVpnConnectingOrConnected() const override { return connected; }
    bool isShuttingDown() const override { return false; }
};

// Joins one manager to two live mock backends and a scheduler thread. GoogleTest builds a fresh
// fixture for each test, so the backends' request logs start empty, which the exact request counts
// below rely on.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs; the
        // manager is then null and resetting it does nothing.
        ASSERT_TRUE(api.running());
        ASSERT_TRUE(gateway.running());
        settings->certPath = api.pki("client.pem");
        settings->keyPath = api.pki("client.key");
        ca = testsupport::readFile(api.pki("ca.pem"));
        manager = std::make_unique<ProvisioningManager>(&state, nullptr, scheduler.scheduler, settings);
    }
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the manager goes away while the
        // state, the scheduler and the outcomes its callbacks point to still exist.
        onScheduler([this] { manager.reset(); });
    }

    // Manager calls belong to the scheduler thread.
    template <typename F>
    auto onScheduler(F work) -> decltype(work())
    {
        // The result is handed back to the caller, who therefore goes on only after the work has
        // run. That is why the lambdas passed in may capture the test's locals by reference.
        return scheduler.run(std::move(work));
    }

    VELClientInitializationParams params(const std::string& url = std::string(), const std::string& caPem = std::string())
    {
        return VELClientInitializationParams{"App/2.0", "en", url, caPem};
    }

    // Sets up HTTPS against the API backend with the client identity.
    void readyWithIdentity()
    {
        // The settings are filled before beginSetup because the fixture's manager was built with
        // them still at their defaults. From here clientIdentity delivers the certificate and key
        // named in SetUp.
        settings->hasIdentity = true;
        settings->api = api.url("");
        settings->caPem = ca;
        settings->gateway = gateway.url("");
        ASSERT_TRUE(onScheduler([this] { return manager->beginSetup(); }));
        ASSERT_EQ(onScheduler([this] { return manager->finalizeSetup(params()); }), 0);
    }

    // Returns whether the manager accepted the request, as 1 or 0, together with the outcome its
    // callbacks fill. A refused request has an outcome too, which may already hold the error.
    std::pair<int, Outcome*> send(const std::string& url, bool json = false, ProvisioningManager::JsonCallback onJson = {})
    {
        auto* outcome = new Outcome;
        // The fixture owns the outcome. The raw pointer stays valid when the vector grows, since
        // only the owning pointers move, not the object on the heap.
        outcomes.emplace_back(outcome);
        // This outer lambda finishes before send returns, so capturing by reference is fine. The
        // callbacks inside run later and must copy the outcome pointer and onJson instead.
        const bool accepted = onScheduler([&] {
            auto request = manager->createRequest(url, "");
            // The manager owns the completion handler; the owner learns the
            // outcome through success and failure.
            auto onFailure = [outcome](PvpnError e, int v) {
                // The error is recorded before completion is reported, so a test coming back from
                // wait() finds error and value filled in.
                outcome->failure(e, v);
                outcome->completed(false);
            };
            if (json) {
                return manager->enqueueJsonRequest(request, [outcome, onJson](const nlohmann::json& reply) {
                    // If the handler throws, completed(true) is not reached, and the outcome is
                    // settled by the failure callback instead. The wrong-type and missing-member
                    // rows depend on this order.
                    onJson(reply);
                    outcome->completed(true);
                }, onFailure, false);
            }
            return manager->enqueueRequest(request, [outcome](const std::vector<uint8_t>& b) {
                outcome->success(b);
                outcome->completed(true);
            }, onFailure, false);
        });
        return {accepted ? 1 : 0, outcome};
    }

    MockBackend api;
    // Uses the first backend's PKI directory, so one CA bundle and one client identity serve both
    // servers. Members are initialised in declaration order, so api must stay declared above.
    MockBackend gateway{{}, api.pkiDir()};
    SchedulerThread scheduler;
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    FakeState state;
    std::string ca;
    std::unique_ptr<ProvisioningManager> manager;
    std::vector<std::unique_ptr<Outcome>> outcomes;
};

TEST_F(ManagerTest, SetupResults)
{
    // One set-up scenario: what the settings hold, what the client passes in, and what
    // finalizeSetup and the later checks must give.
    struct Row {
        const char* name;
        bool identity;
        bool allowOverride;
        std::string storedApi; // "api": the backend's URL
        std::string rid;
        std::string clientUrl; // "api": the backend's URL
        bool clientCa;
        int result;
        bool finalized;
        bool credentialsRequested;
    };
    const std::vector<Row> rows = {
        {"no identity, client supplies URL and CA", false, true, "", "rid", "api", true, 0, true, true},
        {"identity, built-in address", true, false, "api", "rid", "", false, 0, true, false},
        {"no installation RID", true, false, "api", "", "", false, PvpnErrorMissingData, false, false},
        {"no API address anywhere", false, true, "", "rid", "", false, PvpnErrorHttpsSetup, false, false},
        {"no CA bundle", false, true, "", "rid", "api", false, PvpnErrorHttpsSetup, false, false},
    };
    for (const auto& row : rows) {
        auto rowSettings = std::make_shared<FakeSettings>();
        rowSettings->hasIdentity = row.identity;
        rowSettings->certPath = api.pki("client.pem");
        rowSettings->keyPath = api.pki("client.key");
        rowSettings->allowOverride = row.allowOverride;
        rowSettings->api = row.storedApi == "api" ? api.url("") : "";
        // Only rows with an identity have a stored bundle. "no CA bundle" therefore lacks one from
        // both sources, while "no installation RID" has everything except the RID.
        rowSettings->caPem = row.identity ? ca : "";
        rowSettings->ridValue = row.rid;
        bool credentialsRequested = false;
        auto result = onScheduler([&] {
            ProvisioningManager m(&state, nullptr, scheduler.scheduler, rowSettings);
            ProvisioningManager::SetupHooks hooks;
            // The assignment is also the return value, so the hook records that it was called and
            // reports success in one step.
            hooks.createCredentialsRequest = [&] { return credentialsRequested = true; };
            m.setSetupHooks(hooks);
            m.beginSetup();
            const int code = m.finalizeSetup(
                params(row.clientUrl == "api" ? api.url("") : "", row.clientCa ? ca : ""));
            // Called even when finalizeSetup failed, to show that an update needs a finalized
            // set-up.
            const int update = m.updateSetup(params());
            return std::make_tuple(code, m.setupFinalized(), m.httpSession()->isInitialized(), m.currentApiAddress(), update);
        });
        EXPECT_EQ(std::get<0>(result), row.result) << row.name;
        EXPECT_EQ(std::get<1>(result), row.finalized) << row.name;
        EXPECT_EQ(credentialsRequested, row.credentialsRequested) << row.name;
        // The refusal does not repeat the earlier error: the row without a RID fails with
        // PvpnErrorMissingData first, yet its update gives PvpnErrorHttpsSetup.
        EXPECT_EQ(std::get<4>(result), row.finalized ? 0 : int(PvpnErrorHttpsSetup)) << row.name;
        if (row.result == 0) {
            EXPECT_TRUE(std::get<2>(result)) << row.name;
            // The same address is expected whether it came from the client or from the settings.
            EXPECT_EQ(std::get<3>(result), api.url("")) << row.name;
        }
    }
}

TEST_F(ManagerTest, UnchangedUrlAndCaAreNotAChange)
{
    readyWithIdentity();
    const auto result = onScheduler([this] {
        // Starts as the opposite of the expected answer, so the test passes only if the call
        // really writes the flag. The second half does the same with false.
        bool changed = true;
        const bool ok = manager->updateBackendUrlAndCaCerts(api.url(""), ca, changed);
        return std::make_pair(ok, changed);
    });
    EXPECT_TRUE(result.first);
    EXPECT_FALSE(result.second);
    const auto changed = onScheduler([this] {
        bool c = false;
        manager->updateBackendUrlAndCaCerts(gateway.url(""), "", c);
        return c;
    });
    EXPECT_TRUE(changed);
}

TEST_F(ManagerTest, UserAgentChanges)
{
    struct Row {
        const char* name;
        std::string storedUa;
        std::string app;
        bool hookCalled;
    };
    const std::vector<Row> rows = {
        {"first User-Agent ever", "", "App/1", false},
        {"same as stored", "App/1 Test/1", "App/1", false},
        {"changed from a stored one", "App/1 Test/1", "App/2", true},
    };
    for (const auto& row : rows) {
        auto rowSettings = std::make_shared<FakeSettings>();
        // For the first row the key stays absent altogether, so the manager gets whatever default
        // it asks for.
        if (!row.storedUa.empty())
            rowSettings->values["CachedUA"] = row.storedUa;
        int hookCalls = 0;
        const auto result = onScheduler([&] {
            ProvisioningManager m(&state, nullptr, scheduler.scheduler, rowSettings);
            ProvisioningManager::SetupHooks hooks;
            hooks.userAgentChanged = [&] { ++hookCalls; return true; };
            m.setSetupHooks(hooks);
            VELClientInitializationParams p{row.app, "en", "", ""};
            const bool first = m.setUserAgent(p);
            // The first call has already stored the new value, so repeating it must report no
            // change and leave the hook count as it was.
            const bool again = m.setUserAgent(p);
            return std::make_tuple(first, again, m.sessionConfiguration()->headers()["User-Agent"]);
        });
        EXPECT_EQ(std::get<0>(result), row.hookCalled) << row.name;
        EXPECT_FALSE(std::get<1>(result)) << row.name;
        EXPECT_EQ(hookCalls, row.hookCalled ? 1 : 0) << row.name;
        EXPECT_EQ(std::get<2>(result), row.app + " Test/1") << row.name;
        // The cache is updated in every row, including the first, where no hook runs.
        EXPECT_EQ(rowSettings->values["CachedUA"], row.app + " Test/1") << row.name;
    }
}

TEST_F(ManagerTest, GatewayRequestsGoToTheApiWhileDisconnected)
{
    readyWithIdentity();
    struct Row {
        const char* name;
        ProvisioningApi api;
        bool connected;
        bool expectGateway;
    };
    const std::vector<Row> rows = {
        {"status, disconnected", ProvisioningApi::ClientStatus, false, false},
        {"status, connected", ProvisioningApi::ClientStatus, true, true},
        {"config, connected", ProvisioningApi::Config, true, false},
        {"health, connected", ProvisioningApi::Health, true, true},
    };
    for (const auto& row : rows) {
        state.connected = row.connected;
        const std::string url = onScheduler([&] { return manager->apiUrl(row.api); });
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; a URL for the other backend gives npos, not 0.
        EXPECT_EQ(url.rfind(row.expectGateway ? gateway.url("") : api.url(""), 0), 0u) << row.name;
    }
    // Built for the gateway while connected, sent after the tunnel went down.
    state.connected = true;
    const std::string url = onScheduler([&] { return manager->apiUrl(ProvisioningApi::ClientStatus); });
    // The URL already names the gateway at this point. The request can reach the API backend only
    // if the route is chosen again on sending.
    state.connected = false;
    auto sent = send(url);
    ASSERT_TRUE(sent.first);
    ASSERT_TRUE(sent.second->wait());
    EXPECT_TRUE(sent.second->succeeded);
    // The table above only built URLs and sent nothing, so any entry here would come from this
    // request.
    EXPECT_TRUE(gateway.requests().empty());
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/vel-prov/0/a/client-status");
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "App/2.0 Test/1");
    EXPECT_EQ(requests[0]["headers"]["Accept-Language"], "en;q=1.0, en;q=0.5");
    // Shows that the certificate from clientIdentity was really presented in the TLS handshake.
    EXPECT_EQ(requests[0]["client_subject"], "commonName=mock-client");
    // While connected it stays on the gateway.
    state.connected = true;
    auto viaGateway = send(onScheduler([&] { return manager->apiUrl(ProvisioningApi::Health); }));
    ASSERT_TRUE(viaGateway.second->wait());
    EXPECT_EQ(gateway.requests().size(), 1u);
}

TEST_F(ManagerTest, UnusableJsonRepliesBecomeFailures)
{
    readyWithIdentity();
    struct Row {
        const char* name;
        nlohmann::json answer;
        bool succeeded;
        bool reachesHandler; // only an object is handed to the reply handler
    };
    const std::vector<Row> rows = {
        {"object", {{"json", {{"result", "ok"}}}}, true, true},
        {"not JSON", {{"body", "<html>oops</html>"}}, false, false},
        {"empty body", {{"body", ""}}, false, false},
        {"array", {{"json", nlohmann::json::array({1, 2})}}, false, false},
        {"number", {{"json", 42}}, false, false},
        {"wrong member type", {{"json", {{"result", 5}}}}, false, true},
        {"missing member", {{"json", {{"other", "x"}}}}, false, true},
    };
    int index = 0;
    for (const auto& row : rows) {
        // Rotating over three paths keeps each below the queue's burst limit.
        const ProvisioningApi paths[] = {ProvisioningApi::ClientStatus, ProvisioningApi::ProtectionLogConfig,
                                         ProvisioningApi::ProtectionLog};
        const ProvisioningApi path = paths[index % 3];
        // Scripted under the bare path, before the request goes out; the query added below is not
        // part of the key.
        api.script({{provisioningApiEntry(path).path, row.answer}});
        // The index moves on only after the path was picked: the fourth row has index 3, so it
        // returns to ClientStatus, but with "?n=3" instead of "?n=0".
        const std::string query = "?n=" + std::to_string(index++); // distinct requests
        std::string seen;
        std::atomic<bool> reached{false};
        auto sent = send(onScheduler([&] { return manager->apiUrl(path, query); }), true,
                         [&seen, &reached](const nlohmann::json& reply) {
                             // Set before the member is read, so it stays true when the next line
                             // throws: at() for a missing "result", get() for the number 5.
                             reached = true;
                             seen = reply.at("result").get<std::string>();
                         });
        ASSERT_TRUE(sent.first) << row.name;
        ASSERT_TRUE(sent.second->wait()) << row.name;
        std::lock_guard<std::mutex> lock(sent.second->mutex);
        EXPECT_EQ(reached.load(), row.reachesHandler) << row.name;
        if (row.succeeded) {
            EXPECT_EQ(seen, "ok") << row.name;
            EXPECT_EQ(sent.second->error, 0) << row.name;
        } else {
            EXPECT_EQ(sent.second->error, PvpnErrorHttpStatus) << row.name;
            // The value is the HTTP status of the reply. The exchange itself went well with 200;
            // only the content was unusable.
            EXPECT_EQ(sent.second->value, 200) << row.name;
        }
    }
}

TEST_F(ManagerTest, IdenticalRequestWhileTheFirstWaitsFailsAtOnceWith122)
{
    readyWithIdentity();
    // The delay keeps the first request unanswered while the second one is sent.
    api.script({{"/vel-prov/0/a/config", {{"delay_ms", 300}}}});
    const std::string url = api.url("/vel-prov/0/a/config");
    auto first = send(url);
    ASSERT_TRUE(first.first);
    auto second = send(url);
    EXPECT_FALSE(second.first);
    {
        std::lock_guard<std::mutex> lock(second.second->mutex);
        // Read without wait(): the failure callback has already run by the time send returns.
        EXPECT_EQ(second.second->error, PvpnErrorDuplicateRequest);
    }
    ASSERT_TRUE(first.second->wait());
    EXPECT_TRUE(first.second->succeeded);
    // Succeeded a moment ago: still refused.
    EXPECT_FALSE(send(url).first);
}

} // namespace
