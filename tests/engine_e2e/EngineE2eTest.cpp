// The composed engine against the mock backend and the real helper:
// provisioning on first start, renewal through the helper's temporary key,
// configuration downloads, a helper that never answers, power notices and
// the protection-log flag.
#include "tests/e2e/E2eEngineNetwork.h"
#include "tests/engine_e2e/EngineProcessFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LoopbackPort.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

using namespace enginee2e;
using nlohmann::json;

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// First start: the engine posts its keychain key's public key, the backend's
// client CA signs it, the helper stores the certificate next to the key and
// the next backend request presents it.
TEST_F(EngineE2eTest, FirstStartObtainsClientCertificateAndPresentsIt)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", "\"site_list\"");
    ASSERT_TRUE(waitUntil([&] { return !backendRequests("/vel-prov/0/a/config").empty(); }, std::chrono::seconds(40)))
        << diagnostics();

    const auto credentials = backendRequests("/vel-prov/0/id2");
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(credentials[0].value("client_subject", std::string()), "") << "the first request has no identity yet";
    const json posted = json::parse(credentials[0].value("body", std::string()), nullptr, false);
    ASSERT_TRUE(posted.is_object() && posted.contains("key"));
    EXPECT_EQ(m_helper->logCount("storeClientCertificate: Updating certificate"), 1u) << diagnostics();

    // Every later request carries the issued certificate: the backend's TLS
    // checked it against its client CA and that the engine holds its key,
    // which the helper's keychain alone keeps (this test cannot open it: its
    // secret is for the helper and the programs the helper trusts).
    bool afterCredentials = false;
    size_t later = 0;
    for (const auto& r : m_backend.requests()) {
        if (afterCredentials) {
            ++later;
            EXPECT_EQ(r.value("client_subject", std::string()), "commonName=mock-client") << r.dump();
        }
        afterCredentials = afterCredentials || r.value("path", std::string()) == "/vel-prov/0/id2";
    }
    EXPECT_GT(later, 0u);

    // The client status's backend time reached the clock that decides
    // certificate renewal (the mock reports its wall clock).
    ASSERT_TRUE(waitUntil([&] { return storedSetting("SubscriptionNow").is_number_integer(); }, std::chrono::seconds(20)))
        << diagnostics();
    const long long backendNow = storedSetting("SubscriptionNow").get<long long>();
    EXPECT_LE(std::llabs(backendNow - static_cast<long long>(::time(nullptr))), 60) << backendNow;
}

