// Provisioning results and backend messages as the clients see them: the
// agent on a hand-driven scheduler with recording neighbours and real
// settings files.
#include "engine/core/tests/agent/AgentFixture.h"

#include "common/tests/ManualSchedulerClock.h"

using namespace agenttest;

namespace {

// The top-level key of every event the clients got, in order.
std::vector<std::string> eventKeys(const FakeEventSink& sink)
{
    std::vector<std::string> keys;
    // Relies on each sent document being an object with one top-level key, the event's name. With
    // several, begin() would give just the first in the object's own order.
    for (const auto& doc : sink.sent)
        keys.push_back(doc.begin().key());
    return keys;
}

// One provisioning result together with everything it should set off: events to clients, calls to
// provisioning, and status requests. An empty list means that nothing of that kind may happen.
struct ResultRow {
    const char* name;
    PvpnError error;
    int requestType;
    const char* requestId;
    bool withSites;
    std::vector<std::string> expectedEvents;
    std::vector<std::string> expectedCalls;
    std::vector<std::pair<std::string, bool>> expectedStatusRequests;
};

} // namespace

// One agent handles all rows in turn, so only the recordings and the site list are reset between
// them. A request id adds a "server_request_completed" event on success and on failure, next to
// the other effects of the result.
TEST_F(AgentFixture, ProvisioningResultsReachClientsAsEventsAndFollowUps)
{
    const std::vector<ResultRow> rows = {
        {"failed status request with id", PvpnErrorHttpStatus, 2, "req-7", true,
         {"server_request_completed", "error"}, {}, {}},
        {"failed configuration with no site list", PvpnErrorHttpStatus, 3, "", false, {"error"}, {}, {}},
        {"failed credentials", PvpnErrorMissingData, 1, "", true, {"error"}, {}, {}},
        {"TLS failure leaves the report to the captive-portal check", PvpnErrorTls, 3, "", true, {}, {}, {}},
        {"protection-log data failure stays inside", PvpnErrorHttpStatus, 6, "", true, {}, {}, {}},
        {"credentials ready", PvpnErrorNone, 1, "", true, {}, {"config:upload  0"}, {{"", false}}},
        {"client status with id", PvpnErrorNone, 2, "req-9", true,
         {"vpn_status_changed", "statistics_update", "server_request_completed"}, {"config:downloadIfNeeded 0"}, {}},
        {"client status without id", PvpnErrorNone, 2, "", true, {"vpn_status_changed", "statistics_update"},
         {"config:downloadIfNeeded 0"}, {}},
        {"protection-log configuration", PvpnErrorNone, 5, "", true, {}, {}, {}},
    };
    startAgent();
    // A copy, so the full list can be put back after the row that runs without sites.
    const auto allSites = provisioning->sites;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        events->sent.clear();
        provisioning->calls.clear();
        provisioning->statusRequests.clear();
        provisioning->sites = row.withSites ? allSites : decltype(allSites)();

        // Every row passes 404, even the successful ones, which shows below that a success is
        // reported with HTTP code 0.
        agent->provisioningUpdate(row.error, row.requestType, 404, row.requestId, "title", "reason");

        EXPECT_EQ(eventKeys(*events), row.expectedEvents);
        EXPECT_EQ(provisioning->calls, row.expectedCalls);
        EXPECT_EQ(provisioning->statusRequests, row.expectedStatusRequests);
        // These loops may run zero times; the comparison of event keys above already makes sure
        // that the expected events are there.
        for (const auto& completed : events->events("server_request_completed")) {
            EXPECT_EQ(completed.at("request_id"), row.requestId);
            EXPECT_EQ(completed.at("error"), static_cast<int>(row.error));
            EXPECT_EQ(completed.at("http_code"), row.error == PvpnErrorNone ? 0 : 404);
        }
        for (const auto& error : events->events("error")) {
            EXPECT_EQ(error.at("error"), static_cast<int>(row.error));
            // The site-list flag belongs to HTTP status errors only; for other errors the field
            // must be absent, not merely false.
            if (row.error == PvpnErrorHttpStatus)
                EXPECT_EQ(error.at("has_site_list"), row.withSites);
            else
                EXPECT_FALSE(error.contains("has_site_list"));
        }
    }
}

