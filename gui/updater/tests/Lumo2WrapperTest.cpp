// The transport wrapper: the User-Agent split, the system authorities only
// for a server reached with TLS, the retry policy (with its step shortened
// or an abort ending the wait), an aborted download that never reports
// success, and the operations before initialisation.
#include "gui/updater/VELLumo2Wrapper.h"

#include "om/omerror.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "tests/update-fixture/UpdateFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Wrapper {
    explicit Wrapper(const std::string& url, const std::string& userAgent = "Tavelo/7.0.0.1")
        : wrapper(data.path(), "", url, "stable", userAgent)
    {
    }
    testsupport::TempDir data{"omvpn-wrapper"};
    VELLumo2Wrapper wrapper;
};

TEST(Lumo2Wrapper, SplitsTheUserAgentAtItsLastInnerSlash)
{
    const struct {
        const char* userAgent;
        const char* product;
        const char* version;
    } rows[] = {
        {"Tavelo/7.0.1.2", "Tavelo", "7.0.1.2"},
        {"Tavelo", "Tavelo", ""},
        {"/7.0", "/7.0", ""},
        {"Tavelo/", "Tavelo/", ""},
        {"Om/Tavelo/7.0", "Om/Tavelo", "7.0"},
        {"", "", ""},
    };
    for (const auto& row : rows) {
        std::string product = "x";
        std::string version = "x";
        VELLumo2Wrapper::splitUserAgent(row.userAgent, product, version);
        EXPECT_EQ(product, row.product) << row.userAgent;
        EXPECT_EQ(version, row.version) << row.userAgent;
    }
}

// The product and version reach the server's User-Agent line; only a URL
// that begins with the secure scheme turns the system store on.
TEST(Lumo2Wrapper, TrustsTheSystemStoreOnlyForHttpsUrls)
{
    updatetest::UpdateService service({{"/upd/u;t=-", {200, R"({"updates": []})", {}}}});
    ASSERT_TRUE(service.running());
    {
        testsupport::LogRecorder log;
        Wrapper https(service.url(), "Tavelo/7.0.0.1");
        ASSERT_TRUE(https.wrapper.initialize());
        EXPECT_TRUE(log.contains(OM::LogDebug, "Using system CA store"));
        bool newer = true;
        EXPECT_TRUE(https.wrapper.checkForUpdates(newer)) << log.text();
        EXPECT_FALSE(newer);
        const std::vector<lumotest::Request> requests = service.server().requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_NE(requests.front().header("User-Agent").find(" Tavelo/7.0.0.1"), std::string::npos)
            << requests.front().header("User-Agent");
    }
    for (const std::string url : {"http://127.0.0.1:1/https/", "http://127.0.0.1:1/upd?https"}) {
        testsupport::LogRecorder log;
        Wrapper plain(url);
        ASSERT_TRUE(plain.wrapper.initialize());
        EXPECT_FALSE(log.contains("Using system CA store")) << url;
    }
}

// Scripted operations: the codes each attempt returns.
struct Script {
    std::vector<int> codes;
    std::atomic<int> calls{0};
    VELLumo2Wrapper::Operation operation()
    {
        return [this](om_lumo2*, std::string channel) {
            EXPECT_EQ(channel, "stable");
            const int call = calls++;
            return codes[std::min<size_t>(static_cast<size_t>(call), codes.size() - 1)];
        };
    }
};

TEST(Lumo2Wrapper, RetriesTransientNetworkErrorsUpToFourAttempts)
{
    const struct {
        const char* name;
        std::vector<int> codes;
        int result;
        int attempts;
    } rows[] = {
        {"timed out three times, then success", {201, 201, 201, 0}, 0, 4},
        {"timed out every time", {201}, 201, 4},
        {"reset, in progress, cannot connect, then success", {104, 115, 200, 0}, 0, 4},
        {"invalid argument", {22}, 22, 1},
        {"success at once", {0}, 0, 1},
        {"not found after a time-out", {201, 207}, 207, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LogRecorder log;
        Wrapper subject("http://127.0.0.1:1/upd/");
        subject.wrapper.setRetryDelayStep(1ms);
        Script script;
        script.codes = row.codes;
        EXPECT_EQ(subject.wrapper.doOperationWithRetries(VELLumo2Wrapper::kMaxAttempts, script.operation()), row.result);
        EXPECT_EQ(script.calls, row.attempts);
        EXPECT_EQ(log.count("retry operation after delay"), static_cast<size_t>(row.attempts - 1));
    }
}

// The refresh against a closed port: a refused connection is not among the
// transient codes, so one attempt, and its code becomes the last error.
TEST(Lumo2Wrapper, RefreshOfAServerThatRefusesIsNotRetried)
{
    testsupport::RefusingLoopbackPort closed;
    testsupport::LogRecorder log;
    Wrapper subject("http://127.0.0.1:" + std::to_string(closed.port()) + "/upd/");
    ASSERT_TRUE(subject.wrapper.initialize());
    bool newer = true;
    EXPECT_FALSE(subject.wrapper.checkForUpdates(newer));
    EXPECT_FALSE(newer);
    EXPECT_EQ(log.count("refresh res:"), 1u) << log.text();
    EXPECT_EQ(subject.wrapper.getLastError(), OM_ERROR_CONNECTION_REFUSED);
    EXPECT_TRUE(log.contains(OM::LogWarning, "LUMO2 refresh failed with error:111"));
}

// With the real 200 ms step a wait lasts 20 s; an abort ends it within a
// step and the loop answers the last code without another attempt.
TEST(Lumo2Wrapper, AbortEndsTheRetryWaitWithinOneStep)
{
    testsupport::LogRecorder log;
    Wrapper subject("http://127.0.0.1:1/upd/");
    Script script;
    script.codes = {201};
    auto loop = std::async(std::launch::async, [&] {
        return subject.wrapper.doOperationWithRetries(VELLumo2Wrapper::kMaxAttempts, script.operation());
    });
    ASSERT_TRUE(log.waitFor("retry operation after delay"));
    const auto aborted = std::chrono::steady_clock::now();
    subject.wrapper.abort();
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready) << "the wait did not end";
    const auto took = std::chrono::steady_clock::now() - aborted;
    EXPECT_EQ(loop.get(), 201);
    EXPECT_EQ(script.calls, 1);
    EXPECT_LT(took, 5s) << "a whole wait is 20 s";
}

