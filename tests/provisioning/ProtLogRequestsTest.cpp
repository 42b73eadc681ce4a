// Protection-log requests and status against the mock backend: superseded
// configuration replies, the restart sequence, incremental requests, the
// stored configuration restored by a new manager as running, ended or
// expired (injected clocks), the backend time of a status reply driving the
// log's stamps and that decision, and no browsing data in the log.
#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/VELCertificate.h"
#include "common/VELPrivateKey.h"
#include "common/VELSettingsKeys.h"
#include "engine/provisioning/IProtectionLogSettings.h"
#include "engine/provisioning/IProvisioningManagerObserver.h"
#include "engine/provisioning/IProvisioningSettings.h"
#include "engine/provisioning/tests/BackendTimeFakes.h"
#include "engine/provisioning/tests/MemorySettings.h"
#include "engine/provisioning/tests/ServiceStateFake.h"
#include "engine/provisioning/ProvisioningManager.h"
#include "engine/provisioning/VELBackendTime.h"
#include "engine/provisioning/VELClientStatus.h"
#include "engine/provisioning/VELProtectionLogRequests.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/provisioning/Harness.h"
#include "tests/provisioning/RecordingObserver.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>

using namespace provisioningtest;
using nlohmann::json;

namespace {


// The persisted protection-log settings; outlives the managers of a test.
struct MemoryProtLogSettings : IProtectionLogSettings {
    // Kept apart by type, as the interface has separate calls for text and numbers; a key in one
    // map is not seen through the other.
    std::map<std::string, std::string> strings;
    std::map<std::string, int64_t> numbers;
    // Also records removals of keys that were not set, in call order, so a test can check how they
    // were batched.
    std::vector<std::pair<std::string, bool>> removals; // key, deferred