// Outside the span between start() and stop() the agent neither sends nor queues nor stores a
// result.
TEST_F(AgentFixture, ProvisioningResultsBeforeStartOrDuringShutdownAreDropped)
{
    agent = std::make_unique<PvpnAgent>(scheduler, collaborators());
    agent->provisioningUpdate(PvpnErrorHttpStatus, 3, 500, "", "", "");
    agent->onMOTDOrBackendAPIFailWithTextExplanation("m1", "arbitrary-error", "t", "m", "u", "ut");
    agent->onConnectionHealthCheckRequestCompleted(false);
    EXPECT_TRUE(events->sent.empty());
    EXPECT_FALSE(agent->hasQueuedBackendMessage());
    // 0 means that no health result is stored; the unhealthy one passed above would have given 3.
    EXPECT_EQ(agent->healthCheckState(), 0);

    ASSERT_TRUE(agent->start());
    events->sent.clear();
    agent->stop();
    // Discards whatever stopping itself sent, so that the check below sees only the late result.
    events->sent.clear();
    agent->provisioningUpdate(PvpnErrorHttpStatus, 2, 500, "req-1", "", "");
    EXPECT_TRUE(events->sent.empty());
}

// Each failure is reported, but the restored notice comes only with the first success after them;
// the second success finds nothing to restore.
TEST_F(AgentFixture, LostBackendConnectionIsRestoredExactlyOnce)
{
    startAgent();
    agent->provisioningUpdate(PvpnErrorNoConnection, 3, 0, "", "", "");
    agent->provisioningUpdate(PvpnErrorNoConnection, 2, 0, "", "", "");
    // Request type 5 sends no event of its own on success, so the restored notice stands alone.
    agent->provisioningUpdate(PvpnErrorNone, 5, 200, "", "", "");
    agent->provisioningUpdate(PvpnErrorNone, 5, 200, "", "", "");
    EXPECT_EQ(eventKeys(*events), (std::vector<std::string>{"error", "error", "connection_restored"}));
}

// A backend message waits for a client, is replaced by a newer one, and is
// delivered once, whole, when a client becomes ready for it.
TEST_F(AgentFixture, BackendMessageIsQueuedAcrossClientReconnect)
{
    startAgent();
    events->clients = 0;
    agent->onMOTDOrBackendAPIFailWithTextExplanation("old", "motd", "Old", "old text", "https://a", "A");
    // Replaces "old", which is then not delivered at all. The quotes and the line break check that
    // the text comes through the JSON unchanged.
    agent->onMOTDOrBackendAPIFailWithTextExplanation("motd-2", "upgrade-required", "Title \"2\"", "line1\nline2",
                                                     "https://example.test/x?y=1", "Open");
    EXPECT_TRUE(events->sent.empty());
    EXPECT_TRUE(agent->hasQueuedBackendMessage());

    // A client that is ready for something else does not take it.
    events->clients = 1;
    agent->uiReadyForEvent("501", "site_list");
    EXPECT_TRUE(events->sent.empty());

    agent->uiReadyForEvent("501", "backend_message");
    const auto delivered = events->events("backend_error_with_text");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (nlohmann::json{{"motd_id", "motd-2"},
                                            {"reason", "upgrade-required"},
                                            {"title", "Title \"2\""},
                                            {"message", "line1\nline2"},
                                            {"url", "https://example.test/x?y=1"},
                                            {"url_text", "Open"}}));
    EXPECT_FALSE(agent->hasQueuedBackendMessage());
    // The message was used up by its delivery, so a second ready notice sends nothing and the
    // count stays at one.
    agent->uiReadyForEvent("501", "backend_message");
    EXPECT_EQ(events->events("backend_error_with_text").size(), 1u);

    // With a client connected, a message goes out at once.
    agent->onMOTDOrBackendAPIFailWithTextExplanation("motd-3", "motd", "", "", "", "");
    EXPECT_EQ(events->events("backend_error_with_text").size(), 2u);
    EXPECT_FALSE(agent->hasQueuedBackendMessage());
}

// A ready notice can arrive when no client is connected any more. The message must then stay
// queued rather than be lost in a delivery nobody receives.
TEST_F(AgentFixture, BackendMessageReplayWithoutClientIsQueuedAgain)
{
    startAgent();
    events->clients = 0;
    agent->onMOTDOrBackendAPIFailWithTextExplanation("m", "motd", "t", "x", "", "");
    agent->uiReadyForEvent("501", "backend_message");
    EXPECT_TRUE(agent->hasQueuedBackendMessage());
    EXPECT_TRUE(events->sent.empty());
}

