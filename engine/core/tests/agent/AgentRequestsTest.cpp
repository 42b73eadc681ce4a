// Client requests through the real dispatcher into the agent: settings and
// events per request, status-poll throttles on the injected clock, protocol
// status and saves, and protection-log requests and answers.
#include "engine/core/tests/agent/AgentRequestsFixture.h"

#include "common/SettingsSecrets.h"
#include "common/VELSettingsKeys.h"
#include "tests/support/Subprocess.h"

using namespace agenttest;
namespace Keys = VELSettingsKeys;

namespace {

// Settings a request stores, and whether it pushes an event.
struct SettingRow {
    // Goes into the failure trace, since rows such as the two "connect at start" ones differ only
    // in what came before them.
    const char* name;
    const char* key;
    const char* payload;
    // Settings key read back after the request. It is separate from the request key:
    // "set_connect_at_startup", for example, is stored under kLaunchAtStartup.
    std::string setting;
    // Chooses how the value is read back: getIntValue for integers, otherwise a presence check
    // followed by getBoolValue.
    bool isInt;
    // Booleans are written as 0 or 1. A setting that was not stored reads back as -1, so that
    // value can't be used as an expectation here.
    int expected;
    const char* event; // "" for none
};

} // namespace

// All rows run against one agent in the order given, so a row sees what earlier rows stored. The
// "again" rows depend on this: they repeat the value of the row above and expect no event, so
// moving them changes what they test.
TEST_F(AgentRequestsFixture, SimpleSettingRequestsStoreTheirSettingAndPushOnlyTheirEvent)
{
    // Has to come before the first send(), which asserts that the registry already holds an
    // observer.
    startServed();
    const SettingRow rows[] = {
        // Settings the window shows: its clients are told to read them again.
        {"launch at login", "launch_at_startup", R"({"startup":true})", Keys::kLaunchTaveloWhenSystemStarts, false, 1, "settings"},
        {"notifications off", "notifications_enabled", R"({"enabled":false})", Keys::kNotificationsEnabled, false, 0, "settings"},
        {"improve service", "improve_service", R"({"improve":true})", Keys::kImproveServiceEnabled, false, 1, "settings"},
        {"tray hidden", "tray_notification", R"({"hidden":true})", Keys::kHideTrayNotification, false, 1, ""},
        {"locale notice", "LocaleChangeNotification", R"({"enabled":true})", Keys::kLocaleChangeNotificationEnabled, false, 1, ""},
        {"pulse time", "pulse_sent_ts", R"({"ts":1700000123})", Keys::kPulseEventSentTime, true, 1700000123, ""},
        {"survey counter", "Survey1ShownCounter", R"({"counter":3})", Keys::kSurvey1ShownCounter, true, 3, ""},
        {"protlog notice", "protectionLogNotificationShown", "{}", Keys::kProtLogEndedNotificationShown, false, 1, ""},
        {"protlog tutorial", "ProtectionLogTutorialShown", "{}", Keys::kProtectionLogTutorialShown, false, 1, ""},
        {"opt-in sent", "ImproveServiceOptInOutStatusSentOnce", "{}", Keys::kImproveServiceOptInOutStatusSentOnce, false, 1, ""},
        {"on-button tutorial", "tutorial_on_button_shown", "{}", Keys::kTutorialCompletedMainScreenONButton, false, 1, "statistics_update"},
        {"locations tutorial", "tutorial_locations_shown", "{}", Keys::kTutorialCompletedMainScreenLocations, false, 1, "statistics_update"},
        {"oem welcome", "oem_welcome_shown", "{}", "OEMWelcomeShown", false, 1, ""},
        {"connect at start", "set_connect_at_startup", R"({"enabled":true})", Keys::kLaunchAtStartup, false, 1, "current_service_status"},
        {"connect at start again", "set_connect_at_startup", R"({"enabled":true})", Keys::kLaunchAtStartup, false, 1, ""},
        // The kill switch is mirrored from the service status: a change is
        // pushed with it, the same value again is not.
        {"kill switch on", "killswitch", R"({"enabled":true})", Keys::kKillSwitchEnabled, false, 1, "current_service_status"},
        {"kill switch on again", "killswitch", R"({"enabled":true})", Keys::kKillSwitchEnabled, false, 1, ""},
        {"kill switch off", "killswitch", R"({"enabled":false})", Keys::kKillSwitchEnabled, false, 0, "current_service_status"},
    };
    // Each row sends one request and checks both halves of its effect: the stored value and the
    // full list of pushed events.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        events->sent.clear();
        send(row.key, row.payload);
        // The fallback of -1 keeps "never stored" apart from a real value. For booleans
        // getBoolValue alone would not do, because its default of false looks the same as a stored
        // false; the "notifications off" row expects 0 and would get -1 if nothing had been
        // written.
        const int stored = row.isInt ? settings->getIntValue(row.setting, -1)
                                     : (settings->isPresent(row.setting) ? settings->getBoolValue(row.setting, false) : -1);
        EXPECT_EQ(stored, row.expected);
        std::vector<std::string> keys;
        for (const auto& doc : events->sent)
            keys.push_back(doc.begin().key());
        // The whole list of event names is compared, so an additional event fails the row just as
        // an absent one does.
        EXPECT_EQ(keys, *row.event ? std::vector<std::string>{row.event} : std::vector<std::string>{});
    }
}