    // An absent key reads as an empty string, or as 0 below. The count() test keeps a read from
    // inserting the key, which would spoil the tests that count stored keys.
    std::string stringValue(const std::string& key) override { return strings.count(key) ? strings[key] : ""; }
    int64_t longLongValue(const std::string& key) override { return numbers.count(key) ? numbers[key] : 0; }
    void setLongLongValue(const std::string& key, int64_t value) override { numbers[key] = value; }
    void setProtectionLogConfig(const std::string& user, const std::vector<uint8_t>& config) override
    {
        // User and configuration are written together, so a stored configuration has an owner to
        // compare with.
        strings[VELSettingsKeys::kProtLogUserId] = user;
        strings[VELSettingsKeys::kProtLogConfig] = std::string(config.begin(), config.end());
    }
    void remove(const std::string& key, bool deferWrite) override
    {
        strings.erase(key);
        removals.emplace_back(key, deferWrite);
    }
    bool isWritable() override { return true; }
};

// No VPN and no shutdown, so the requests in these tests go out with the tunnel down.
struct FakeState : ServiceStateFake {
    bool isVpnConnected() const override { return false; }
    bool isVpnConnecting() const override { return false; }
    bool isVpnConnectingOrConnected() const override { return false; }
    bool isShuttingDown() const override { return false; }
};

using Answer = RecordingObserver::Answer;

using provisioningtest::MemoryTimeSettings;

// Answers are addressed by the first member, the account id; a stored configuration is filed under
// the second, the hashed id.
const ProtLogClientInfo kUser{"account-1", "hashed-1"};
// The fixture's start time in seconds. It is a fixed number, so expected stamps can be written as
// exact values.
const int64_t kT0 = 1'800'000'000;

class ProtLogRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked first, because the addresses and certificate files below come from the running
        // backend.
        ASSERT_TRUE(backend.running());
        settings->api = backend.url("");
        settings->gateway = "https://127.0.0.1:1"; // nothing answers there
        settings->caPem = testsupport::readFile(backend.pki("ca.pem"));
        settings->certPath = backend.pki("client.pem");
        settings->keyPath = backend.pki("client.key");
        newManager(kT0);
    }
    void TearDown() override
    {
        // Both objects are used on the scheduler thread and so are destroyed there, the requests
        // first because they were built on the manager.
        onScheduler([this] {
            requests.reset();
            manager.reset();
        });
    }

    // A fresh manager (as after an engine restart) over the same stored
    // settings, with both clocks at `now` seconds.
    void newManager(int64_t now)
    {
        // Set before the objects are built, since their clocks read it. It is atomic because the
        // test thread writes it while the scheduler thread reads.
        backendNow = now;
        onScheduler([this] {
            // The old requests refer to the old manager, so they have to go before it is replaced.
            requests.reset();
            manager = std::make_unique<ProvisioningManager>(&state, &observer, scheduler.scheduler, settings);
            manager->beginSetup();
            manager->finalizeSetup(VELClientInitializationParams{"App/1", "en", "", ""});
            // The first clock gives seconds and the second microseconds. Both read the same
            // variable, so they cannot disagree: 1800000000 becomes 1800000000000000.
            requests = std::make_unique<VELProtectionLogRequests>(
                *manager, &state, protSettings, [this] { return backendNow.load(); },
                [this] { return backendNow.load() * 1000000; });
            // Needed on every restart, because the new object comes with a log of its own.
            requests->protectionLog().enabled = true;
        });
    }

    template <typename F>
    auto onScheduler(F work) -> decltype(work())
    {
        // Waits for the work and hands back its result, which is why callers can capture their
        // locals by reference.
        return scheduler.run(std::move(work));
    }

    // Backend requests of one path: method, query and body.
    std::vector<std::string> requestsTo(const std::string& path)
    {
        std::vector<std::string> result;
        for (const auto& r : backend.requests()) {
            // The three parts are joined by single spaces, also when one is empty. A POST without
            // a query thus reads "POST  {...}" with two spaces, and a GET without a body ends in a
            // space; expected strings must have them too.
            if (r.value("path", "") == path)
                result.push_back(r.value("method", "") + " " + r.value("query", "") + " " + r.value("body", ""));
        }
        return result;
    }

    bool waitRequests(const std::string& path, size_t count)
    {
        // Satisfied by more requests than asked for, so tests that need an exact number check it
        // separately.
        return testsupport::waitUntil([&] { return requestsTo(path).size() >= count; }, std::chrono::seconds(20),
                                      std::chrono::milliseconds(20));
    }

    static constexpr const char* kConfigPath = "/vel-prov/0/a/protection-log-config";
    static constexpr const char* kDataPath = "/vel-prov/0/a/protection-log";

    MockBackend backend;
    SchedulerThread scheduler;
    // Both settings are shared and stay with the fixture, so what one manager stored is there for
    // the next.
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::shared_ptr<MemoryProtLogSettings> protSettings = std::make_shared<MemoryProtLogSettings>();
    FakeState state;
    RecordingObserver observer;
    // In seconds; newManager() sets it.
    std::atomic<int64_t> backendNow{0};
    // Declared after the scheduler, state and observer they use, and in this order, so that
    // destruction runs from the requests backwards.
    std::unique_ptr<ProvisioningManager> manager;
    std::unique_ptr<VELProtectionLogRequests> requests;
};

// Two switch-offs are asked for back to back. The marks tell the replies apart: the first, held
// back by 500 ms, must leave no answer, no event and nothing in the settings.
TEST_F(ProtLogRequestsTest, ReplyToASupersededConfigurationRequestIsIgnored)
{
    backend.script({{kConfigPath,
                     {{"sequence",
                       {{{"delay_ms", 500}, {"json", {{"result", "ok"}, {"enabled", "on"}, {"mark", 1}}}},
                        {{"json", {{"result", "ok"}, {"enabled", "off"}, {"mark", 2}}}}}}}}});
    // Both calls are made in one scheduler task, so no reply can be handled between them and the
    // first request is surely superseded.
    onScheduler([this] {
        requests->protectionLog().clientInfo = kUser;
        requests->createProtectionLogConfigRequest(kUser, false, false, false);
        requests->createProtectionLogConfigRequest(kUser, false, false, false);
    });
    const auto answers = observer.waitAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    // The queue sends one at a time: the first reply was handled before the
    // second request went out, so by now it has been dropped.
    EXPECT_EQ(json::parse(answers[0].text)["mark"], 2);
    // One event for two requests sent: the dropped reply does not raise one.
    EXPECT_EQ(observer.updateCount(IProvisioningManagerObserver::RequestProtectionLogConfig), 1u);
    EXPECT_EQ(requestsTo(kConfigPath).size(), 2u);
    // The settings keep the second reply; had the first been stored at any time, this alone would
    // not show it, but the event count above would.
    EXPECT_EQ(json::parse(protSettings->strings[VELSettingsKeys::kProtLogConfig])["mark"], 2);
}