// Renewal: the backend's clock says more than half of the certificate's
// validity has passed, so at a client's start-up the engine has the helper
// make its temporary key, gets that key signed and has the helper make key
// and certificate the client identity; every later backend request presents
// the renewed certificate. The engine checks at most twice a day, and its
// first check came before it had an identity: the check's time is taken out
// of the settings while engine and helper are down.
TEST_F(EngineE2eTest, RenewalThroughTheHelpersTemporaryKeyIsPresentedNext)
{
    // The mock issues certificates for 30 days; its clock runs 20 days ahead.
    const long long ahead = static_cast<long long>(::time(nullptr)) + 20 * 24 * 3600;
    m_backend.script({{"/vel-prov/0/a/client-status", {{"json", {{"result", "ok"}, {"now", ahead}}}}}},
                     {{"/vel-prov/0/a/renew", "renewed-client"}});
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto first = listener("first", "\"site_list\"");
    ASSERT_TRUE(waitUntil([&] { return storedSetting("SubscriptionNow") == json(ahead); }, std::chrono::seconds(40)))
        << diagnostics();
    ASSERT_EQ(m_helper->logCount("storeClientCertificate: Updating certificate"), 1u) << diagnostics();
    first.reset();

    m_engine.reset();
    m_helper->stop();
    const std::string store =
        m_root.file("var/lib/ombrix/preferences/" + customizationValue("BundleId") + ".json");
    json settings = json::parse(readFile(store), nullptr, false);
    ASSERT_TRUE(settings.is_object() && settings.contains("CertRenewalCheckTime")) << readFile(store);
    settings.erase("CertRenewalCheckTime");
    ASSERT_TRUE(testsupport::writeFile(store, settings.dump()));
    ::unlink(m_root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock").c_str());
    ASSERT_NO_FATAL_FAILURE(startAll());

    auto second = listener("second", "\"site_list\"");
    ASSERT_TRUE(waitUntil([&] { return !backendRequests("/vel-prov/0/a/renew").empty(); }, std::chrono::seconds(40)))
        << diagnostics();
    ASSERT_TRUE(waitUntil([&] { return m_helper->logCount("Set temporary private key as main private key") == 1; },
                          std::chrono::seconds(30)))
        << diagnostics();
    // The renewal posted another key than the first request: the helper's
    // temporary one.
    const json issued = json::parse(backendRequests("/vel-prov/0/id2")[0].value("body", ""), nullptr, false);
    const json renewed = json::parse(backendRequests("/vel-prov/0/a/renew")[0].value("body", ""), nullptr, false);
    ASSERT_TRUE(issued.is_object() && renewed.is_object());
    EXPECT_FALSE(renewed.value("key", "").empty());
    EXPECT_NE(issued.value("key", ""), renewed.value("key", ""));

    // The next request the engine makes presents the renewed certificate
    // (the backend checked it against its client CA and the engine's key).
    const size_t before = m_backend.requests().size();
    ASSERT_TRUE(request({{"change_current_language", {{"language", "de"}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil([&] { return m_backend.requests().size() > before; }, std::chrono::seconds(30)))
        << diagnostics();
    const auto after = m_backend.requests();
    for (size_t i = before; i < after.size(); ++i)
        EXPECT_EQ(after[i].value("client_subject", std::string()), "commonName=renewed-client") << after[i].dump();
}

// A configuration download reaches the client as its site list, is kept in
// the settings through the helper, and its message of the day reaches the
// client once it is ready for backend messages; the settings upload that
// follows carries the device id.
TEST_F(EngineE2eTest, ConfigurationDownloadDeliversSitesSettingsAndBackendMessage)
{
    json config = configWithSites({"alpha", "beta"});
    config["motd"] = {{"motd-id", "welcome-1"}, {"title", "Welcome"}, {"message", "Hello from the backend"}};
    m_backend.script({{"/vel-prov/0/a/config", {{"json", config}}}});
    ASSERT_NO_FATAL_FAILURE(startAll());
    // The message of the day is handled before the sites of the same reply.
    auto client = listener("client", "\"site_list\"",
                           {{{"client_ready_for_event", "backend_message"}, {"sentFromUserId", "0"}}});
    ASSERT_EQ(client->waitExit(std::chrono::seconds(45)), 0) << client->output() << diagnostics();

    const auto lists = eventsIn(client->output(), "site_list");
    ASSERT_FALSE(lists.empty()) << client->output();
    EXPECT_EQ(siteIds(lists.back()), (std::vector<std::string>{"alpha", "beta"}));
    const auto messages = eventsIn(client->output(), "backend_error_with_text");
    ASSERT_EQ(messages.size(), 1u) << client->output();
    EXPECT_NE(messages[0].dump().find("Welcome"), std::string::npos) << messages[0].dump();

    // The engine's settings upload names this device.
    ASSERT_TRUE(waitUntil([&] { return !backendRequests("/vel-prov/0/a/client-config").empty(); },
                          std::chrono::seconds(20)));
    const json upload = json::parse(backendRequests("/vel-prov/0/a/client-config")[0].value("body", ""), nullptr, false);
    ASSERT_TRUE(upload.is_object() && upload.contains("sessionid") && upload["sessionid"].is_string());
    // As the backend reads it: the 8 key bytes undo the scrambling of the 38
    // identifier bytes, whose last three are 1 and the status bytes, which
    // the engine's start has set.
    const std::vector<uint8_t> raw = fromHex(upload["sessionid"].get<std::string>());
    ASSERT_EQ(raw.size(), 46u) << upload["sessionid"];
    std::vector<uint8_t> identifier;
    for (size_t i = 0; i < 38; ++i)
        identifier.push_back(raw[8 + i] ^ static_cast<uint8_t>(raw[7 - i % 8] + 0x5B));
    EXPECT_EQ(std::vector<uint8_t>(identifier.end() - 3, identifier.end()), (std::vector<uint8_t>{1, 1, 1}));

    const std::string stored = storedText("SiteList");
    EXPECT_NE(stored.find("\"alpha\""), std::string::npos) << stored;

    // A client that connects later, as a window opened after the engine has
    // its sites, hears the list at its start without asking for it.
    auto later = listener("later", "\"site_list\"");
    ASSERT_EQ(later->waitExit(std::chrono::seconds(45)), 0) << later->output() << diagnostics();
    const auto heard = eventsIn(later->output(), "site_list");
    ASSERT_FALSE(heard.empty()) << later->output();
    EXPECT_EQ(siteIds(heard.back()), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_TRUE(heard.back().value("has_site_list", false)) << heard.back().dump();
}

// The first client names a backend that refuses every connection, so the
// engine's credentials request fails; a later client names the real one,
// which the engine then asks for credentials, and its sites arrive.
TEST_F(EngineE2eTest, BackendNamedAfterAFailedCredentialsRequestIsAskedAgain)
{
    m_backend.script({{"/vel-prov/0/a/config", {{"json", configWithSites({"alpha"})}}}});
    const testsupport::RefusingLoopbackPort refusing;
    ASSERT_NE(refusing.port(), 0);
    ASSERT_NO_FATAL_FAILURE(startAll());
    const json init = {{"init",
                        {{"userId", "0"},
                         {"appUserAgent", "E2eTest/1.0"},
                         {"currentLanguage", "en"},
                         {"backendUrlFromClient", "https://127.0.0.1:" + std::to_string(refusing.port())},
                         {"backendCaPemFromClient", clientCaPem()}}},
                       {"sentFromUserId", "0"}};
    // The first client starts the agent and hears of the failure.
    std::vector<std::string> args = m_wrapper;
    args.insert(args.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--request", init.dump(), "--until",
                             "\"error\"", "--time-limit", "40"});
    Child first(args, m_env, m_root.file("first.out"));
    ASSERT_EQ(first.waitExit(std::chrono::seconds(45)), 0) << first.output() << diagnostics();
    ASSERT_TRUE(waitUntil([&] { return logCount("credentials request failed") > 0; }, std::chrono::seconds(20)))
        << diagnostics();
    EXPECT_TRUE(backendRequests("/vel-prov/0/id2").empty());

    auto named = listener("named", "\"site_list\"");
    ASSERT_EQ(named->waitExit(std::chrono::seconds(60)), 0) << named->output() << diagnostics();
    const auto lists = eventsIn(named->output(), "site_list");
    ASSERT_FALSE(lists.empty()) << named->output();
    EXPECT_EQ(siteIds(lists.back()), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(backendRequests("/vel-prov/0/id2").size(), 1u);
}

// Configurations that must not replace the lists: the engine keeps the old
// ones, tells the client those, and does not store the bad reply.
TEST_F(EngineE2eTest, MalformedConfigurationKeepsTheOldLists)
{
    const struct {
        const char* name;
        json config;
    } rows[] = {
        {"site of the wrong shape", {{"sites", json::array({{{"id", 7}}})}, {"groups", json::array()}}},
        {"no group list", {{"sites", configWithSites({"gamma"})["sites"]}}},
        {"not an object", json::array({1, 2})},
    };
    m_backend.script({{"/vel-prov/0/a/config", {{"json", configWithSites({"alpha", "beta"})}}}});
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto first = listener("first", "\"site_list\"");
    ASSERT_EQ(first->waitExit(std::chrono::seconds(45)), 0) << first->output() << diagnostics();
    const std::string storedBefore = storedText("SiteList");
    ASSERT_NE(storedBefore.find("\"beta\""), std::string::npos) << storedBefore;

    const char* languages[] = {"de", "fr", "es"};
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        m_backend.script({{"/vel-prov/0/a/config", {{"json", r.config}}}});
        const size_t downloads = backendRequests("/vel-prov/0/a/config").size();
        // A language change makes the engine download the configuration again.
        ASSERT_TRUE(request({{"change_current_language", {{"language", languages[row++]}}}, {"sentFromUserId", "0"}}));
        ASSERT_TRUE(waitUntil([&] { return backendRequests("/vel-prov/0/a/config").size() > downloads; },
                              std::chrono::seconds(20)))
            << diagnostics();
        auto check = listener("check", "\"site_list\"", {{{"get_site_list", json::object()}, {"sentFromUserId", "0"}}});
        ASSERT_EQ(check->waitExit(std::chrono::seconds(45)), 0) << check->output();
        const auto lists = eventsIn(check->output(), "site_list");
        ASSERT_FALSE(lists.empty());
        EXPECT_EQ(siteIds(lists.back()), (std::vector<std::string>{"alpha", "beta"}));
        EXPECT_EQ(storedText("SiteList"), storedBefore);
    }
}

// A helper that falls silent (stopped) while the engine stores its new
// certificate costs the engine the helper's time limit (10 s), no more; then
// it serves clients again, and the helper's late reply changes nothing.
TEST_F(EngineE2eTest, SilentHelperCostsTheTimeLimitAndTheEngineRecovers)
{
    // The certificate comes late enough for the helper to be stopped first.
    m_backend.script({{"/vel-prov/0/id2", {{"default", true}, {"delay_ms", 3000}}}});
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", "never-printed", {}, 60);
    ASSERT_TRUE(waitUntil([&] { return !backendRequests("/vel-prov/0/id2").empty(); }, std::chrono::seconds(40)))
        << diagnostics();
    // The backend answers 3 s after the request came in.
    const double certificateSent = backendRequests("/vel-prov/0/id2")[0].value("time", 0.0) + 3.0;
    ASSERT_TRUE(m_helper->silence());
    // Requests are answered at once until the engine's scheduler waits for
    // the helper; one that comes in meanwhile is answered when the wait ends.
    // (Round trips are quick: the loop is bounded by time, well past the
    // certificate's arrival, not by a count.)
    // A round trip that a loaded machine makes slow before the certificate
    // has arrived is not the engine's wait: only one that ends after it counts.
    const auto wallNow = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    bool held = false;
    for (const auto until = Clock::now() + std::chrono::seconds(30); !held && Clock::now() < until;) {
        const auto asked = Clock::now();
        ASSERT_EQ(siteListRoundTrip(25), 0) << diagnostics();
        held = Clock::now() - asked >= std::chrono::seconds(2) && wallNow() > certificateSent;
    }
    ASSERT_TRUE(held) << "the engine did not wait for the helper";
    const double waited = wallNow() - certificateSent;
    EXPECT_GE(waited, 7.0) << "the engine did not wait for the helper";
    EXPECT_LE(waited, 16.0) << "the wait was not bounded by the time limit";
    EXPECT_EQ(m_helper->logCount("storeClientCertificate: Updating certificate"), 0u) << diagnostics();
    // The helper goes on and answers the held command late.
    m_helper->resume();
    ASSERT_TRUE(waitUntil([&] { return m_helper->logCount("storeClientCertificate: Updating certificate") == 1; },
                          std::chrono::seconds(20)))
        << diagnostics();
    // The reply to the held command finds the engine's wait over and is
    // dropped. Which command the stop caught depends on timing: the
    // certificate's store, or a settings write the engine makes around it.
    EXPECT_TRUE(waitUntil([&] { return logCount("wait timeout. ignore callback") >= 1; }, std::chrono::seconds(20)))
        << diagnostics();
    // Then the engine is alive and answers at once again.
    const auto again = Clock::now();
    EXPECT_EQ(siteListRoundTrip(10), 0) << diagnostics();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - again).count(), 5000);
    EXPECT_EQ(m_engine->waitExit(std::chrono::milliseconds(0)), -1) << "the engine ended";
}

// The engine in the end-to-end network, where the gateway's site connects
// through the real tunnel.
class EngineTunnelTest : public e2e::InE2eNetwork<EngineE2eTest> {
protected:
    std::string backendUrl() const override { return gatewayBackendUrl(); }
    std::string clientCaPem() const override { return gatewayCaPem(); }
    // Once the gateway's site is listed, connects to it and waits until the
    // tunnel is up; `watcher` is a listener that stays registered.
    void connectTunnel(Child& watcher)
    {
        const std::string listed = std::string("\"id\":\"") + e2e::E2eGateway::kSiteId + "\"";
        ASSERT_TRUE(waitUntil([&] { return watcher.output().find(listed) != std::string::npos; },
                              std::chrono::seconds(60)))
            << watcher.output() << diagnostics();
        ASSERT_TRUE(request({{"connect", {{"site_id", e2e::E2eGateway::kSiteId}}}, {"sentFromUserId", "0"}}));
        ASSERT_TRUE(waitUntil([&] { return watcher.output().find("\"state\":4005") != std::string::npos; },
                              std::chrono::seconds(90)))
            << watcher.output() << diagnostics();
    }
};

// The host's sleep and wake notices reach the running agent, which handles
// the sleep state on its own thread while the tunnel is up, and the tunnel's
// protocol takes them: the management interface holds openvpn in sleep.
TEST_F(EngineTunnelTest, SleepAndWakeNoticesReachTheAgent)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto watcher = listener("watcher", "no-such-event-text", {}, 200);
    ASSERT_NO_FATAL_FAILURE(connectTunnel(*watcher));
    for (const bool sleeping : {true, false}) {
        SCOPED_TRACE(sleeping ? "sleep" : "wake");
        const std::string handled = std::string("current is sleep state:") + (sleeping ? "yes" : "no");
        const size_t before = engineLog().find(handled) == std::string::npos ? 0 : 1;
        ASSERT_TRUE(emitSleep(sleeping));
        EXPECT_TRUE(waitUntil([&] { return engineLog().find(handled) != std::string::npos; }, std::chrono::seconds(10)))
            << diagnostics();
        EXPECT_EQ(before, 0u);
    }
}

// A site the user chooses while a configuration reply is on its way is the
// site the engine keeps and connects to next. The reply either holds the
// same sites, or lacks a list: then neither list is replaced, and the chosen
// site, still in the engine's list, is no vanished default, even where the
// reply's own sites leave it out. Each choice differs from the backend's
// nearest site, which would take a forgotten choice's place.
TEST_F(EngineTunnelTest, ASiteChosenWhileAConfigurationIsOnItsWayIsKeptAndConnected)
{
    ASSERT_NO_FATAL_FAILURE(scriptGatewaySiteList(json::array({{{"group", "g-n"}, {"display-name", "North"}}}),
                                                  json::array({{{"id", "s4"}, {"group", "g-n"}, {"long", "Bergen"}},
                                                               {{"id", "s7"}, {"group", "g-n"}, {"long", "Turku"}},
                                                               {{"id", "s9"}, {"group", "g-n"}, {"long", "Oulu"}}}),
                                                  {{"auto-selection", {{"nearest-site", "s4"}}}}));
    const json listed = gatewayConfig();
    json noSiteList = listed;
    noSiteList.erase("sites");
    noSiteList.erase("groups");
    json sitesWithoutGroups = listed;
    sitesWithoutGroups.erase("groups");
    sitesWithoutGroups["sites"] = json::array({listed["sites"][0]});
    const struct {
        const char* name;
        json reply;
        const char* chosen;
        const char* language; // a change makes the engine download the configuration
    } rows[] = {
        {"the same sites", listed, "s7", "de"},
        {"no site list", noSiteList, "s9", "fr"},
        {"sites without groups", sitesWithoutGroups, "s7", "es"},
    };
    const std::string configPath = "/vel-prov/0/a/config";
    const std::vector<std::string> allSites{"s4", "s7", "s9"};
    // The engine's site list as a client hears it when it asks.
    auto askSiteList = [&] {
        std::vector<std::string> args = m_wrapper;
        args.insert(args.end(), {OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--request",
                                 json({{"get_site_list", json::object()}, {"sentFromUserId", "0"}}).dump(), "--until",
                                 "\"site_list\"", "--time-limit", "30"});
        Child asker(args, m_env, m_root.file("asker.out"));
        EXPECT_EQ(asker.waitExit(std::chrono::seconds(35)), 0) << asker.output();
        const auto lists = eventsIn(asker.output(), "site_list");
        return lists.empty() ? json() : lists.back();
    };

    ASSERT_NO_FATAL_FAILURE(startAll());
    auto watcher = listener("watcher", "no-such-event-text", {}, 280);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto lists = eventsIn(watcher->output(), "site_list");
            return !lists.empty() && siteIds(lists.back()) == allSites;
        },
        std::chrono::seconds(60)))
        << watcher->output() << diagnostics();
    ASSERT_TRUE(waitUntil([&] { return storedSetting("DefaultSite") == "s4"; }, std::chrono::seconds(20)))
        << diagnostics();

    int held = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string release = "release-config-" + std::to_string(++held);
        ASSERT_NO_FATAL_FAILURE(
            scriptGatewayBackend({{configPath, {{"json", row.reply}, {"hold_until", release}}}}));
        const size_t asked = gatewayBackendRequests(configPath).size();
        ASSERT_TRUE(request({{"change_current_language", {{"language", row.language}}}, {"sentFromUserId", "0"}}));
        ASSERT_TRUE(waitUntil([&] { return gatewayBackendRequests(configPath).size() > asked; },
                              std::chrono::seconds(30)))
            << diagnostics();

        // The reply is held: the user chooses, as the window does.
        ASSERT_TRUE(request({{"set_automatic_site_selection", {{"is_automatic", false}}}, {"sentFromUserId", "0"}}));
        ASSERT_TRUE(request({{"set_current_site", {{"site_id", row.chosen}}}, {"sentFromUserId", "0"}}));
        ASSERT_TRUE(waitUntil([&] { return storedSetting("DefaultSite") == row.chosen; }, std::chrono::seconds(30)))
            << diagnostics();
        ASSERT_LT(logCount("receivedConfig: size:"), gatewayBackendRequests(configPath).size())
            << "the reply came before the choice";

        // Every reply the backend owes reaches the engine, which then
        // answers a client's question after handling them.
        ASSERT_TRUE(testsupport::writeFile(gateway().backendStateDir() + "/" + release, ""));
        ASSERT_TRUE(waitUntil(
            [&] { return logCount("receivedConfig: size:") >= gatewayBackendRequests(configPath).size(); },
            std::chrono::seconds(60)))
            << diagnostics();
        const json list = askSiteList();
        EXPECT_EQ(siteIds(list), allSites) << list.dump();
        EXPECT_EQ(list.value("current_site", ""), row.chosen) << list.dump();
        EXPECT_EQ(storedSetting("DefaultSite"), json(row.chosen)) << diagnostics();
    }

    // A connect that names no site goes to the last choice.
    const std::string chosen = rows[std::size(rows) - 1].chosen;
    ASSERT_TRUE(request({{"connect", {{"site_id", ""}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const json& status : eventsIn(watcher->output(), "vpn_status_changed"))
                if (status.value("state", 0) == 4005)
                    return true;
            return false;
        },
        std::chrono::seconds(90)))
        << watcher->output() << diagnostics();
    for (const json& status : eventsIn(watcher->output(), "vpn_status_changed")) {
        if (status.value("state", 0) == 4003 || status.value("state", 0) == 4005) {
            EXPECT_EQ(status.value("selected_site", json::object()).value("id", ""), chosen) << status.dump();
        }
    }
}

