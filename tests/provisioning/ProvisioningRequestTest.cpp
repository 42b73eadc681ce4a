// Provisioning requests over a real session against the mock backend: how
// each outcome maps to PvpnError, retries, caching headers, and that every
// callback runs on the scheduler thread.
#include "engine/provisioning/HttpSession.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/provisioning/Harness.h"
#include "tests/support/LoopbackPort.h"

#include "common/FuncTask.h"

#include <gtest/gtest.h>

#include <future>


using namespace provisioningtest;

namespace {

// Each test builds an HTTPS request whose callbacks fill an Outcome, sends it, blocks the test
// thread until the Outcome is complete and then compares what was recorded. The fixture supplies
// the mock backend, the scheduler thread on which requests run, and a session that holds the
// backend's CA and a client identity. Tests differ in what they script the backend to answer, or
// in pointing the URL at another listener. Script and URL must be in place before the send, and an
// Outcome must stay alive as long as a callback may still write to it.
class ProvisioningRequestTest : public ::testing::Test {
protected:
    // The backend has to be running before its PKI files are read, and init() comes before
    // setIdentity(). A failed ASSERT here makes GoogleTest skip the test body, so the tests can
    // rely on a ready session.
    void SetUp() override
    {
        ASSERT_TRUE(backend.running());
        session = std::make_shared<Ombrix::VEL::HttpSession>();
        ASSERT_TRUE(session->init(std::make_shared<Ombrix::VEL::HttpSessionConfiguration>(),
                                  testsupport::readFile(backend.pki("ca.pem"))));
        ASSERT_TRUE(session->setIdentity(loadIdentity(backend.pki("client.pem"), backend.pki("client.key"))));
    }

    // The callbacks hold the Outcome by reference, so the caller owns it and must keep it in scope
    // until the last callback has run. Nothing is sent yet, which leaves room to set time-out,
    // retries or caching first.
    std::shared_ptr<ProvisioningRequest> make(const std::string& url, Outcome& outcome)
    {
        auto request = std::make_shared<ProvisioningRequest>(scheduler.scheduler, session, url, "ua", "en", "");
        request->setSuccessCallback([&outcome](const std::vector<uint8_t>& body) { outcome.success(body); });
        request->setFailureCallback([&outcome](PvpnError e, int v) { outcome.failure(e, v); });
        request->setCompletedCallback([&outcome](const std::string&, bool ok) { outcome.completed(ok); });
        return request;
    }

    // send() belongs to the scheduler thread, like every owner call.
    void sendOnScheduler(const std::shared_ptr<ProvisioningRequest>& request)
    {
        // The task captures its own shared_ptr copy, so the request stays alive until the task has
        // run even if the caller lets go of it.
        scheduler.scheduler->postTask(std::make_unique<VEL::FuncTask>([request] { request->send(); }), 0);
    }