// Switching on a log that is already on has to end the old log first, so the second call costs two
// configuration requests, "off" and "on", where the first needed one.
TEST_F(ProtLogRequestsTest, EnablingARunningLogRestartsOffThenOnThenFullRequest)
{
    const json data = {{"next", 5}, {"referers", {"a.example"}}, {"trackingBlocks", {{"t", {{"0", {1, 10, 10}}}}}}};
    // The configuration replies are used up in order: the first switch-on, then the two steps of
    // the restart. "round" marks the last so it can be told from the first.
    backend.script({{kConfigPath,
                     {{"sequence",
                       {{{"json", {{"result", "ok"}, {"enabled", "on"}}}},
                        {{"json", {{"result", "ok"}, {"enabled", "off"}}}},
                        {{"json", {{"result", "ok"}, {"enabled", "on"}, {"round", 2}}}}}}}},
                    {kDataPath, {{"json", data}}}});

    onScheduler([this] { requests->createProtectionLogConfigRequest(kUser, true, false, false); });
    // Waiting here makes sure the log is on and holds data before the second call; otherwise
    // nothing would be there to restart.
    ASSERT_EQ(observer.waitAnswers(2).size(), 2u); // configuration, then the data
    onScheduler([this] { requests->createProtectionLogConfigRequest(kUser, true, false, false); });
    // Two answers from the first switch-on plus the final configuration and its data. A forwarded
    // "off" would push the count or the order out.
    const auto answers = observer.waitAnswers(4);
    ASSERT_EQ(answers.size(), 4u);
    ASSERT_TRUE(waitRequests(kDataPath, 2));

    const std::vector<std::string> expectedConfig = {"POST  {\"enabled\":\"on\"}", "POST  {\"enabled\":\"off\"}",
                                                     "POST  {\"enabled\":\"on\"}"};
    EXPECT_EQ(requestsTo(kConfigPath), expectedConfig);
    // Both data requests are full: a switch-on empties the store.
    EXPECT_EQ(requestsTo(kDataPath), (std::vector<std::string>{"GET maxCount=3000 ", "GET maxCount=3000 "}));
    // The "off" step of the restart is not forwarded; the final "on" is, with "now".
    std::vector<json> configAnswers;
    // Configuration and data answers arrive in one list, so the configurations are picked out by
    // kind.
    for (const auto& a : answers) {
        if (a.kind == "config")
            configAnswers.push_back(json::parse(a.text));
    }
    ASSERT_EQ(configAnswers.size(), 2u);
    EXPECT_EQ(configAnswers[1]["round"], 2);
    EXPECT_EQ(configAnswers[1]["now"], kT0);
    // The data comes last, after the configuration it belongs to.
    EXPECT_EQ(json::parse(answers.back().text)["referers"], json{"a.example"});

    // With data present the next request is incremental, from "next".
    onScheduler([this] { requests->createProtectionLogRequest(kUser, false); });
    // The third request in all. "since=5" is the "next" of the reply merged before.
    ASSERT_TRUE(waitRequests(kDataPath, 3));
    EXPECT_EQ(requestsTo(kDataPath)[2], "GET maxCount=3000&since=5 ");
}

