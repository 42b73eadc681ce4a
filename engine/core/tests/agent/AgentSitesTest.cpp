// Site selection, automatic selection, the site-list event and flag
// downloads, through the real dispatcher.
#include "engine/core/tests/agent/AgentRequestsFixture.h"

#include "common/VELSettingsKeys.h"

using namespace agenttest;
namespace Keys = VELSettingsKeys;

// The steps share one agent, and each starts from the site and connection that the previous one
// left. The connection is set up only as far as a step still needs it.
TEST_F(AgentRequestsFixture, SetCurrentSiteStoresPushesAndReconnectsOnlyWhenActive)
{
    startServed();
    struct Step {
        const char* name;
        bool connectFirst;
        const char* site;
        // Empty for the unknown site: a selection that can't be resolved clears the stored default
        // instead of keeping "us2".
        const char* storedDefault;
        const char* connect; // protocol connect expected, "" for none
        const char* recent;  // newest recently used site, "" for none
    } steps[] = {
        {"new site while off", false, "de1", "de1", "", ""},
        {"same site while off", false, "de1", "de1", "", ""},
        {"new site while connected", true, "us2", "us2", "proto1:connect us2", "us2"},
        {"same site while connected", true, "us2", "us2", "", "us2"},
        {"unknown site while connected", true, "xx9", "", "", "us2"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Only the first connected step gets in here. It connects to "de1" so that choosing "us2"
        // afterwards is a real change of site.
        if (step.connectFirst && !agent->isVpnConnectingOrConnected()) {
            agent->uiConnectVpn("de1");
            // Connecting to "de1" may itself be remembered, so the list is emptied to leave only
            // what the selection adds.
            settings->setStringListValue(Keys::kRecentlyUsedSites, {});
        }
        // The switch to "us2" leaves the agent connecting, so the step after it needs the tunnel
        // reported up again. The last step finds it still connected, as choosing the same site did
        // not reconnect.
        if (step.connectFirst && !agent->isVpnConnected()) {
            ASSERT_TRUE(udp().reportTunnelUp());
        }
        journal->clear();
        events->sent.clear();
        send("set_current_site", std::string(R"({"site_id":")") + step.site + "\"}");
        EXPECT_EQ(settings->getStringValue(Keys::kDefaultSite, ""), step.storedDefault);
        const auto lists = events->events("site_list");
        ASSERT_EQ(lists.size(), 1u) << "every selection pushes the site list";
        EXPECT_EQ(lists[0].value("current_site", ""), step.storedDefault);
        EXPECT_EQ(journal->withPrefix("proto1:connect"),
                  *step.connect ? std::vector<std::string>{step.connect} : std::vector<std::string>{});
        // The newest site is at the front. The unknown site is not added, so "us2" stays there in
        // the last step.
        const auto recent = settings->getStringListValue(Keys::kRecentlyUsedSites);
        EXPECT_EQ(recent.empty() ? std::string() : recent.front(), step.recent);
    }
}

// Turning automatic selection on or off pushes a status event, and the site list is added only
// when the current site changes with it. Choosing a site by hand also switches automatic selection
// off.
TEST_F(AgentRequestsFixture, AutomaticSelectionFollowsTheSuggestionAndManualChoiceTurnsItOff)
{
    startServed();
    struct Step {
        const char* name;
        // Written to the settings before each request, as the suggestion that automatic selection
        // picks up.
        const char* nearest;
        const char* key;
        const char* payload;
        bool automaticAfter;
        const char* currentAfter;
        size_t siteLists;
        size_t statusEvents;
    } steps[] = {
        {"on without suggestion", "", "set_automatic_site_selection", R"({"is_automatic":true})", true, "", 0, 1},
        {"on again: no change", "", "set_automatic_site_selection", R"({"is_automatic":true})", true, "", 0, 0},
        {"off", "", "set_automatic_site_selection", R"({"is_automatic":false})", false, "", 0, 1},
        {"on with suggestion", "us2", "set_automatic_site_selection", R"({"is_automatic":true})", true, "us2", 1, 1},
        {"manual choice", "us2", "set_current_site", R"({"site_id":"de1"})", false, "de1", 1, 1},
        {"off without change", "de1", "set_automatic_site_selection", R"({"is_automatic":false})", false, "de1", 0, 0},
        {"on, suggestion is current", "de1", "set_automatic_site_selection", R"({"is_automatic":true})", true, "de1", 0, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Changing the suggestion comes before the clearing of events, so only what the request
        // causes is counted.
        settings->setStringValue(Keys::kNearestSite, step.nearest);
        events->sent.clear();
        send(step.key, step.payload);
        EXPECT_EQ(settings->getBoolValue(Keys::kAutomaticSelectionEnabled, false), step.automaticAfter);
        EXPECT_EQ(agent->currentSite().id, step.currentAfter);
        EXPECT_EQ(eventCount("site_list"), step.siteLists);
        // In the last row the suggestion equals the current "de1": the mode changes, which gives
        // one status event, but the site does not, so no list is sent.
        EXPECT_EQ(eventCount("current_service_status"), step.statusEvents);
    }
}

TEST_F(AgentRequestsFixture, SiteListEventCarriesSitesSelectionAndSuggestion)
{
    startServed();
    settings->setStringValue(Keys::kNearestSite, "us2");
    // Set directly and not through a request, so no selection has been made and the event has to
    // work out the current site from the suggestion.
    settings->setBoolValue(Keys::kAutomaticSelectionEnabled, true);
    send("get_site_list", "{}");
    auto lists = events->events("site_list");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].value("status", ""), "updated");
    EXPECT_EQ(lists[0].value("has_site_list", false), true);
    EXPECT_EQ(lists[0].value("current_site", ""), "us2") << "no default: the suggestion";
    EXPECT_EQ(lists[0].value("suggested_site", ""), "us2");
    EXPECT_EQ(lists[0].value("is_automatic", false), true);
    EXPECT_EQ(lists[0].dump().find("\"de1\"") != std::string::npos, true) << lists[0].dump();

    // Without sites the event is still sent and says so in has_site_list. The fallback of true in
    // the check below makes an absent field fail too.
    provisioning->sites.clear();
    events->sent.clear();
    send("get_site_list", "{}");
    lists = events->events("site_list");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].value("has_site_list", true), false);

    // With nobody connected the request must end without an event.
    events->clients = 0;
    events->sent.clear();
    send("get_site_list", "{}");
    EXPECT_TRUE(events->sent.empty()) << "no client: nothing built";
}