// Uploads and client events are counted separately for each step. A repeated toggle is uploaded
// again but not pushed, while a repeated HTTPS mode does neither. The steps build on each other
// and must stay in order.
TEST_F(AgentRequestsFixture, ProtectionTogglesUploadEveryChangeAndTellClientsOnlyOfNewValues)
{
    startServed();
    // The settings start with the customization's defaults; take the two
    // switches back to "never stored".
    settings->remove(Keys::kTrackingProtection);
    settings->remove(Keys::kBrowsingProtection);
    // Both modes start at 0, so the first request for mode 2 is a change for each half and gives
    // two uploads and two events.
    settings->setIntValue(Keys::kTrackingProtectionHttpsMode, 0);
    settings->setIntValue(Keys::kBrowsingProtectionHttpsMode, 0);
    // If a default of false were still stored, the first step would be a repeat and its expected
    // event would not come.
    ASSERT_FALSE(settings->isPresent(Keys::kTrackingProtection));
    struct Step {
        const char* key;
        const char* payload;
        size_t uploads;  // userInitiatedSettingsToggle calls
        size_t statusEvents;
    } steps[] = {
        // The first value ever is news to the clients even when it is false.
        {"update_tracking_protection", R"({"tracking":false})", 1, 1},
        {"update_tracking_protection", R"({"tracking":false})", 1, 0},
        {"update_tracking_protection", R"({"tracking":true})", 1, 1},
        {"update_browsing_protection", R"({"browsing":true})", 1, 1},
        {"update_browsing_protection", R"({"browsing":true})", 1, 0},
        // Both halves, browsing first; an unchanged mode does nothing.
        {"update_https_protection_mode", R"({"https_mode":2,"update_browsing":true,"update_tracking":true})", 2, 2},
        {"update_https_protection_mode", R"({"https_mode":2,"update_browsing":true,"update_tracking":true})", 0, 0},
        {"update_https_protection_mode", R"({"https_mode":1,"update_tracking":true})", 1, 1},
    };
    // Calls and events are cleared per step, so the counts below belong to a single request.
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        provisioning->calls.clear();
        events->sent.clear();
        send(steps[i].key, steps[i].payload);
        EXPECT_EQ(provisioning->countCalls("config:toggle"), steps[i].uploads);
        EXPECT_EQ(eventCount("current_service_status"), steps[i].statusEvents);
    }
    EXPECT_TRUE(settings->getBoolValue(Keys::kTrackingProtection, false));
    EXPECT_TRUE(settings->getBoolValue(Keys::kBrowsingProtection, false));
    // The last step does not name browsing, so browsing keeps mode 2 from the earlier step while
    // tracking moves from 2 to 1.
    EXPECT_EQ(settings->getIntValue(Keys::kBrowsingProtectionHttpsMode, 0), 2);
    EXPECT_EQ(settings->getIntValue(Keys::kTrackingProtectionHttpsMode, 0), 1);
    // This event comes from the last step. It must carry both modes, including the browsing mode
    // that the step left alone.
    const auto status = events->events("current_service_status").back();
    EXPECT_EQ(status.value("tracking_protection_https_mode", -1), 1);
    EXPECT_EQ(status.value("browsing_protection_https_mode", -1), 2);
}