// A switch-on that the backend never answered (the transfer failed, or an
// HTTP error) reaches the user who asked as a refusal, beside the error
// event; a failed switch-off and a backend refusal with its reason go as
// they are.
TEST_F(ProtLogRequestsTest, AFailedSwitchOnIsAnsweredToItsUserAsARefusal)
{
    // One kind of reply to a configuration request, with the error its event carries and what the
    // user is told.
    struct Row {
        const char* name;
        json answer;
        bool enable;
        int error;        // of the update
        json refusal;     // the answer the user gets; null for none
    };
    // Each row's answer is counted by the next: a failed switch-off that
    // answered would show there.
    const Row rows[] = {
        {"transfer failure", {{"drop", true}}, true, 103, {{"result", "fail"}, {"error", 103}}},
        {"switch-off failure", {{"drop", true}}, false, 103, nullptr},
        {"server error", {{"status", 503}, {"body", "busy"}}, true, 101, {{"result", "fail"}, {"error", 101}}},
        {"backend's refusal", {{"json", {{"result", "fail"}, {"reason", "not-now"}}}}, true, 0,
         {{"result", "fail"}, {"reason", "not-now"}}},
    };
    // Counted apart, because every row raises an event but the switch-off row gives no answer:
    // after the four rows there are four events and three answers.
    size_t updates = 0;
    size_t answers = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend.script({{kConfigPath, row.answer}});
        onScheduler([&] { requests->createProtectionLogConfigRequest(kUser, row.enable, false, false); });
        // The index is zero-based, so row 0 waits for event 0 and the counter then points at the
        // next row's.
        EXPECT_EQ(observer.waitUpdate(IProvisioningManagerObserver::RequestProtectionLogConfig, updates++).error,
                  row.error);
        if (row.refusal.is_null())
            continue;
        const auto seen = observer.waitAnswers(++answers);
        // An exact count, so an extra answer from this row or the silent one before it fails here.
        ASSERT_EQ(seen.size(), answers);
        EXPECT_EQ(seen.back().kind, "config");
        EXPECT_EQ(seen.back().userAccountId, kUser.userAccountId);
        EXPECT_EQ(json::parse(seen.back().text), row.refusal);
    }
}

// While an incremental request is out, another is not sent; its caller gets an empty answer at
// once instead of waiting.
TEST_F(ProtLogRequestsTest, SecondIncrementalRequestWhileOneIsOutGetsEmptyAnswer)
{
    backend.script({{kDataPath, {{"delay_ms", 300}, {"json", {{"next", 9}, {"referers", {"b"}}}}}}});
    onScheduler([this] {
        // The state of a running log is set up by hand: a user, a configuration that is on, and
        // data whose "next" is 4, so that the requests are incremental.
        auto& log = requests->protectionLog();
        log.clientInfo = kUser;
        (*log.config)["enabled"] = "on";
        log.updateData({{"next", 4}, {"referers", {"a"}}}, kT0);
        // Made in one scheduler task, so the first request is still out when the second is asked
        // for; the 300 ms delay keeps the reply behind the empty answer.
        requests->createProtectionLogRequest(kUser, false);
        requests->createProtectionLogRequest(kUser, false);
    });
    const auto answers = observer.waitAnswers(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].text, "") << "the second request is answered at once, empty";
    // The answer holds the whole merged log, the earlier site "a" included, and not just what the
    // reply brought.
    EXPECT_EQ(json::parse(answers[1].text)["referers"], (json{"a", "b"}));
    EXPECT_EQ(requestsTo(kDataPath).size(), 1u);
}

// A backend with nothing scripted answers with an empty log the client
// takes: its "next" is the backend's time.
TEST_F(ProtLogRequestsTest, UnscriptedBackendAnswersAnEmptyLogTheClientTakes)
{
    // No script is set, so the mock's own default reply is what is being tested here.
    onScheduler([this] {
        auto& log = requests->protectionLog();
        log.clientInfo = kUser;
        (*log.config)["enabled"] = "on";
        requests->createProtectionLogRequest(kUser, true);
    });
    const auto answers = observer.waitAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    // Parsed without exceptions: text that is not JSON gives a discarded value, and the check
    // below fails with the text shown.
    const json data = json::parse(answers[0].text, nullptr, false);
    ASSERT_TRUE(data.is_object()) << answers[0].text;
    EXPECT_EQ(data["referers"], json::array());
    ASSERT_TRUE(data["next"].is_number_integer()) << answers[0].text;
    // Compared with the real clock, as the backend does not know the fixture's kT0. The 60 seconds
    // allow for a slow run.
    EXPECT_LE(std::llabs(data["next"].get<long long>() - static_cast<long long>(::time(nullptr))), 60);
}