// The owner's stop condition (a check past its bound, a lock taken over)
// ends a retry wait within a step without another attempt, and a request
// the server holds its answer to at the transport's next progress report,
// with 125 and no retry: a stalled server holds a check no longer.
TEST(Lumo2Wrapper, TheOwnersStopConditionEndsRetriesAndRequests)
{
    {
        Wrapper subject("http://127.0.0.1:1/upd/");
        Script script;
        script.codes = {201};
        std::atomic<bool> stop{false};
        subject.wrapper.setStopCondition([&] { return stop.load(); });
        auto loop = std::async(std::launch::async, [&] {
            return subject.wrapper.doOperationWithRetries(VELLumo2Wrapper::kMaxAttempts, script.operation());
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return script.calls.load() == 1; }, 10s));
        stop = true;
        ASSERT_EQ(loop.wait_for(10s), std::future_status::ready) << "the wait did not end";
        EXPECT_EQ(loop.get(), 201);
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(subject.wrapper.doOperationWithRetries(VELLumo2Wrapper::kMaxAttempts, script.operation()),
                  OM_ERROR_CANCELED)
            << "an attempt was made once stopped";
        EXPECT_EQ(script.calls, 1);
    }
    updatetest::UpdateService service({{"/upd/u;t=-", {200, R"({"updates": []})", {}, 120}}});
    ASSERT_TRUE(service.running());
    testsupport::LogRecorder log;
    Wrapper subject(service.url());
    std::atomic<bool> stop{false};
    subject.wrapper.setStopCondition([&] { return stop.load(); });
    ASSERT_TRUE(subject.wrapper.initialize());
    auto check = std::async(std::launch::async, [&] {
        bool newer = false;
        return subject.wrapper.checkForUpdates(newer);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service.targets().empty(); }, 30s));
    stop = true;
    ASSERT_EQ(check.wait_for(20s), std::future_status::ready) << "the held request went on: " << log.text();
    EXPECT_FALSE(check.get());
    EXPECT_EQ(subject.wrapper.getLastError(), OM_ERROR_CANCELED);
    EXPECT_EQ(log.count("refresh res:"), 1u) << log.text();
}

// A download that an abort came before is not a success: the retry loop
// answers 0 without trying, and the download must not report that.
TEST(Lumo2Wrapper, AnAbortedDownloadFails)
{
    testsupport::LogRecorder log;
    Wrapper subject("http://127.0.0.1:1/upd/");
    ASSERT_TRUE(subject.wrapper.initialize());
    subject.wrapper.abort();
    EXPECT_FALSE(subject.wrapper.downloadUpdate());
    EXPECT_FALSE(log.contains("Download succeeded")) << log.text();
    EXPECT_EQ(subject.wrapper.getLastError(), OM_ERROR_CANCELED);
    bool newer = false;
    EXPECT_FALSE(subject.wrapper.checkForUpdates(newer));
}

TEST(Lumo2Wrapper, OperationsBeforeInitialisationFailWithTheirOwnLine)
{
    testsupport::LogRecorder log;
    Wrapper subject("http://127.0.0.1:1/upd/");
    bool newer = true;
    EXPECT_FALSE(subject.wrapper.checkForUpdates(newer));
    EXPECT_FALSE(subject.wrapper.downloadUpdate());
    EXPECT_FALSE(subject.wrapper.clearOldUpdates());
    EXPECT_FALSE(subject.wrapper.repairBrokenUpdates());
    EXPECT_EQ(subject.wrapper.getVersion(), 0);
    EXPECT_EQ(subject.wrapper.getFullUpdatePath(), "");
    for (const char* line : {"Cannot check updates as not inititalized", "Cannot download updates as not inititalized",
                             "Cannot clear updates as not inititalized", "Cannot repair updates as not inititalized"})
        EXPECT_TRUE(log.contains(OM::LogWarning, line)) << line;
    EXPECT_EQ(subject.wrapper.getLastError(), 0);

    // A URL the transport refuses fails initialisation with its code; a
    // later attempt makes a fresh context.
    Wrapper refused("ftp://127.0.0.1/upd/");
    EXPECT_FALSE(refused.wrapper.initialize());
    EXPECT_EQ(refused.wrapper.getLastError(), OM_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(OM::LogError, "Failed to set server url, err:22"));
    EXPECT_FALSE(refused.wrapper.initialize());
    ASSERT_TRUE(subject.wrapper.initialize());
    EXPECT_TRUE(subject.wrapper.initialize()) << "a second call changes nothing";
}

} // namespace