TEST_F(AgentRequestsFixture, LanguageUploadsOnlyWhenChangedAndKillswitchFollowsItsSetting)
{
    startServed();
    send("change_current_language", R"({"language":"de"})");
    send("change_current_language", R"({"language":"de"})");
    // Without a language in the payload the agent falls back to "en". That differs from the stored
    // "de", so it counts as the second upload; the repeated "de" before it adds none.
    send("change_current_language", R"({})");
    EXPECT_EQ(provisioning->countCalls("config:language"), 2u) << "de, then the default en";
    EXPECT_EQ(settings->getStringValue(Keys::kLanguage, ""), "en");

    // Off is sent first, so the removal is expected even though nothing in this test has started
    // the kill switch. The journal is not cleared beforehand, which means the agent's start may
    // not leave a "ks:" entry either.
    send("killswitch", R"({"enabled":false})");
    send("killswitch", R"({"enabled":true})");
    EXPECT_EQ(journal->withPrefix("ks:"), (std::vector<std::string>{"ks:remove", "ks:start ikev2=0"}));
    EXPECT_TRUE(settings->getBoolValue(Keys::kKillSwitchEnabled, false));

    // The kill switch change above pushes current_service_status as well, so its events have to go
    // before the same key is counted.
    events->sent.clear();
    send("set_lowered_protection", R"({"enabled":true})");
    send("set_lowered_protection", R"({"enabled":true})");
    EXPECT_EQ(eventCount("current_service_status"), 1u) << "only a change of the blocking level is pushed";
}

// The hashed id is SHA-256 over the account id and the system's salt, as the
// openssl tool computes it.
static std::string opensslSaltedHash(const std::string& id)
{
    // The id and the salt are hashed as one run of bytes with nothing between them and no newline
    // at the end; an added newline would give another digest. The openssl tool must be available
    // where the test runs.
    const auto result = testsupport::run({"openssl", "dgst", "-sha256", "-r"}, id + SettingsSecrets::kRidSalt);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // With -r the digest comes first on the line. SHA-256 gives 32 bytes, so the first 64
    // characters are the hex digest and the rest names the input.
    return result.out.substr(0, 64);
}