// Each row starts a new manager over the same stored log at another time. Before logEnd the log
// runs and is restored; between logEnd and logExp it is switched off and not fetched; after logExp
// its stored configuration is dropped, unless the call is forced.
TEST_F(ProtLogRequestsTest, StoredLogRestoredAsRunningEndedOrExpired)
{
    struct Row {
        const char* name;
        int64_t now;
        bool forced;
        bool configAnswer;       // the restored configuration reaches the client
        const char* enabledSeen; // "enabled" of the configuration in memory afterwards
        bool dataRequest;        // a full data request goes out
        bool configKept;         // the settings still hold the configuration
        // Expected value of restoreFromSettings once the status call is done.
        bool restoreAgain;
    };
    // The rows' times fall around these: kT0 + 100 is before the end, + 700 between end and
    // expiry, + 2000 past both.
    const int64_t logEnd = kT0 + 500, logExp = kT0 + 1000;
    const Row rows[] = {
        {"running", kT0 + 100, false, true, "on", true, true, true},
        {"ended", kT0 + 700, false, false, "off", false, true, false},
        {"expired", kT0 + 2000, false, false, "on", true, false, false},
        {"expired but forced", kT0 + 2000, true, true, "on", true, true, true},
    };
    backend.script({{kDataPath, {{"json", {{"next", 3}, {"referers", {"r"}}}}}}});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string configText =
            json{{"result", "ok"}, {"enabled", "on"}, {"logEnd", logEnd}, {"logExp", logExp}}.dump();
        // Written anew for each row, because the expired row removes it and the rows must not
        // depend on each other.
        protSettings->setProtectionLogConfig(kUser.hashedUserId, std::vector<uint8_t>(configText.begin(), configText.end()));
        // Different from the 3 in the backend's reply, so the restored document can be told from
        // the fetched one.
        protSettings->numbers[VELSettingsKeys::kProtLogNext] = 77;
        const size_t dataBefore = requestsTo(kDataPath).size();
        // Asks for none, so it just reads how many earlier rows have left. Backend and observer go
        // on counting across rows.
        const size_t answersBefore = observer.waitAnswers(0).size();

        newManager(row.now);
        onScheduler([&] { requests->getProtectionLogStatus(kUser, row.forced); });
        std::vector<Answer> answers;
        if (row.dataRequest) {
            ASSERT_TRUE(waitRequests(kDataPath, dataBefore + 1));
            // A restored log gives three answers: the configuration, the restored document and the
            // fetched data. Otherwise only the fetched data comes.
            answers = observer.waitAnswers(answersBefore + (row.configAnswer ? 3 : 1));
        } else {
            answers = observer.waitAnswers(answersBefore + 1);
        }
        // Drops the answers of earlier rows, so the indexes below start at this row's first.
        answers.erase(answers.begin(), answers.begin() + static_cast<long>(answersBefore));

        const bool sawConfig = !answers.empty() && answers[0].kind == "config";
        EXPECT_EQ(sawConfig, row.configAnswer);
        if (row.configAnswer) {
            const json config = json::parse(answers[0].text);
            // Stamped with the time of this start, which the stored text does not contain.
            EXPECT_EQ(config["now"], row.now);
            // Sent ahead of the backend's reply. It is built from settings alone: the end and
            // expiry come from the configuration, "next" from its own key.
            const json restoredData = json::parse(answers[1].text);
            EXPECT_EQ(restoredData["logExp"], logExp);
            EXPECT_EQ(restoredData["logEnd"], logEnd);
            EXPECT_EQ(restoredData["next"], 77) << "the stored next value";
            EXPECT_EQ(answers[1].userAccountId, kUser.userAccountId);
        }
        if (!row.dataRequest) {
            // Ended: the log is off and not queryable before its expiry.
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].kind, "data");
            EXPECT_EQ(answers[0].text, "");
            // That no request goes out cannot be waited for, so a late one gets 200 ms to show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(requestsTo(kDataPath).size(), dataBefore);
        } else {
            // No "since" although a next value was stored: the blocks themselves are not kept in
            // the settings, so they must all be fetched.
            EXPECT_EQ(requestsTo(kDataPath).back(), "GET maxCount=3000 ") << "a full request";
        }
        // The log is the scheduler thread's, so it is looked at there.
        onScheduler([&] {
            EXPECT_EQ(requests->protectionLog().config->value("enabled", ""), row.enabledSeen);
            EXPECT_EQ(requests->protectionLog().restoreFromSettings, row.restoreAgain);
        });
        EXPECT_EQ(protSettings->strings.count(VELSettingsKeys::kProtLogConfig) == 1, row.configKept);
    }
    // Removal is one batch: two deferred removals, the third sends.
    const std::vector<std::pair<std::string, bool>> batch = {
        {VELSettingsKeys::kProtLogEndedNotificationShown, true},
        {VELSettingsKeys::kProtLogUserId, true},
        {VELSettingsKeys::kProtLogConfig, false}};
    // Compared over all four rows: just the unforced expired row may remove anything, and it does
    // so once.
    EXPECT_EQ(protSettings->removals, batch);
}