    // Members are destroyed in reverse order: the fixture's session reference goes first, then the
    // scheduler, and the backend last, so the server outlives the thread that talks to it.
    MockBackend backend;
    SchedulerThread scheduler;
    std::shared_ptr<Ombrix::VEL::HttpSession> session;
};

TEST_F(ProvisioningRequestTest, OutcomeTable)
{
    struct Row {
        const char* name;
        nlohmann::json answer; // null: use the URL below as is
        std::string url;       // empty: the backend's health path
        int timeoutMs;
        bool succeeded;
        int error;
        int value;
    };
    // Held for the whole test: a released port could be taken by another
    // program's listener before the request tries it.
    const testsupport::RefusingLoopbackPort closed;
    ASSERT_NE(closed.port(), 0);
    const int closedPort = closed.port();
    // This second server shares the PKI directory but presents a different certificate, so the
    // connection itself works and only the TLS check can fail.
    MockBackend outsider({"--server-cert", "other-server"}, backend.pkiDir());
    ASSERT_TRUE(outsider.running());
    // Only the 200 with a complete body counts as success; 204 and 304 are failures that carry
    // their status as the value. Failures without a usable HTTP answer carry 0. In the time-out
    // row the answer is held back for 3000 ms while the request allows 1000 ms, so the limit is
    // reached first.
    const std::vector<Row> rows = {
        {"200", {{"json", {{"result", "ok"}}}}, "", 30000, true, 0, 0},
        {"204", {{"status", 204}}, "", 30000, false, PvpnErrorHttpStatus, 204},
        {"304", {{"status", 304}}, "", 30000, false, PvpnErrorHttpStatus, 304},
        {"404", {{"status", 404}, {"body", "nope"}}, "", 30000, false, PvpnErrorHttpStatus, 404},
        {"503", {{"status", 503}, {"body", "busy"}}, "", 30000, false, PvpnErrorHttpServer, 503},
        {"200 cut short", {{"drop", true}}, "", 30000, false, PvpnErrorNoConnection, 0},
        {"connection refused", nullptr, "https://127.0.0.1:" + std::to_string(closedPort) + "/vel-data/health", 30000,
         false, PvpnErrorNoConnection, 0},
        {"time-out", {{"delay_ms", 3000}, {"json", {{"result", "ok"}}}}, "", 1000, false, PvpnErrorNoConnection, 0},
        {"TLS: server outside the bundle", nullptr, outsider.url("/vel-data/health"), 30000, false, PvpnErrorTls, 0},
    };
    for (const auto& row : rows) {
        // Rows with a null answer bring their own URL, so whatever the backend was last scripted
        // to say does not matter to them.
        if (!row.answer.is_null())
            backend.script({{"/vel-data/health", row.answer}});
        Outcome outcome;
        auto request = make(row.url.empty() ? backend.url("/vel-data/health") : row.url, outcome);
        request->setTimeout(row.timeoutMs);
        sendOnScheduler(request);
        // ASSERT ends the whole test here, since the checks below would otherwise read an Outcome
        // that was never filled in. The EXPECT checks let the remaining rows run.
        ASSERT_TRUE(outcome.wait()) << row.name;
        EXPECT_EQ(outcome.succeeded, row.succeeded) << row.name;
        EXPECT_EQ(outcome.error, row.error) << row.name;
        EXPECT_EQ(outcome.value, row.value) << row.name;
        EXPECT_EQ(outcome.thread, scheduler.id()) << row.name;
        EXPECT_EQ(outcome.completions, 1) << row.name;
    }
}

TEST_F(ProvisioningRequestTest, ConnectionFailuresAreRetriedOthersAreNot)
{
    struct Row {
        const char* name;
        std::string url;
        int maxRetries;
        int attempts;
        int error;
    };
    MockBackend outsider({"--server-cert", "other-server"}, backend.pkiDir());
    ASSERT_TRUE(outsider.running());
    const testsupport::RefusingLoopbackPort closed;
    ASSERT_NE(closed.port(), 0);
    // The first attempt is not counted as a retry: 2 retries give 1 + 2 = 3 attempts. The TLS row
    // allows 3 retries and still expects a single attempt, because repeating cannot change the
    // server's certificate.
    const std::vector<Row> rows = {
        {"refused, 2 retries", "https://127.0.0.1:" + std::to_string(closed.port()) + "/x", 2, 3, PvpnErrorNoConnection},
        {"TLS failure, 3 retries", outsider.url("/x"), 3, 1, PvpnErrorTls},
    };
    for (const auto& row : rows) {
        Outcome outcome;
        auto request = make(row.url, outcome);
        request->setRetry(row.maxRetries, 50);
        sendOnScheduler(request);
        ASSERT_TRUE(outcome.wait()) << row.name;
        EXPECT_EQ(outcome.error, row.error) << row.name;
        EXPECT_EQ(request->attempts(), row.attempts) << row.name;
    }
    // An HTTP status is an answer, not a connection failure.
    backend.script({{"/vel-data/health", {{"status", 503}}}});
    Outcome outcome;
    auto request = make(backend.url("/vel-data/health"), outcome);
    request->setRetry(3, 50);
    sendOnScheduler(request);
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.error, PvpnErrorHttpServer);
    // Counted on the server's side, independently of attempts(). The rows above went to other
    // ports, so this backend has seen only the 503 request, once despite 3 permitted retries.
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(ProvisioningRequestTest, RetrySucceedsOnceTheBackendRecovers)
{
    nlohmann::json dropped = {{"drop", true}};
    nlohmann::json answered = {{"json", {{"result", "ok"}}}};
    // The sequence gives one answer per request in order: the first attempt is cut off, the second
    // gets the JSON. Without a retry the outcome would be a failure.
    backend.script({{"/vel-data/health", {{"sequence", nlohmann::json::array({dropped, answered})}}}});
    Outcome outcome;
    auto request = make(backend.url("/vel-data/health"), outcome);
    request->setRetry(2, 50);
    sendOnScheduler(request);
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(nlohmann::json::parse(outcome.text())["result"], "ok");
}

TEST_F(ProvisioningRequestTest, CachingHeaders)
{
    struct Row {
        const char* name;
        nlohmann::json headers;
        int64_t expiry; // -1: now + 3600
        std::string etag;
    };
    // The Expires date equals 2139722880 in Unix seconds, so the first two rows show which header
    // was used: now + 3600 for max-age, the fixed number for Expires. An expiry of 0 means that
    // neither header gave one, and a missing ETag leaves an empty string.
    const std::vector<Row> rows = {
        {"max-age wins over Expires", {{"Cache-Control", "max-age=3600"}, {"Expires", "Wed, 21 Oct 2037 07:28:00 GMT"}, {"ETag", "\"a1\""}}, -1, "\"a1\""},
        {"max-age=0 falls back to Expires", {{"Cache-Control", "max-age=0"}, {"Expires", "Wed, 21 Oct 2037 07:28:00 GMT"}}, 2139722880, ""},
        {"other Cache-Control is not read", {{"Cache-Control", "public, max-age=60"}, {"Expires", "not a date"}}, 0, ""},
        {"no caching headers", {{"Content-Language", "en"}}, 0, ""},
    };
    for (const auto& row : rows) {
        // The scripted path is only the leading part of the one requested below; the mock answers
        // for everything beneath it.
        backend.script({{"/vel-data/0/flags/", {{"body", "png"}, {"headers", row.headers}}}});
        Outcome outcome;
        auto request = make(backend.url("/vel-data/0/flags/globe/0/128x128/aa.png"), outcome);
        request->useETag(true);
        request->useExpiry(true);
        // The request reads the scheduler's clock; reading another one here
        // (time() is the coarse clock) can land a second behind it.
        const auto nowSeconds = [this] { return scheduler.scheduler->now() / 1000000; };
        const int64_t before = nowSeconds();
        sendOnScheduler(request);
        ASSERT_TRUE(outcome.wait()) << row.name;
        ASSERT_TRUE(outcome.succeeded) << row.name;
        // The exact second of evaluation is unknown, so the expiry is bracketed by clock readings
        // from before the send and after the outcome. With before = 1000, evaluation at 1001 and a
        // final reading of 1002, the expiry 4601 lies between 4600 and 4602.
        if (row.expiry == -1) {
            EXPECT_GE(request->expiryTime(), before + 3600) << row.name;
            EXPECT_LE(request->expiryTime(), nowSeconds() + 3600) << row.name;
        } else {
            EXPECT_EQ(request->expiryTime(), row.expiry) << row.name;
        }
        EXPECT_EQ(request->etag(), row.etag) << row.name;
    }
}

TEST_F(ProvisioningRequestTest, SecondAttemptKeepsHeadersOfTheFirst)
{
    nlohmann::json first0 = {{"headers", {{"ETag", "\"e1\""}}}};
    nlohmann::json second0 = {{"body", "again"}};
    // Only the first answer has an ETag. The second has none, so the value checked at the end can
    // come only from the earlier send of the same request object.
    backend.script({{"/vel-data/health", {{"sequence", nlohmann::json::array({first0, second0})}}}});
    Outcome first;
    auto request = make(backend.url("/vel-data/health"), first);
    request->useETag(true);
    sendOnScheduler(request);
    ASSERT_TRUE(first.wait());
    Outcome second;
    // Swapped only after the first outcome is complete, so no callback is running. The failure
    // callback is left alone and still points to the first Outcome, which stays in scope.
    request->setSuccessCallback([&second](const std::vector<uint8_t>& body) { second.success(body); });
    request->setCompletedCallback([&second](const std::string&, bool ok) { second.completed(ok); });
    sendOnScheduler(request);
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.text(), "again");
    EXPECT_EQ(request->etag(), "\"e1\"");
}