// Follows each kind of protection-log request to the call it causes in provisioning, where the
// plain account id is followed by its salted hash.
TEST_F(AgentRequestsFixture, ProtectionLogRequestsCarryTheRequestersHashedIdToProvisioning)
{
    startServed();
    // Computed with an outside tool, so the expected values do not depend on the agent's own
    // hashing.
    const std::string h501 = opensslSaltedHash("501");
    const std::string h502 = opensslSaltedHash("502");
    // A failed openssl run is only recorded by the helper, which then returns a short string.
    // Stopping here avoids misleading mismatches further down.
    ASSERT_EQ(h501.size(), 64u);
    ASSERT_NE(h501, h502);

    send("get_protection_log_status", R"({"userAccountId":"501","forced":true})");
    send("update_protection_log_config", R"({"userAccountId":"501","enabled":true})");
    // The connection's uid is given as "502" to match the account in the payload; with the default
    // "501" the request would be refused like the last one below.
    send("update_protection_log_config", R"({"userAccountId":"502","clear":true})", "502");
    send("request_protection_log", R"({"userAccountId":"501"})");
    send("clear_expired_protection_log", "{}");
    // Another user's account is refused before it reaches the agent.
    send("request_protection_log", R"({"userAccountId":"502"})", "501");
    // Only entries with the "protlog:" prefix are compared, so other provisioning calls do not
    // disturb the list.
    std::vector<std::string> protlog;
    for (const auto& call : provisioning->calls)
        if (call.rfind("protlog:", 0) == 0)
            protlog.push_back(call);
    // Six requests were sent and five entries are expected, in the order of sending; the refused
    // one leaves no trace.
    EXPECT_EQ(protlog, (std::vector<std::string>{
                                       "protlog:status 501 " + h501 + " forced",
                                       "protlog:config 501 " + h501 + " enabled=1",
                                       "protlog:clear 502 " + h502,
                                       "protlog:request 501 " + h501,
                                       "protlog:clearExpired",
                                   }));

    // While shutting down nothing is forwarded.
    provisioning->calls.clear();
    // Only the agent is stopped. The fixture's server still receives the two requests that follow.
    agent->stop();
    send("request_protection_log", R"({"userAccountId":"501"})");
    send("clear_expired_protection_log", "{}");
    EXPECT_EQ(provisioning->countCalls("protlog:"), 0u);
}

// The answers are handed directly to the agent without a request before them, so the user id
// passed along with an answer is what decides who receives it.
TEST_F(AgentRequestsFixture, ProtectionLogAnswersGoOnlyToTheUserWhoAsked)
{
    startServed();
    // Answers are raw bytes. The row with "ü" checks that UTF-8 text comes through parsing and
    // writing intact.
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    struct Row {
        const char* name;
        // Selects the config or the data callback, and with it the key under which the body is
        // sent to the client.
        bool config;
        std::string user;
        std::string reply;
        std::string expected; // "" when nothing may be sent
    } rows[] = {
        {"data answer", false, "501", R"({"b":[1,2],"a":"ü"})",
         R"(user:501:{"onlyForUserId":"501","protection_log_response":{"a":"ü","b":[1,2]}})"},
        {"config answer", true, "502", R"({"enabled":"on"})",
         R"(user:502:{"onlyForUserId":"502","protection_log_config_response":{"enabled":"on"}})"},
        {"empty body", false, "501", "", R"(user:501:{"onlyForUserId":"501","protection_log_response":{}})"},
        {"not json", true, "501", "<html>", R"(user:501:{"onlyForUserId":"501","protection_log_config_response":{}})"},
        {"no user", false, "", R"({"a":1})", ""},
        {"no user config", true, "", R"({"a":1})", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The user-addressed messages are read from the journal, so it has to be empty before each
        // answer.
        journal->clear();
        if (row.config)
            agent->protectionSettings().protectionLogConfigResponse(row.user, bytes(row.reply));
        else
            agent->protectionSettings().protectionLogDataResponse(row.user, bytes(row.reply));
        const auto sent = journal->entries();
        // The body is parsed and written again, not copied: the first row sends "b" before "a" and
        // expects them sorted. An empty or unparsable body becomes {}, so the user still gets an
        // answer, whereas an empty user id produces no message.
        EXPECT_EQ(sent, row.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.expected});
    }
    EXPECT_TRUE(events->sent.empty()) << "no answer is broadcast to every client";
}