// The "now" of a status reply is the time the protection log goes by: with
// the backend 10 days away from the local clock, the stamps carry the
// backend's time and the stored log runs, has ended or has expired by it.
TEST_F(ProtLogRequestsTest, StatusReplyTimeDrivesTheStoredLog)
{
    // The real time is read once, so all rows and both local clocks work from the same second.
    const int64_t local = static_cast<int64_t>(std::time(nullptr));
    const int64_t day = 86400;
    struct Row {
        const char* name;
        int64_t backend;
        int64_t logEnd, logExp;
        bool configAnswer;       // the restored configuration reaches the client
        const char* enabledSeen; // "enabled" of the configuration in memory afterwards
        bool dataRequest;        // a full data request goes out
        bool configKept;         // the settings still hold the configuration
    };
    // In the first row the backend is at -10 days, one day before the end at -9, while the local
    // clock is past the expiry at -8. In the second it is at +10, between +1 and +20, and in the
    // third past the expiry at +2. Using the local clock by mistake would therefore change the
    // outcome of every row.
    const Row rows[] = {
        {"running by the backend, expired by the local clock", local - 10 * day, local - 9 * day, local - 8 * day,
         true, "on", true, true},
        {"ended by the backend, running by the local clock", local + 10 * day, local + 1 * day, local + 20 * day,
         false, "off", false, true},
        {"expired by the backend, running by the local clock", local + 10 * day, local + 1 * day, local + 2 * day,
         false, "on", true, false},
    };
    // Serves as index of the awaited event and as a different request name for each row.
    size_t statusReplies = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string configText =
            json{{"result", "ok"}, {"enabled", "on"}, {"logEnd", row.logEnd}, {"logExp", row.logExp}}.dump();
        protSettings->setProtectionLogConfig(kUser.hashedUserId, std::vector<uint8_t>(configText.begin(), configText.end()));
        protSettings->numbers[VELSettingsKeys::kProtLogNext] = 77;
        // Scripted per row because "now" differs; the status reply is the only place the test
        // gives the backend's time.
        backend.script({{kDataPath, {{"json", {{"next", 3}, {"referers", {"r"}}}}}},
                        {"/vel-prov/0/a/client-status", {{"json", {{"result", "ok"}, {"now", row.backend}}}}}});
        const size_t dataBefore = requestsTo(kDataPath).size();
        const size_t answersBefore = observer.waitAnswers(0).size();

        // A new engine start: the clock's steady part stands still, its wall
        // clock is the local one.
        const auto steadyOrigin = std::chrono::steady_clock::now();
        // With the steady clock held still no time passes after the reply, so exact comparison is
        // possible. The time settings are new as well, so no earlier row's backend time is carried
        // over.
        auto clock = std::make_shared<VELBackendTime>(std::make_shared<MemoryTimeSettings>(),
                                                      [steadyOrigin] { return steadyOrigin; }, [local] { return local; });
        std::unique_ptr<VELClientStatus> status;
        onScheduler([&] {
            // The requests of the row before, or of SetUp, still refer to the manager about to be
            // replaced.
            requests.reset();
            manager = std::make_unique<ProvisioningManager>(&state, &observer, scheduler.scheduler, settings, clock);
            manager->beginSetup();
            manager->finalizeSetup(VELClientInitializationParams{"App/1", "en", "", ""});
            status = std::make_unique<VELClientStatus>(*manager);
            EXPECT_TRUE(status->createStatusRequest("status-" + std::to_string(statusReplies), false));
        });
        // The reply must have been handled before the log is restored below, or the decision would
        // be made without the backend's time.
        ASSERT_EQ(observer.waitUpdate(IProvisioningManagerObserver::RequestClientStatus, statusReplies++).error, 0);
        // The backend clock passed here is empty, unlike in newManager(), so the time has to come
        // from the manager. That is the path under test.
        onScheduler([&] {
            status.reset();
            EXPECT_EQ(manager->backendNow(), row.backend);
            // The system clock (for canBeQueried alone) is the local one.
            requests = std::make_unique<VELProtectionLogRequests>(*manager, &state, protSettings,
                                                                  VELProtectionLogRequests::BackendClock(),
                                                                  [local] { return local * 1000000; });
            requests->protectionLog().enabled = true;
            requests->getProtectionLogStatus(kUser, false);
        });

        std::vector<Answer> answers;
        if (row.dataRequest) {
            ASSERT_TRUE(waitRequests(kDataPath, dataBefore + 1));
            // Three answers or one, as in the test above.
            answers = observer.waitAnswers(answersBefore + (row.configAnswer ? 3 : 1));
        } else {
            answers = observer.waitAnswers(answersBefore + 1);
        }
        answers.erase(answers.begin(), answers.begin() + static_cast<long>(answersBefore));
        // Stops the test before answers[0] is read from an empty list.
        ASSERT_FALSE(answers.empty());
        const bool sawConfig = answers[0].kind == "config";
        EXPECT_EQ(sawConfig, row.configAnswer);
        if (row.configAnswer) {
            ASSERT_GE(answers.size(), 2u);
            // Both the configuration and the restored document carry the backend's time, ten days
            // away from the local one.
            EXPECT_EQ(json::parse(answers[0].text)["now"], row.backend);
            EXPECT_EQ(json::parse(answers[1].text)["now"], row.backend);
        }
        if (row.dataRequest) {
            // The merged reply is stamped with the backend's time too.
            EXPECT_EQ(answers.back().kind, "data");
            EXPECT_EQ(json::parse(answers.back().text)["now"], row.backend);
        } else {
            // An ended log gives one empty answer and nothing else.
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].text, "");
        }
        // "off" shows that the end was noticed; the expired row leaves "on" in memory while the
        // settings lose the configuration.
        onScheduler([&] { EXPECT_EQ(requests->protectionLog().config->value("enabled", ""), row.enabledSeen); });
        EXPECT_EQ(protSettings->strings.count(VELSettingsKeys::kProtLogConfig) == 1, row.configKept);
    }
}