TEST_F(ProvisioningRequestTest, RequestDestroyedWhilePendingNeverCallsBack)
{
    backend.script({{"/vel-data/health", {{"delay_ms", 500}}}});
    Outcome outcome;
    auto request = make(backend.url("/vel-data/health"), outcome);
    std::promise<void> sent;
    // The lambda captures by reference on purpose: reset() must clear the test's own pointer.
    // sendOnScheduler() would not do, since its task holds another copy that keeps the request
    // alive.
    scheduler.scheduler->postTask(std::make_unique<VEL::FuncTask>([&] {
        request->send();
        request.reset(); // the only reference: destroyed while in flight
        sent.set_value();
    }),
                                  0);
    // Waiting for the promise ensures the reset has happened, and that the task no longer needs
    // these locals, before the silence is measured.
    ASSERT_EQ(sent.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The answer is delayed by 500 ms, so 1500 ms leaves about a second after it for a stray
    // callback to show up.
    EXPECT_FALSE(outcome.wait(1500));
}

TEST(ProvisioningRequestUninitialized, SessionNotReadyCountsAsConnectionFailure)
{
    SchedulerThread scheduler;
    // Neither init() nor setIdentity() is called, which is the state under test; hence a plain
    // TEST without the fixture and its backend.
    auto session = std::make_shared<Ombrix::VEL::HttpSession>();
    Outcome outcome;
    auto request = std::make_shared<ProvisioningRequest>(scheduler.scheduler, session, "https://localhost/x", "ua", "en", "");
    request->setFailureCallback([&outcome](PvpnError e, int v) { outcome.failure(e, v); });
    request->setCompletedCallback([&outcome](const std::string&, bool ok) { outcome.completed(ok); });
    request->send(); // from this thread: the outcome must still come as a task
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.error, PvpnErrorNoConnection);
    EXPECT_EQ(outcome.thread, scheduler.id());
}

} // namespace
