// Configuration download against the mock backend: what a configuration
// changes (sites, settings, flags, the message of the day) and what a
// malformed one must leave alone.
#include "tests/provisioning/ConfigTestFixture.h"

using namespace configtest;
using json = nlohmann::json;

namespace {

// Builds one site entry that the download accepts, so a test can spoil a single member and know
// that this member caused the rejection.
json site(const std::string& id, const json& vset = json())
{
    json s = {{"id", id},           {"name", "Name " + id},     {"rev-id", "r1"},
              {"dns", id + ".gw"},  {"continent", "EU"},       {"country", "FI"},
              {"latitude", 60.1},   {"longitude", 24.9},       {"group", "g1"},
              {"display-name-short", "S"}, {"display-name-long", "L"}, {"display-name-line1", "1"},
              {"display-name-line2", "2"}};
    // A default-constructed json is null, so "se" gets no "vset" member at all instead of a null
    // one.
    if (!vset.is_null())
        s["vset"] = vset;
    return s;
}

// The accepted baseline that the tests copy and then damage. Without the message of the day, a
// download adds nothing to the observer's messages, which keeps the message count in the malformed
// rows exact.
json goodConfig(bool withMotd = true)
{
    // nlohmann reads a brace list as an object only when each element is a pair starting with a
    // string. The extra braces around the single group therefore make "groups" an array holding
    // one object.
    json config = {
        {"motd", {{"motd-id", "a b/c"}, {"title", "T"}, {"message", "M"}, {"reason", "upgrade-required"},
                  {"reason-url", "https://u"}, {"reason-url-text", "U"}}},
        {"config", {{"survey", 1}, {"protection-log-mode", "beta"}, {"prot-log-duration", 30},
                    {"ipsec-disable", 1}, {"openvpn-tcp-only-disable", 2}}},
        {"sites", {site("fi", {{"v2", {{{"proto", "udp"}, {"port", 1194}, {"fragment", 1300}},
                                       {{"proto", "tcp"}, {"port", 443}}}}}),
                   site("se")}},
        {"groups", {{{"group", "g1"}, {"display-name", "Europe"}}}},
        {"auto-selection", {{"nearest-site", "se"}}},
    };
    if (!withMotd)
        config.erase("motd");
    return config;
}

// The answer describes the reply: "json" or "body" for the content and "status" for the HTTP code.
// Call it before the step that triggers the download.
void script(provisioningtest::MockBackend& backend, const json& answer)
{
    backend.script({{"/vel-prov/0/a/config", answer}});
}

// Keeps the list order, so comparing the result also checks the order of the sites.
std::vector<std::string> siteIds(const std::vector<VELSiteConfigPriv>& sites)
{
    std::vector<std::string> ids;
    for (const auto& s : sites)
        ids.push_back(s.id);
    return ids;
}

class ConfigDownloadTest : public ConfigFixture {};

// A language change of the first client start downloads (forced) and
// uploads; the downloaded configuration becomes sites, settings and a
// backend message.
TEST_F(ConfigDownloadTest, LanguageChangeDownloadsAndAppliesConfiguration)
{
    // The fixture stores "en", the same language that start() passes to finalizeSetup. Without the
    // stored value, start() sees a language change.
    settings->removeValue("Language");
    script(backend, {{"json", goodConfig()}});
    start();
    const Update update = waitUpdate(IProvisioningManagerObserver::RequestConfiguration, 0);
    EXPECT_EQ(update.error, 0);

    // The services belong to the scheduler thread, so the values are read there in one go and
    // returned as copies.
    auto result = onScheduler([this] {
        return std::make_tuple(siteIds(services->siteList()), services->groupList().size(),
                               services->configuration().ipsecDisabledByBackend(),
                               services->configuration().openVpnTcpOnlyDisabled(),
                               services->configuration().protectionLogEnabled(),
                               services->configuration().sites().getSiteConfigById("fi"));
    });
    EXPECT_EQ(std::get<0>(result), (std::vector<std::string>{"fi", "se"}));
    EXPECT_EQ(std::get<1>(result), 1u);
    EXPECT_TRUE(std::get<2>(result));
    EXPECT_FALSE(std::get<3>(result)) << "only 1 disables";
    EXPECT_TRUE(std::get<4>(result));
    const VELSiteConfigPriv fi = std::get<5>(result);
    // The scripted site has no such text; the engine supplies this line itself.
    EXPECT_EQ(fi.openVpnExtraConfig, "data-ciphers-fallback AES-128-CBC");
    ASSERT_EQ(fi.openVpnPorts.size(), 2u);
    // Each "vset" entry becomes its own element holding UDP port, TCP port and fragment, with 0
    // for what the entry lacks: udp 1194 with fragment 1300 gives {1194, 0, 1300}, and tcp 443
    // gives {0, 443, 0}.
    EXPECT_EQ(fi.openVpnPorts[0], (VELSiteOpenVpnPort{1194, 0, 1300}));
    EXPECT_EQ(fi.openVpnPorts[1], (VELSiteOpenVpnPort{0, 443, 0}));

    // The configuration has no "default" member, so the nearest site becomes the default too,
    // although "fi" comes first in the list.
    EXPECT_EQ(settings->stringValue("DefaultSite", ""), "se");
    EXPECT_EQ(settings->stringValue("NearestSite", ""), "se");
    EXPECT_TRUE(settings->boolValue("AutomaticSelectionEnabled", false));
    EXPECT_TRUE(settings->boolValue("SurveysEnabled", false));
    // Stored in whole seconds. The comparison can be exact because the clock is moved by hand and
    // this test never advances it.
    EXPECT_EQ(settings->int64Value("ClusterConfigDownloaded", 0), clock->nowMicros() / 1000000);
    const auto stored = settings->byteArrayValue("SiteList");
    EXPECT_EQ(json::parse(stored.begin(), stored.end()), goodConfig()) << "the raw reply is kept for the next start";

    // The manager's own member installs a list in the lists everyone reads.
    json onlySe = goodConfig();
    // Removes "fi", leaving "se" as the only site.
    onlySe["sites"].erase(0);
    EXPECT_EQ(onScheduler([&] {
                  const bool hasSites = manager->updateSitesFromConfig(onlySe, false);
                  return std::make_pair(hasSites, siteIds(services->siteList()));
              }),
              std::make_pair(true, std::vector<std::string>{"se"}));

    const auto messages = observer.read([](RecordingObserver& o) { return o.messages; });
    // The direct call above also passed a configuration containing "motd", yet it produced no
    // second message.
    ASSERT_EQ(messages.size(), 1u);
    // The space and the slash are dropped and a prefix added, so "a b/c" becomes "MOTD_abc". The
    // acknowledgement below is stored under this same id.
    EXPECT_EQ(messages[0].id, "MOTD_abc");
    // The reason of a message of the day gets the prefix "motd-"; a failure reply's reason,
    // checked in the next test, arrives without it.
    EXPECT_EQ(messages[0].reason, "motd-upgrade-required");
    EXPECT_EQ(messages[0].title, "T");
    EXPECT_EQ(messages[0].urlText, "U");

    // The upload finishes independently of the download update, so it is polled for.
    ASSERT_TRUE(VELTest::eventually([this] { return !requestsTo("/vel-prov/0/a/client-config").empty(); }));
    EXPECT_EQ(requestsTo("/vel-prov/0/a/config").at(0).value("method", ""), "GET");

    // An acknowledged message is not offered again when the stored
    // configuration is loaded at the next start.
    stop();
    settings->setStringValue("MOTD_abc", "2024-01-01");
    start();
    EXPECT_EQ(onScheduler([this] { return siteIds(services->siteList()); }), (std::vector<std::string>{"fi", "se"}));
    // The observer outlives the manager and still holds the first message, so a count of 1 means
    // the restart added none.
    EXPECT_EQ(observer.read([](RecordingObserver& o) { return o.messages.size(); }), 1u);
}

// Each malformed answer leaves the lists and the stored configuration as
// they were and tells the agent what happened.
TEST_F(ConfigDownloadTest, MalformedConfigurationKeepsTheOldLists)
{
    const json good = goodConfig(false);
    json missingLine2 = good;
    // Damages the second site while the first stays valid: one bad entry must reject the whole
    // list, not just itself.
    missingLine2["sites"][1].erase("display-name-line2");
    json noGroups = good;
    noGroups.erase("groups");
    json badNearest = good;
    badNearest["auto-selection"]["nearest-site"] = 7;
    json badDefault = good;
    badDefault["default"] = {{"id", true}};
    json badPort = good;
    badPort["sites"][0]["vset"]["v2"][0]["port"] = "1194";
    json badSurvey = good;
    badSurvey["config"]["survey"] = "yes";
    json hugeSurvey = good;
    // A valid JSON number, so a check of the type alone would let it through; it lies far beyond
    // the 64-bit limit of about 9.2e18.
    hugeSurvey["config"]["survey"] = 1e300;
    json hugeProtLog = good;
    hugeProtLog["config"]["prot-log"] = -1e300;
    json emptySites = good;
    emptySites["sites"] = json::array();

    struct Row {
        const char* name;
        json answer;
        int error;          // of the type-3 update; -1: none
        bool backendMessage; // the failure text reaches the observer
        std::vector<std::string> sitesAfter;
    };
    const std::vector<std::string> old{"fi", "se"};
    // The rows share one manager and run in order. The empty site list must stay last, because it
    // replaces the live list and later rows expecting the old sites would fail.
    const std::vector<Row> rows = {
        {"site lacking a display name", {{"json", missingLine2}}, 108, false, old},
        {"no groups", {{"json", noGroups}}, 108, false, old},
        {"nearest site not a string", {{"json", badNearest}}, 108, false, old},
        {"default id not a string", {{"json", badDefault}}, 108, false, old},
        {"port not a number", {{"json", badPort}}, 108, false, old},
        {"survey not a number", {{"json", badSurvey}}, 108, false, old},
        {"survey beyond 64 bits", {{"json", hugeSurvey}}, 108, false, old},
        {"protection-log mode beyond 64 bits", {{"json", hugeProtLog}}, 108, false, old},
        {"not JSON", {{"body", "<html>nope</html>"}}, 108, false, old},
        {"JSON array", {{"json", json::array({1})}}, 108, false, old},
        {"HTTP 500", {{"status", 500}, {"body", "x"}}, 101, false, old},
        {"upgrade required", {{"json", {{"result", "fail"}, {"reason", "upgrade-required"}, {"reason-title", "Up"}}}}, -1, true, old},
        // Accepted: an empty list is a list; the agent learns it has no sites.
        {"empty site list", {{"json", emptySites}}, 108, false, {}},
    };

    script(backend, {{"json", good}});
    start();
    // The stored language matches here, so no language change triggers a download and the test
    // asks for one itself.
    ASSERT_TRUE(onScheduler([this] { return manager->downloadConfig(true); }));
    ASSERT_EQ(waitUpdate(IProvisioningManagerObserver::RequestConfiguration, 0).error, 0);
    const auto storedGood = settings->byteArrayValue("SiteList");
    // Counts the configuration updates so far, starting at 1 for the good download. The first row
    // waits for index 1 and leaves 2, the total expected at the end of that pass.
    size_t updates = 1;
    size_t messages = 0;
    for (const auto& row : rows) {
        clock->advanceMs(30000); // outside the queue's repeat window
        script(backend, row.answer);
        ASSERT_TRUE(onScheduler([this] { return manager->downloadConfig(true); })) << row.name;
        if (row.error >= 0) {
            EXPECT_EQ(waitUpdate(IProvisioningManagerObserver::RequestConfiguration, updates++).error, row.error) << row.name;
        } else {
            // This row brings no update to wait for, so the arrival of a new message marks the end
            // of the request.
            ASSERT_TRUE(observer.waitFor([&](RecordingObserver& o) { return o.messages.size() > messages; })) << row.name;
            const auto message = observer.read([](RecordingObserver& o) { return o.messages.back(); });
            EXPECT_EQ(message.id, "") << row.name;
            EXPECT_EQ(message.reason, "upgrade-required") << row.name;
            EXPECT_EQ(message.title, "Up") << row.name;
        }
        messages += row.backendMessage ? 1 : 0;
        EXPECT_EQ(observer.read([](RecordingObserver& o) { return o.messages.size(); }), messages) << row.name;
        EXPECT_EQ(onScheduler([this] { return siteIds(services->siteList()); }), row.sitesAfter) << row.name;
        // Holds for the empty list as well: the live list becomes empty, but the stored bytes
        // remain those of the good configuration.
        EXPECT_EQ(settings->byteArrayValue("SiteList"), storedGood) << row.name;
        // Catches a surplus update, such as one sent along with the backend message.
        EXPECT_EQ(updateCount(IProvisioningManagerObserver::RequestConfiguration), updates) << row.name;
    }
}

} // namespace