// A log stored for one user must not be shown to another. The status call still gets its two
// answers, but they are empty.
TEST_F(ProtLogRequestsTest, StoredLogOfAnotherUserGivesEmptyAnswers)
{
    // The end is 50 seconds after the start, so the log is running and only its owner stands in
    // the way.
    const std::string configText = json{{"result", "ok"}, {"enabled", "on"}, {"logEnd", kT0 + 50}, {"logExp", kT0 + 90}}.dump();
    protSettings->setProtectionLogConfig("someone-else", std::vector<uint8_t>(configText.begin(), configText.end()));
    // Restarted after the settings were written, so the requests start out with the foreign log to
    // restore.
    newManager(kT0);
    onScheduler([this] { requests->getProtectionLogStatus(kUser, false); });
    ASSERT_TRUE(waitRequests(kDataPath, 1)) << "the stored user's log is still fetched";
    const auto answers = observer.waitAnswers(2);
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[0].text, "");
    EXPECT_EQ(answers[1].text, "");
    // Addressed to the user who asked, not to the one the log belongs to.
    EXPECT_EQ(answers[0].userAccountId, kUser.userAccountId);
}

// The user sees an empty log before the backend has answered the deletion, and a refusal does not
// bring the data back. The log text is collected throughout and searched for the site names at the
// end.
TEST_F(ProtLogRequestsTest, DeletionClearsAtOnceAndKeepsBrowsingDataOutOfTheLog)
{
    // Lines can be written from other threads than the test's, so the text is guarded.
    std::mutex logMutex;
    std::string logText;
    // Trace is set so that detailed messages are captured and searched too.
    OM::Log::setLevel(OM::LogTrace);
    OM::Log::setLineSink([&](OM::LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        logText += line + "\n";
    });
    // The names are chosen to be easy to find: one is a visited site, the other a blocked address.
    const json dataReply = {{"next", 6},
                            {"referers", {"private-site.example"}},
                            {"unsafeBlocks", {{"evil-tracker.example", {{"0", {1, 2, 3}}}}}}};
    const json refusal = {{"result", "fail"}, {"reason", "busy"}};
    backend.script({{kDataPath, {{"json", dataReply}}}, {kConfigPath, {{"json", refusal}}}});
    onScheduler([this] {
        auto& log = requests->protectionLog();
        log.clientInfo = kUser;
        (*log.config)["enabled"] = "on";
        requests->createProtectionLogRequest(kUser, true);
    });
    auto answers = observer.waitAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    // Shows that the data did reach the client, without which its absence from the log would prove
    // nothing.
    EXPECT_NE(answers[0].text.find("private-site.example"), std::string::npos);

    onScheduler([this] { requests->clearProtectionLogData(kUser); });
    answers = observer.waitAnswers(2);
    ASSERT_EQ(answers.size(), 2u);
    // The whole document is compared, so leftover sites or blocks would fail. "next" is now the
    // fixture's time and no longer the 6 of the reply.
    EXPECT_EQ(json::parse(answers[1].text), (json{{"next", kT0}, {"referers", json::array()}, {"trackingBlocks", json::object()},
                                                  {"trackingCookies", json::object()}, {"unsafeBlocks", json::object()}}));
    // The stored value moves along, so a restart does not return to the old 6.
    EXPECT_EQ(protSettings->numbers[VELSettingsKeys::kProtLogNext], kT0);
    ASSERT_TRUE(waitRequests(kConfigPath, 1));
    EXPECT_EQ(requestsTo(kConfigPath)[0], "POST  {\"delete\":\"true\"}");
    // The refused deletion is only logged; no configuration answer.
    observer.waitUpdate(IProvisioningManagerObserver::RequestProtectionLogConfig, 0, 10000);
    // Still the two answers from before: the data and the emptied log.
    EXPECT_EQ(observer.waitAnswers(0).size(), 2u);

    // The sink refers to local variables, so it is taken out before they go, and before the lock
    // is held for reading.
    OM::Log::restoreConsoleSink();
    std::lock_guard<std::mutex> lock(logMutex);
    // Makes sure the reply was logged at all; with an empty log text the two searches below would
    // pass for nothing.
    EXPECT_NE(logText.find("reply size:"), std::string::npos) << "the reply is logged by size";
    EXPECT_EQ(logText.find("private-site.example"), std::string::npos);
    EXPECT_EQ(logText.find("evil-tracker.example"), std::string::npos);
}

} // namespace
