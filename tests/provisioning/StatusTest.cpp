// Client status against the mock backend: counters that only grow, the
// request id carried back, failures that still answer the waiting client,
// and the refusal of too frequent client requests.
#include "tests/provisioning/ConfigTestFixture.h"

using namespace configtest;
using json = nlohmann::json;

namespace {

// These tests ask the client-status service for a status and follow the effects: the update the
// observer receives, the counters in the settings and the backend time passed to a sink. Calls
// into the service run on the scheduler thread, while the test thread waits for the numbered
// update. Updates are numbered over a whole test, so each request, accepted or refused, must
// produce exactly one. Counters and the test clock also carry over from row to row, which makes
// the order of the rows significant.
class StatusTest : public ConfigFixture {
protected:
    // The base fixture has to be set up and started before the service can be given a sink. The
    // sink is installed on the scheduler thread, where it later appends.
    void SetUp() override
    {
        ConfigFixture::SetUp();
        start();
        onScheduler([this] {
            services->clientStatus().setBackendClockSink([this](int64_t now) { backendTimes.push_back(now); });
            return 0;
        });
    }
    // Returns only whether the request was accepted; its result arrives later as an observer
    // update.
    bool request(const std::string& id)
    {
        return onScheduler([&] { return services->clientStatus().createStatusRequest(id, false); });
    }
    std::vector<int64_t> backendTimes; // written and read on the scheduler thread
};

TEST_F(StatusTest, RepliesUpdateCountersAndAnswerTheRequest)
{
    struct Row {
        const char* name;
        json answer;
        int error;
        int64_t tracking, browsing; // stored afterwards
        int64_t backendNow;         // -1: clock not told
        bool backendMessage;
    };
    // With 11 and 5 stored beforehand, the first row gives 10 + 2 = 12, which replaces 11, and 3,
    // which is below 5 and dropped. The time 1700000000.7 loses its fraction, and a good reply
    // without a time reports 0. A rejected reply changes nothing, even where part of it is valid:
    // the 50 beside the unusable time and the 99 in the refusal both leave 12 in place.
    const std::vector<Row> rows = {
        {"both parts add up; only growth is kept",
         {{"json", {{"stats", {{"antiTracking", 10}, {"browsingProtection", 3}}}, {"stats-session", {{"antiTracking", 2}}}, {"now", 1700000000.7}}}},
         0, 12, 5, 1700000000, false},
        {"no counters, no time", {{"json", {{"result", "ok"}}}}, 0, 12, 5, 0, false},
        {"not JSON is a failure", {{"body", "<html>maintenance</html>"}}, 108, 12, 5, -1, false},
        {"empty body is a failure", {{"body", ""}}, 108, 12, 5, -1, false},
        {"refusal completes the request", {{"json", {{"result", "fail"}, {"stats", {{"antiTracking", 99}}}}}}, 108, 12, 5, -1, false},
        {"refusal with a text", {{"json", {{"result", "fail"}, {"reason", "arbitrary-error"}, {"reason-string", "Paused"}}}}, 108, 12, 5, -1, true},
        {"negative count", {{"json", {{"stats", {{"antiTracking", -1}}}}}}, 108, 12, 5, -1, false},
        {"stats not an object", {{"json", {{"stats", 5}, {"now", 1}}}}, 108, 12, 5, -1, false},
        {"time beyond 64 bits", {{"json", {{"stats", {{"antiTracking", 50}}}, {"now", 1e300}}}}, 108, 12, 5, -1, false},
        {"transport failure", {{"status", 503}, {"body", "busy"}}, 101, 12, 5, -1, false},
        {"larger totals are stored", {{"json", {{"stats", {{"antiTracking", 20}, {"browsingProtection", 6}}}}}}, 0, 20, 6, 0, false},
    };
    settings->setInt64Value("AntiTrackingCounter", 11);
    settings->setInt64Value("BrowsingProtectionCounter", 5);
    size_t messages = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        clock->advanceMs(30000); // clear of the frequency limit
        backend.script({{"/vel-prov/0/a/client-status", row.answer}});
        const size_t timesBefore = onScheduler([this] { return backendTimes.size(); });
        const std::string id = "req-" + std::to_string(i);
        ASSERT_TRUE(request(id)) << row.name;
        // Index i works because each earlier row produced exactly one update of this type; an
        // extra one would shift all later rows.
        const Update update = waitUpdate(IProvisioningManagerObserver::RequestClientStatus, i);
        EXPECT_EQ(update.error, row.error) << row.name;
        EXPECT_EQ(update.id, id) << row.name;
        // Read as soon as the update is seen, so the counters must be stored before the observer
        // is told.
        EXPECT_EQ(settings->int64Value("AntiTrackingCounter", 0), row.tracking) << row.name;
        EXPECT_EQ(settings->int64Value("BrowsingProtectionCounter", 0), row.browsing) << row.name;
        // Copied in a scheduler task, which can run only after the task that delivered the update
        // has finished.
        const auto times = onScheduler([this] { return backendTimes; });
        if (row.backendNow < 0) {
            EXPECT_EQ(times.size(), timesBefore) << row.name;
        } else {
            ASSERT_EQ(times.size(), timesBefore + 1) << row.name;
            EXPECT_EQ(times.back(), row.backendNow) << row.name;
        }
        // A running total, since the observer keeps its messages across rows: 0 up to the refusal
        // with a text, 1 from there on.
        messages += row.backendMessage ? 1 : 0;
        EXPECT_EQ(observer.read([](RecordingObserver& o) { return o.messages.size(); }), messages) << row.name;
    }
    EXPECT_EQ(requestsTo("/vel-prov/0/a/client-status").size(), rows.size());
}