// Foreground polls are spaced by 96 s and background polls by 48 minutes, each measured from its
// own last poll. Both limits are checked 1 ms before and exactly at the boundary.
TEST_F(AgentRequestsFixture, PeriodicStatusPollsAreThrottledPerForegroundAndBackground)
{
    startServed();
    struct Step {
        // Relative to the previous step, so the advances add up.
        int64_t advanceMs;
        bool foreground;
        bool sent;
    } steps[] = {
        {0, true, true},          // first foreground poll
        {0, false, true},         // background has its own time point
        {95999, true, false},     // just below 96 s
        {1, true, true},          // at 96 s
        {2880000 - 96000 - 1, false, false},
        {1, false, true},         // 48 minutes after the first background poll
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // From the first poll, 95999 + 1 reaches 96000 ms. Another 2783999 makes 2879999, still 1
        // ms short, and the final 1 reaches 2880000, where the background poll is sent again.
        clock->advanceMs(steps[i].advanceMs);
        // The list keeps growing over the steps, so the change in its size is what shows whether
        // this poll was sent.
        const size_t before = provisioning->statusRequests.size();
        send("get_status", std::string(R"({"is_periodic":true,"is_foreground":)") +
                               (steps[i].foreground ? "true" : "false") + "}");
        EXPECT_EQ(provisioning->statusRequests.size() - before, steps[i].sent ? 1u : 0u);
    }
    // A poll that is not periodic is never throttled.
    const size_t before = provisioning->statusRequests.size();
    // The clock does not move between these two requests, so a throttle would drop the second.
    send("get_status", R"({"is_periodic":false,"is_foreground":true})");
    send("get_status", R"({"is_periodic":false,"is_foreground":true})");
    EXPECT_EQ(provisioning->statusRequests.size() - before, 2u);
}

namespace {
// Provisioning whose status requests are refused until told otherwise.
class RefusingProvisioning : public FakeProvisioning {
public:
    // Records the request through the base class first and then returns accept, so statusRequests
    // counts refused attempts as well as accepted ones.
    bool createStatusRequest(const std::string& id, bool force) override
    {
        FakeProvisioning::createStatusRequest(id, force);
        return accept;
    }
    bool accept = false;
};
} // namespace

// A refused poll must leave the throttle as it was, or a client would have to wait 96 s after a
// request that never went out.
TEST_F(AgentRequestsFixture, RefusedPollDoesNotMoveTheTimePoint)
{
    auto refusing = std::make_shared<RefusingProvisioning>();
    // The replacement takes over the fixture's sites, so it differs from the usual provisioning
    // only in its refusals.
    refusing->sites = provisioning->sites;
    // The swap is made before startServed() so that the agent is started with the refusing
    // provisioning.
    provisioning = refusing;
    startServed();
    send("get_status", R"({"is_periodic":true,"is_foreground":true})");
    refusing->accept = true;
    // One second is far below the 96 s spacing, so the retry can pass only if the refusal did not
    // count as a poll.
    clock->advanceMs(1000);
    send("get_status", R"({"is_periodic":true,"is_foreground":true})");
    clock->advanceMs(1000);
    send("get_status", R"({"is_periodic":true,"is_foreground":true})");
    EXPECT_EQ(refusing->statusRequests.size(), 2u) << "refused, retried and sent, then throttled";
}

// Requests that carry an id are either sent at once or answered at once with an error, so the
// client that named the id is not left without a reply.
TEST_F(AgentRequestsFixture, StatusRequestsWithResultAreSpacedBy21SecondsAndAnswer122WhenTooSoon)
{
    startServed();
    struct Step {
        int64_t advanceMs;
        const char* id;
        bool sent;
    } steps[] = {
        {0, "r1", true},
        {21000, "r2", true},
        {20000, "r3", false},
        {-2000 - 20000, "r4", true}, // the clock went back 2 s behind r2
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.id);
        // Counted from r1 at 0, r2 is sent at 21000 ms, exactly on the limit. r3 comes at 41000,
        // only 20000 after r2, and is refused. r4 comes at 19000, before r2, and is sent: a clock
        // that went back must not block requests.
        clock->advanceMs(step.advanceMs);
        provisioning->statusRequests.clear();
        events->sent.clear();
        send("get_status", std::string(R"({"request_id":")") + step.id + "\"}");
        if (step.sent) {
            // The pair holds the request id and the force flag, which is false because the payload
            // does not ask for force.
            EXPECT_EQ(provisioning->statusRequests, (std::vector<std::pair<std::string, bool>>{{step.id, false}}));
            // A request that was sent has no result yet, so no completion may be reported at this
            // point.
            EXPECT_EQ(eventCount("server_request_completed"), 0u);
        } else {
            EXPECT_TRUE(provisioning->statusRequests.empty());
            const auto failures = events->events("server_request_completed");
            // Stops the test here because the next lines read the first element.
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].value("request_id", ""), step.id);
            EXPECT_EQ(failures[0].value("error", 0), PvpnAgent::kErrorRequestTooFrequent);
        }
    }
}