// A client's acknowledgement names a settings key: only the id of a backend
// message the engine handed on is written (with and without "_sysnf"); the
// engine's own keys, paths and made-up ids are refused and nothing is written.
TEST_F(AgentFixture, AcknowledgementsStoreTheirTimeOnlyForMessagesTheEngineHandedOn)
{
    // Gives the engine's own keys known values, so that an acknowledgement overwriting one of them
    // would show at the end.
    settings->setBoolValue("KillSwitchEnabled", true);
    settings->setStringValue("DefaultSite", "de1");
    startAgent();
    // Read after the start, so that anything written while starting is already part of the
    // comparison value.
    const std::string stateBefore = settings->getStringValue("CurrentVpnState", "");
    // One message queued for a client that is not there yet, one delivered.
    events->clients = 0;
    // With no client connected this one stays in the queue. It counts as handed on all the same,
    // so its id can be acknowledged below.
    agent->onMOTDOrBackendAPIFailWithTextExplanation("MOTD_queued-1", "motd", "t", "m", "", "");
    events->clients = 1;
    agent->onMOTDOrBackendAPIFailWithTextExplanation("MOTD_welcome-1", "motd", "t", "m", "", "");
    // A failure text without an id gives nothing to acknowledge.
    agent->onMOTDOrBackendAPIFailWithTextExplanation("", "arbitrary-error", "t", "m", "", "");

    // "MOTD_welcome-2" has the right form but was not sent, which shows that the id itself is
    // compared and not just its prefix.
    const struct {
        const char* name;
        std::string id;
        bool written;
    } rows[] = {
        {"engine's kill switch", "KillSwitchEnabled", false},
        {"engine's current site", "DefaultSite", false},
        {"engine's state mirror", "CurrentVpnState", false},
        {"path", "../x", false},
        {"over-long id", "MOTD_" + std::string(300, 'a'), false},
        {"id never sent", "MOTD_welcome-2", false},
        {"empty id", "", false},
        {"delivered message", "MOTD_welcome-1", true},
        {"queued message", "MOTD_queued-1", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the earlier writes, so that the list below holds only what these two calls cause.
        journal->clear();
        agent->acknowledgeBackendMessageAsSeen(row.id);
        agent->systemNotificationShownForBackendMessage(row.id);
        const auto writes = journal->withPrefix("setting:");
        if (!row.written) {
            // The streamed text is evaluated only if the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(writes.empty()) << writes.front();
            EXPECT_FALSE(settings->isPresent(row.id + "_sysnf"));
            continue;
        }
        // Must stop the test on a mismatch, because the next lines index both entries. The plain
        // key comes first, then the one with "_sysnf", in the order of the calls.
        ASSERT_EQ(writes.size(), 2u);
        // Only the key is compared, as a prefix up to the equals sign; the stored time just has to
        // be non-empty.
        EXPECT_EQ(writes[0].rfind("setting:" + row.id + "=", 0), 0u) << writes[0];
        EXPECT_EQ(writes[1].rfind("setting:" + row.id + "_sysnf=", 0), 0u) << writes[1];
        EXPECT_NE(settings->getStringValue(row.id, ""), "");
        EXPECT_NE(settings->getStringValue(row.id + "_sysnf", ""), "");
    }
    EXPECT_TRUE(settings->getBoolValue("KillSwitchEnabled", false));
    EXPECT_EQ(settings->getStringValue("DefaultSite", ""), "de1");
    EXPECT_EQ(settings->getStringValue("CurrentVpnState", ""), stateBefore);
    EXPECT_FALSE(settings->isPresent("../x"));
    EXPECT_FALSE(settings->isPresent(""));
}

// Site-list results while connected: reconnect only when the current site
// changed, fall back to the default site, and disconnect when none is left.
TEST_F(AgentFixture, SiteListWhileConnectedReconnectsOnlyOnChange)
{
    struct Row {
        const char* name;
        const char* newRevision; // nullptr: the current site is gone
        const char* defaultSite;
        int expectedConnects;
        VELVpnState expectedState;
        const char* expectedSite;
    };
    // An unchanged revision leaves the tunnel alone. A new one reconnects to the same site, and a
    // missing site leads to the default one. Without a default the agent ends in the off state
    // with no current site.
    const std::vector<Row> rows = {
        {"same revision", "r1", "", 0, PvpnAgent::kVpnStateConnected, "de1"},
        {"new revision", "r2", "", 1, PvpnAgent::kVpnStateConnecting, "de1"},
        {"site removed, default exists", nullptr, "us2", 1, PvpnAgent::kVpnStateConnecting, "us2"},
        {"site removed, no default", nullptr, "", 0, PvpnAgent::kVpnStateOff, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Gives each row new neighbours, settings and scheduler, so that an earlier row's site or
        // state cannot influence it. The old agent is gone before SetUp builds the rest.
        TearDown();
        SetUp();
        provisioning->sites["de1"].revId = "r1";
        startAgent();
        agent->uiConnectVpn("de1");
        ASSERT_TRUE(udp().reportTunnelUp());
        // The first connect is already counted here, so only the difference afterwards tells
        // whether there was a reconnect.
        const int connectsBefore = udp().connects;
        settings->setStringValue("DefaultSite", row.defaultSite);
        if (row.newRevision)
            provisioning->sites["de1"].revId = row.newRevision;
        else
            provisioning->sites.erase("de1");

        // Type 3 without an error is a successful configuration result, which makes the agent
        // compare its current site with the list.
        agent->provisioningUpdate(PvpnErrorNone, 3, 200, "", "", "");

        EXPECT_EQ(udp().connects - connectsBefore, row.expectedConnects);
        // After a reconnect the state stays at connecting, because the test does not report the
        // new tunnel as up.
        EXPECT_EQ(agent->vpnState(), row.expectedState);
        EXPECT_EQ(agent->currentSite().id, row.expectedSite);
    }
}

// A restart needs three things together: an unhealthy result, peer ids enabled, and a VPN the user
// has not turned off. If one is missing, the result is stored and the state stays: 3 for
// unhealthy, 4 for healthy.
TEST_F(AgentFixture, HealthCheckResultRestartsOnlyAnActiveConnection)
{
    struct Row {
        const char* name;
        bool healthy;
        bool peerIds;
        bool manuallyOff;
        int expectedHealthState;
        VELVpnState expectedState;
    };
    const std::vector<Row> rows = {
        // Entering "connecting" clears the stored result again.
        {"unhealthy restarts", false, true, false, 0, PvpnAgent::kVpnStateConnecting},
        {"healthy keeps the tunnel", true, true, false, 4, PvpnAgent::kVpnStateConnected},
        {"peer ids off: only stored", false, false, false, 3, PvpnAgent::kVpnStateConnected},
        {"user turned off: only stored", false, true, true, 3, PvpnAgent::kVpnStateOff},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new agent per row, so a stored health result or a manual disconnect does not carry
        // over.
        TearDown();
        SetUp();
        startAgent();
        settings->setBoolValue("OverrideIsOpenVpnPeerIdEnabled", row.peerIds);
        agent->uiConnectVpn("de1");
        ASSERT_TRUE(udp().reportTunnelUp());
        if (row.manuallyOff)
            agent->uiDisconnectVpn();
        // In the first row the result starts a reconnect, so the stored 3 is already gone when it
        // is read below.
        agent->onConnectionHealthCheckRequestCompleted(row.healthy);
        EXPECT_EQ(agent->healthCheckState(), row.expectedHealthState);
        EXPECT_EQ(agent->vpnState(), row.expectedState);
    }
}

// Certificate checks at most every 12 hours of the scheduler's clock; a
// stored time in the future counts as long ago.
TEST_F(AgentFixture, CertificateRenewalCheckIsSpacedTwelveHours)
{
    startAgent();
    // Turns the scheduler's time into whole seconds, the unit of the stored check time. The test
    // does not move the clock, so this value holds for all rows.
    const int64_t now = scheduler->now() / 1000000;
    struct Row {
        const char* name;
        int64_t lastCheck;
        bool expectCheck;
    };
    // Twelve hours are 12 * 3600 = 43200 s. Exactly that age is still too recent; one second more
    // permits the check.
    const std::vector<Row> rows = {
        {"43200 s ago", now - 43200, false},
        {"43201 s ago", now - 43201, true},
        {"never", 0, true},
        {"in the future", now + 100, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        provisioning->calls.clear();
        settings->setLongLongValue("CertRenewalCheckTime", row.lastCheck);
        agent->checkCertRenewal();
        // Compares the whole list, so an expected check must be the only call made.
        EXPECT_EQ(provisioning->calls == std::vector<std::string>{"cert:renewal"}, row.expectCheck);
        // The time is rewritten only when a check is made. In the last row the future value is
        // thereby replaced with the present time, and normal spacing resumes from there.
        EXPECT_EQ(settings->getLongLongValue("CertRenewalCheckTime"), row.expectCheck ? now : row.lastCheck);
    }
}