// A client's request within 21 s of the previous one (or up to 1 s before
// it by the clock) is refused at once with 122 and its own id; requests
// without an id are not limited.
TEST_F(StatusTest, TooFrequentClientRequestsAreRefused)
{
    struct Row {
        const char* name;
        int64_t advanceMs;
        std::string id;
        bool accepted;
    };
    // Each advance is relative to the row before. The request "c" comes at 20999 + 0 + 1 = 21000
    // ms after "a" and is accepted, which also shows that neither the refused "b" nor the request
    // without an id restarts the period. From "c" the clock then goes back 500 ms, and 1500 ms in
    // total.
    const std::vector<Row> rows = {
        {"first", 0, "a", true},
        {"20.999 s later", 20999, "b", false},
        {"without id", 0, "", true},
        {"21 s after the first", 1, "c", true},
        {"clock 0.5 s back", -500, "d", false},
        {"clock 1.5 s back", -1000, "e", true},
    };
    size_t index = 0;
    for (const auto& row : rows) {
        clock->advanceMs(row.advanceMs);
        EXPECT_EQ(request(row.id), row.accepted) << row.name;
        // Refused requests produce an update too, so the index grows in every row. Waiting here
        // also ensures an accepted request is finished before the next one is made.
        const Update update = waitUpdate(IProvisioningManagerObserver::RequestClientStatus, index++);
        EXPECT_EQ(update.id, row.id) << row.name;
        EXPECT_EQ(update.error, row.accepted ? 0 : 122) << row.name;
    }
    // Only "a", the one without an id, "c" and "e" reach the backend; refusals are answered
    // locally.
    EXPECT_EQ(requestsTo("/vel-prov/0/a/client-status").size(), 4u);
}

// While connected the request goes to the gateway; the same id while the
// first is still waiting is a duplicate.
TEST_F(StatusTest, ConnectedRequestGoesToGatewayAndDuplicatesAreRefused)
{
    provisioningtest::MockBackend gateway({}, backend.pkiDir());
    ASSERT_TRUE(gateway.running());
    settings->gateway = gateway.url("");
    state.connected = true;
    // The delay keeps the first request unanswered while the second is made.
    gateway.script({{"/vel-prov/0/a/client-status", {{"delay_ms", 500}, {"json", {{"result", "ok"}}}}}});
    // Both calls share one task, so no other scheduler work can come between them. Their empty ids
    // are exempt from the frequency limit, so the refusal can only come from the duplicate check.
    const auto accepted = onScheduler([this] {
        const bool first = services->clientStatus().createStatusRequest("", false);
        const bool second = services->clientStatus().createStatusRequest("", false);
        return std::make_pair(first, second);
    });
    EXPECT_TRUE(accepted.first);
    EXPECT_FALSE(accepted.second);
    // The refusal is reported first, although it belongs to the second call, because the accepted
    // request is still waiting for the delayed answer.
    EXPECT_EQ(waitUpdate(IProvisioningManagerObserver::RequestClientStatus, 0).error, 122);
    EXPECT_EQ(waitUpdate(IProvisioningManagerObserver::RequestClientStatus, 1).error, 0);
    EXPECT_EQ(gateway.requests().size(), 1u);
    EXPECT_TRUE(requestsTo("/vel-prov/0/a/client-status").empty());
}

} // namespace