// A loaded configuration's protection-log flag decides whether the engine
// asks the backend to change the client's protection log at all.
struct ProtectionLogRow {
    const char* name;
    json features;
    bool requestSent;
};

class ProtectionLogE2eTest : public EngineE2eTest, public ::testing::WithParamInterface<ProtectionLogRow> {};

TEST_P(ProtectionLogE2eTest, ConfigurationFlagGatesTheProtectionLogRequest)
{
    json config = configWithSites({"alpha"});
    config["config"] = GetParam().features;
    m_backend.script({{"/vel-prov/0/a/config", {{"json", config}}}});
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto client = listener("client", "\"site_list\"");
    ASSERT_EQ(client->waitExit(std::chrono::seconds(45)), 0) << client->output() << diagnostics();
    const size_t downloads = backendRequests("/vel-prov/0/a/config").size();
    ASSERT_TRUE(request({{"update_protection_log_config", {{"userAccountId", "0"}, {"enabled", true}}},
                         {"sentFromUserId", "0"}}));
    // A later request through the same queue: once it reached the backend,
    // an earlier protection-log request would have too.
    ASSERT_TRUE(request({{"change_current_language", {{"language", "de"}}}, {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil([&] { return backendRequests("/vel-prov/0/a/config").size() > downloads; },
                          std::chrono::seconds(20)))
        << diagnostics();
    if (GetParam().requestSent)
        EXPECT_TRUE(waitUntil([&] { return !backendRequests("/vel-prov/0/a/protection-log-config").empty(); },
                              std::chrono::seconds(20)))
            << diagnostics();
    else
        EXPECT_TRUE(backendRequests("/vel-prov/0/a/protection-log-config").empty());
}

// Another user takes the console while the protection log runs: the next
// connected check switches the log off once. The checks after that read the
// stored configuration ("off" now), not whether the backend permits a log,
// so they send nothing.
TEST_F(EngineTunnelTest, UserSwitchStopsTheProtectionLogOnce)
{
    const std::string seat = m_root.file("run/systemd/seats/seat0");
    ASSERT_EQ(testsupport::run({"/bin/mkdir", "-p", m_root.file("run/systemd/seats")}).exitCode, 0);
    ASSERT_TRUE(testsupport::writeFile(seat, "ACTIVE_UID=0\n"));
    json config = gatewayConfig();
    config["config"] = {{"protection-log-mode", "enabled"}, {"prot-log-duration", 30}};
    ASSERT_NO_FATAL_FAILURE(scriptGatewayBackend(
        {{"/vel-prov/0/a/config", {{"json", config}}},
         {"/vel-prov/0/a/protection-log-config",
          {{"sequence", json::array({{{"json", {{"result", "ok"}, {"enabled", "on"}}}},
                                     {{"json", {{"result", "ok"}, {"enabled", "off"}}}}})}}}}));
    // While connected the engine reaches the backend through the tunnel's
    // gateway address: here the gateway's backend, whose outer address the
    // tunnel leaves outside.
    ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(m_root.file("var/lib/ombrix/preferences"),
                                                    customizationValue("BundleId"), "GatewayBackendUrl", "string",
                                                    gatewayBackendUrl()));
    // Each connected check writes a debug record, which the log keeps when
    // its configuration says so.
    ASSERT_EQ(testsupport::run({"/bin/mkdir", "-p", m_root.file("etc/ombrix")}).exitCode, 0);
    ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/ombrix/oslog.conf"), "* debug\n"));
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto watcher = listener("watcher", "no-such-event-text", {}, 200);
    // The configuration that permits a protection log is in once the
    // gateway's site is.
    const std::string listed = std::string("\"id\":\"") + e2e::E2eGateway::kSiteId + "\"";
    ASSERT_TRUE(waitUntil([&] { return watcher->output().find(listed) != std::string::npos; },
                          std::chrono::seconds(60)))
        << watcher->output() << diagnostics();
    ASSERT_TRUE(request({{"update_protection_log_config", {{"userAccountId", "0"}, {"enabled", true}}},
                         {"sentFromUserId", "0"}}));
    ASSERT_TRUE(waitUntil([&] { return watcher->output().find("protection_log_config_response") != std::string::npos; },
                          std::chrono::seconds(20)))
        << watcher->output() << diagnostics();
    ASSERT_NO_FATAL_FAILURE(connectTunnel(*watcher));

    // Waits for the next connected check and for everything it does: a
    // client request answered after it by the same scheduler thread.
    const std::string check = "connected check";
    auto nextCheckDone = [&] {
        const size_t seen = logCount(check);
        ASSERT_TRUE(waitUntil([&] { return logCount(check) > seen; }, std::chrono::seconds(15)))
            << diagnostics();
        ASSERT_EQ(siteListRoundTrip(15), 0);
    };
    const std::string stopping = "Stopping protection log because of user switch";
    ASSERT_NO_FATAL_FAILURE(nextCheckDone()); // remembers the console user
    ASSERT_TRUE(testsupport::writeFile(seat, "ACTIVE_UID=65534\n"));
    ASSERT_TRUE(waitUntil([&] { return logCount(stopping) == 1; }, std::chrono::seconds(15)))
        << diagnostics();
    ASSERT_NO_FATAL_FAILURE(nextCheckDone());
    EXPECT_EQ(logCount(stopping), 1u) << diagnostics();
    // The tunnel stayed up all along: its own address is no new host address.
    EXPECT_EQ(logCount("Reconnect VPN due new IP address"), 0u) << diagnostics();
    const auto configs = gatewayBackendRequests("/vel-prov/0/a/protection-log-config");
    ASSERT_EQ(configs.size(), 2u) << diagnostics();
    EXPECT_EQ(json::parse(configs[1].value("body", ""), nullptr, false), (json{{"enabled", "off"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ProtectionLogE2eTest,
    ::testing::Values(ProtectionLogRow{"enabled", {{"protection-log-mode", "enabled"}, {"prot-log-duration", 30}}, true},
                      ProtectionLogRow{"no_duration", {{"protection-log-mode", "enabled"}}, false},
                      ProtectionLogRow{"disabled", json::object(), false}),
    testsupport::NameOfRow());

} // namespace