// Covers protocol values the agent has and ones it does not, first by a direct status look-up and
// then by save requests through the dispatcher.
TEST_F(AgentRequestsFixture, ProtocolStatusAndSaveAnswerPerProtocolValue)
{
    startServed();
    struct Row {
        int protocol;
        int expected;
    } statusRows[] = {{1, 0}, {3, PvpnAgent::kErrorNoProtocolForStatus}, {5, PvpnAgent::kErrorNoProtocolForStatus},
                      {0, PvpnAgent::kErrorNoProtocolForStatus}};
    for (const auto& row : statusRows) {
        VELProtocolStatusRecord status;
        EXPECT_EQ(agent->getProtocolStatus(row.protocol, status), row.expected) << row.protocol;
    }
    // The factory keeps what it has made. Creating an object for 3, 5 or 0 during a look-up would
    // raise the count above one per protocol type.
    EXPECT_EQ(factory->made.size(), agent->protocolTypes().size()) << "a look-up adds no protocol object";

    // Written straight to the settings without a selection request, so that the last check can see
    // the save turn it into the current site.
    settings->setStringValue(Keys::kDefaultSite, "us2");
    send("save_protocol_configuration", R"({"protocol_id":1})");
    send("save_protocol_configuration", R"({"protocol_id":5})");
    const auto saved = events->events("protocol_configuration_saving_result");
    ASSERT_EQ(saved.size(), 2u);
    // Comparing the whole text also rules out additional fields in the answer.
    EXPECT_EQ(saved[0].dump(), R"({"protocol_id":1,"result":0})");
    // An unsupported protocol still gets its own event with a nonzero result, so there is one
    // answer per save.
    EXPECT_EQ(saved[1].dump(), R"({"protocol_id":5,"result":134})");
    EXPECT_EQ(agent->currentSite().id, "us2") << "a save first ensures a current site";
}

// One connection is carried through the whole test: nothing to connect to, then a connect to the
// suggested site, then requests that must not disturb the running tunnel.
TEST_F(AgentRequestsFixture, ConnectAndProtocolChangeThroughTheDispatcher)
{
    startServed();
    // No default and no suggestion: nothing to connect to.
    send("connect", R"({"site_id":""})");
    EXPECT_TRUE(journal->withPrefix("proto1:connect").empty());
    // Ends the attempt that found no site, so the next connect starts afresh.
    agent->uiDisconnectVpn();
    // With an empty site_id and no default, the nearest site is used, which gives "proto1:connect
    // us2" below.
    settings->setStringValue(Keys::kNearestSite, "us2");
    journal->clear();
    send("connect", R"({"site_id":""})");
    EXPECT_EQ(journal->withPrefix("proto1:connect"), std::vector<std::string>{"proto1:connect us2"});
    // The two remaining requests are about a connected agent, so the tunnel has to be up before
    // they are sent.
    ASSERT_TRUE(udp().reportTunnelUp());

    // Drops the entries of the first connect. From here the wider prefix "proto" is checked, so a
    // disconnect would be noticed too.
    journal->clear();
    send("connect", R"({"site_id":"us2"})");
    EXPECT_TRUE(journal->withPrefix("proto").empty()) << "same site: no reconnect";

    send("connect", R"({"site_id":"nowhere"})");
    EXPECT_TRUE(journal->withPrefix("proto").empty()) << "unknown site while connected: no connect";
    // The unknown id still replaces the selection: the current site becomes empty and does not
    // stay at "us2".
    EXPECT_EQ(agent->currentSite().id, "");
}
