// Connection health check against a mock gateway: only {"result":"ok"} is
// healthy, every started check reports exactly once, one at a time.
#include "tests/provisioning/ConfigTestFixture.h"

using namespace configtest;
using json = nlohmann::json;

namespace {

class HealthTest : public ConfigFixture {
protected:
    bool check()
    {
        return onScheduler([this] { return manager->sendConnectionHealthCheckRequest(); });
    }
};

TEST_F(HealthTest, OnlyAnExactOkIsHealthy)
{
    struct Row {
        const char* name;
        json answer;
        bool healthy;
    };
    const std::vector<Row> rows = {
        {"ok", {{"json", {{"result", "ok"}}}}, true},
        {"empty object", {{"json", json::object()}}, false},
        {"capital OK", {{"json", {{"result", "OK"}}}}, false},
        {"not JSON", {{"body", "ok"}}, false},
        {"a JSON array", {{"json", json::array({1})}}, false},
        {"result not a string", {{"json", {{"result", 1}}}}, false},
        {"server error", {{"status", 503}, {"body", "x"}}, false},
        {"no answer within 5 s", {{"delay_ms", 8000}, {"json", {{"result", "ok"}}}}, false},
    };
    start();
    for (size_t i = 0; i < rows.size(); ++i) {
        // Every answer comes after a short delay, so the check is surely still
        // running when the second one is tried.
        json answer = rows[i].answer;
        if (!answer.contains("delay_ms"))
            answer["delay_ms"] = 300;
        backend.script({{"/vel-data/health", answer}});
        // Same URL as a moment ago: the check bypasses the queue's repeat rule.
        ASSERT_TRUE(check()) << rows[i].name;
        EXPECT_FALSE(check()) << rows[i].name << ": one check at a time";
        ASSERT_TRUE(observer.waitFor([&](RecordingObserver& o) { return o.health.size() > i; }, 15000)) << rows[i].name;
        EXPECT_EQ(observer.read([i](RecordingObserver& o) { return bool(o.health[i]); }), rows[i].healthy) << rows[i].name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(observer.read([](RecordingObserver& o) { return o.health.size(); }), rows.size()) << "one report per check";
    EXPECT_EQ(requestsTo("/vel-data/health").size(), rows.size());
}

TEST_F(HealthTest, NoCheckWithoutCredentials)
{
    start();
    onScheduler([this] { manager->setCredentialsState(ProvisioningManager::NoCredentials); return 0; });
    EXPECT_FALSE(check());
    EXPECT_TRUE(requestsTo("/vel-data/health").empty());
}

} // namespace