// Follows a flag from the request to its outcome. The client's path serves only as a label in the
// answers, while the download is written to a path of the engine's own choosing.
TEST_F(AgentRequestsFixture, FlagDownloadsUseTheCheckedIdAndAnEnginePathAndAnswerUnderTheClientsLabel)
{
    startServed();
    const std::string cache = VELAgentSites::siteFlagCachePath("de");
    const std::string tail = "/SiteFlags/de.png";
    ASSERT_GT(cache.size(), tail.size());
    EXPECT_EQ(cache.substr(cache.size() - tail.size()), tail);

    send("get_site_flag", R"({"flag_id":"de","flag_file_path":"/tmp/client/de.png","force_download":true})");
    // Stops here if the download was not requested exactly once, as the first call is read next.
    ASSERT_EQ(provisioning->calls.size(), 1u);
    // The recorded call holds the engine's cache path and nowhere the "/tmp/client/de.png" that
    // the client sent.
    EXPECT_EQ(provisioning->calls[0], "flag:de https://api.example.test/vel-data/0/flags/globe/0/128x128/de.png "
                                      "TestAgent/1.0 " + cache + " force");
    EXPECT_TRUE(events->sent.empty()) << "accepted: the answer waits for the download";

    // A retry keeps the client waiting; the final outcome carries the data.
    agent->sites().siteFlagDownloadFinished("de", false, true, {});
    agent->sites().siteFlagDownloadFinished("de", true, false, {0x89, 'P', 'N', 'G'});
    // The client was already answered by the previous call, so this repeated outcome for the same
    // id adds nothing: three calls give two events.
    agent->sites().siteFlagDownloadFinished("de", true, false, {1});
    const auto flags = events->events("site_flag_updated");
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0].value("retry_scheduled", false), true);
    // A scheduled retry has no image yet, so the field is left out entirely.
    EXPECT_EQ(flags[0].contains("flag_data"), false);
    EXPECT_EQ(flags[1].value("succeeded", false), true);
    EXPECT_EQ(flags[1].value("flag_file_path", ""), "/tmp/client/de.png");
    EXPECT_EQ(flags[1].contains("flag_data"), true);

    struct Row {
        const char* name;
        const char* flagId;
        bool accept;
        bool apiAddress;
        // A refused download still counts as 1 because the request reached provisioning; the other
        // rows must be stopped before that and count 0.
        size_t downloads;
    } rows[] = {
        {"refused download", "fi", false, true, 1},
        {"id with a path", "../../etc/x", true, true, 0},
        {"id too long", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, true, 0},
        {"no API address", "se", true, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        provisioning->acceptDownloads = row.accept;
        // This map has no ProvisionHost, so no download address can be built. It stays installed
        // afterwards, which is why the row using it comes last.
        if (!row.apiAddress)
            installCustomizationMapForTesting(
                {{"BundleId", kDomain}, {"Version", "3.1.0.7"}, {"AllowProvisioningUrlOverride", "true"}});
        provisioning->calls.clear();
        events->sent.clear();
        // Straight to the agent: the id check must hold even behind another caller.
        agent->getSiteFlag(row.flagId, "label.png", false);
        EXPECT_EQ(provisioning->countCalls("flag:"), row.downloads);
        const auto failed = events->events("site_flag_updated");
        // Whatever the reason for the failure, the client gets exactly one final answer, with no
        // retry announced.
        ASSERT_EQ(failed.size(), 1u);
        // The fallback values are the opposite of what is expected, so a field left out of the
        // event fails the check.
        EXPECT_EQ(failed[0].value("succeeded", true), false);
        EXPECT_EQ(failed[0].value("retry_scheduled", true), false);
        EXPECT_EQ(failed[0].value("flag_file_path", ""), "label.png");
    }
}
