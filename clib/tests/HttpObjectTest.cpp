// The request object's own rules, with the implementation slot filled by the
// test: a perform callback that plays one scripted response into the object
// through the writers a real client uses. The wire itself is tested against
// real peers in HttpClientTest.
#include "clib/net/omhttp_impl.h"
#include "clib/tests/StreamsTestSupport.h"
#include "om/omerror.h"
#include "om/ommemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using clibtest::FakeClock;
using clibtest::LogCapture;

// A generic object whose perform plays the script the test sets.
class ClibHttpObject : public ::testing::Test {
protected:
    // Each test gets a new object whose context is the fixture. Tests change behaviour by
    // assigning script before a perform, so the callbacks set here stay the same throughout.
    void SetUp() override
    {
        http = om_http_generic_create();
        ASSERT_NE(http, nullptr);
        om_http_set_context(http, this);
        // Accepts any URL that the object itself lets through. An object without this callback
        // answers om_http_set_url with OM_ERROR_UNSUPPORTED, as the bare object in
        // MisuseIsLoggedAndRefused shows.
        om_http_set_url_callback(http, [](om_http*, const char*) { return 0; });
        // The lambda captures nothing and finds the fixture through the context instead. Whatever
        // the script returns becomes the result of the implementation's perform.
        om_http_set_perform_callback(http, [](om_http* h) {
            auto* self = static_cast<ClibHttpObject*>(om_http_get_context(h));
            ++self->performs;
            return self->script(h);
        });
    }
    void TearDown() override { om_http_destroy(http); }

    // The header lines the implementation sees during the next perform.
    std::vector<std::string> headerLines()
    {
        std::vector<std::string> lines;
        const char* line = nullptr;
        // A null node asks for the first line, and each returned node is the cursor for the next;
        // null ends the walk. Call this from inside a script, because the lines are gone once the
        // perform is over.
        for (auto* node = om_http_get_header(http, nullptr, &line); node; node = om_http_get_header(http, node, &line))
            lines.push_back(line);
        return lines;
    }

    om_http* http = nullptr;
    int performs = 0;
    // Tests replace this with lambdas that hold references to their own locals, so a script must
    // be assigned anew before a perform once those locals have gone out of scope.
    std::function<int(om_http*)> script = [](om_http*) { return 0; };
};

TEST_F(ClibHttpObject, ResponseHeadersIgnoreCaseKeepTheLastAndReadNullValuesAsNull)
{
    script = [](om_http* h) {
        om_http_set_status_code(h, 200);
        EXPECT_EQ(om_http_write_response_header(h, "X-Thing", "first"), 0);
        EXPECT_EQ(om_http_write_response_header(h, "x-thing", "second"), 0);
        // A header without a value is accepted by the writer but reads back as null, the same
        // answer as for a header that was never sent.
        EXPECT_EQ(om_http_write_response_header(h, "Bare", nullptr), 0);
        return 0;
    };
    ASSERT_EQ(om_http_set_url(http, "http://h/"), 0);
    ASSERT_EQ(om_http_perform(http), 0);
    EXPECT_STREQ(om_http_get_response_header(http, "X-THING"), "second");
    EXPECT_EQ(om_http_get_response_header(http, "bare"), nullptr);
    EXPECT_EQ(om_http_get_response_header(http, "absent"), nullptr);
}

TEST_F(ClibHttpObject, IntegerHeadersAndContentLengthTotals)
{
    // The two readings of one Content-Length differ on purpose: the integer getter takes leading
    // digits and a sign, while the progress total needs a clean, non-negative number. So "12ab"
    // gives the integer 12 but the total -1, which stands for unknown.
    struct Row {
        const char* name;
        const char* value;      // Content-Length value sent
        int intResult;
        int intValue;
        int64_t progressTotal;
    };
    const Row rows[] = {
        {"plain", "42", 0, 42, 42},
        {"three thousand million is a total but no int", "3000000000", OM_ERROR_OUT_OF_RANGE, -1, 3000000000LL},
        {"trailing letters", "12ab", 0, 12, -1},
        {"negative", "-7", 0, -7, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts at -2, which no row expects, so a progress callback that never ran cannot pass
        // for an unknown total of -1.
        int64_t total = -2;
        script = [&](om_http* h) {
            om_http_set_status_code(h, 200);
            om_http_write_response_header(h, "Content-Length", row.value);
            // Reports progress at once instead of waiting for the one-second pace; the header has
            // to be written first for the total to be known.
            om_http_progress_download_force(h);
            return 0;
        };
        // Set again in every round because total is a new variable each time and the callback
        // writes through its address.
        om_http_set_download_progress_callback(
            http, [](int64_t, int64_t t, void* data, om_http_progress*) { *static_cast<int64_t*>(data) = t; return 0; },
            &total);
        ASSERT_EQ(om_http_set_url(http, "http://h/"), 0);
        ASSERT_EQ(om_http_perform(http), 0);
        // Starts at 0 so that the -1 expected on failure must have been written by the getter, for
        // 3000000000 as well as for the absent header below.
        int value = 0;
        EXPECT_EQ(om_http_get_response_header_int(http, "content-length", &value), row.intResult);
        EXPECT_EQ(value, row.intValue);
        EXPECT_EQ(total, row.progressTotal);
        om_http_reset(http);
    }
    int value = 0;
    EXPECT_EQ(om_http_get_response_header_int(http, "absent", &value), OM_ERROR_NOT_FOUND);
    EXPECT_EQ(value, -1);
}

TEST_F(ClibHttpObject, MisuseIsLoggedAndRefused)
{
    LogCapture log;
    // No URL has been set yet, so there is no request to ask about: the getter answers 0 and
    // leaves an error record. This has to run before any successful om_http_set_url.
    EXPECT_EQ(om_http_get_status_code(http), 0);
    EXPECT_TRUE(clibtest::logged(log, OM_LOG_ERROR, "no active request set")) << log.all();
    om_http_abort(http);
    EXPECT_TRUE(log.has("om_http_abort: no active request set"));
    EXPECT_EQ(om_http_set_url(http, "no-slashes"), OM_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has("invalid URL 'no-slashes'"));

    // Has neither a URL callback nor a perform callback, unlike the fixture's object, so both
    // operations are refused as unsupported.
    om_http* bare = om_http_generic_create();
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(om_http_set_url(bare, "http://h/"), OM_ERROR_UNSUPPORTED);
    EXPECT_EQ(om_http_perform(bare), OM_ERROR_UNSUPPORTED);
    EXPECT_TRUE(log.has("The HTTP implementation does not support performing an operation"));
    om_http_destroy(bare);
}

TEST_F(ClibHttpObject, HeaderLinesLastOnePerformWhateverItsResult)
{
    std::vector<std::string> seen;
    script = [&](om_http*) {
        // Read during the perform, the only time the lines can be seen. Each run overwrites seen,
        // so an empty list after the second perform also proves that the script ran again.
        seen = headerLines();
        return OM_ERROR_CONNECTION_REFUSED;
    };
    ASSERT_EQ(om_http_set_url(http, "http://h/"), 0);
    ASSERT_EQ(om_http_add_header(http, "User-Agent: test"), 0);
    ASSERT_EQ(om_http_add_header(http, "Range: bytes=5-"), 0);
    EXPECT_EQ(om_http_perform(http), OM_ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(seen, (std::vector<std::string>{"User-Agent: test", "Range: bytes=5-"}));
    // No new om_http_set_url is needed: the URL outlives a failed perform, the header lines do
    // not.
    EXPECT_EQ(om_http_perform(http), OM_ERROR_CONNECTION_REFUSED);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ClibHttpObject, StoredBodyStopsAtSixteenMebibytesButACallbackTakesMore)
{
    // One mebibyte without a zero byte, so that strlen can measure the stored body later.
    const std::string chunk(1 << 20, 'b');
    size_t handed = 0;
    script = [&](om_http* h) {
        om_http_set_status_code(h, 200);
        // Sixteen chunks fill the store exactly, 16 x 1048576 = 16777216 bytes, and must all be
        // taken. The single byte after the loop is the first one over the limit.
        for (int i = 0; i < 16; ++i) {
            const int result = om_http_write_response_body(h, chunk.data(), chunk.size());
            if (result != 0)
                return result;
        }
        return om_http_write_response_body(h, "+", 1);
    };
    ASSERT_EQ(om_http_set_url(http, "http://h/"), 0);
    LogCapture log;
    EXPECT_EQ(om_http_perform(http), OM_ERROR_MESSAGE_TOO_LONG);
    char* body = nullptr;
    // The part stored before the refusal stays readable after the failed perform. The caller owns
    // the returned buffer and releases it with om_free.
    ASSERT_EQ(om_http_get_response_body(http, &body), 0);
    EXPECT_EQ(std::strlen(body), size_t{16} << 20);
    om_free(body);

    om_http_reset(http);
    om_http_set_response_body_callback(
        http, [](const void*, size_t size, void* data) { *static_cast<size_t*>(data) += size; return 0; }, &handed);
    // Performs without setting the URL again, which works because a reset keeps it. The same
    // script now succeeds, since bytes handed to a callback do not count against the store.
    EXPECT_EQ(om_http_perform(http), 0);
    EXPECT_EQ(handed, (size_t{16} << 20) + 1);
    // With a callback nothing is stored, so the getter fails and also sets body to null; before
    // the call it still held the freed pointer.
    EXPECT_EQ(om_http_get_response_body(http, &body), OM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(body, nullptr);
}

TEST_F(ClibHttpObject, BodyCallbackCodeEndsTheTransferAndEmptyBodiesStoreNothing)
{
    script = [](om_http* h) {
        om_http_set_status_code(h, 200);
        return om_http_write_response_body(h, "x", 1);
    };
    // The callback's code travels back through om_http_write_response_body, the script and
    // om_http_perform unchanged.
    om_http_set_response_body_callback(http, [](const void*, size_t, void*) { return OM_ERROR_NO_SPACE; }, nullptr);
    ASSERT_EQ(om_http_set_url(http, "http://h/"), 0);
    EXPECT_EQ(om_http_perform(http), OM_ERROR_NO_SPACE);

    om_http_reset(http);
    // Sends headers only and never writes a body. The getter then reports an error rather than
    // handing out an empty string.
    script = [](om_http* h) {
        om_http_set_status_code(h, 200);
        return om_http_write_response_header(h, "Content-Length", "0");
    };
    EXPECT_EQ(om_http_perform(http), 0);
    char* body = nullptr;
    EXPECT_EQ(om_http_get_response_body(http, &body), OM_ERROR_INVALID_ARGUMENT);
}

TEST_F(ClibHttpObject, TimeLeftIsTheNearestDeadlineAndRunOutTimersEndTheTransfer)
{
    // Time moves only when a step advances this clock, so the deadlines are exact and the test
    // does not sleep.
    FakeClock clock;
    struct Seen {
        int result;
        int seconds;
    };
    std::vector<Seen> seen;
    std::function<void()> step;
    // Plays a client's wait loop: ask for the time left, stop on an error, otherwise let step pass
    // some time. At most four rounds run, and step must be set before the perform.
    script = [&](om_http* h) {
        for (int i = 0; i < 4; ++i) {
            int seconds = 0;
            unsigned int microseconds = 0;
            const int result = om_http_timeout_check(h, &seconds, &microseconds);
            seen.push_back({result, seconds});
            if (result != 0)
                return result;
            step();
        }
        return 0;
    };
    ASSERT_EQ(om_http_set_url(http, "http://h/"), 0);

    // Full transfer 5 s, idle 30 s: the full-transfer deadline is nearest.
    om_http_set_full_transfer_timeout(http, 5, 0);
    // Checks fall at 0, 2, 4 and 6 s, leaving 5, 3 and 1 s and then an expired timer, hence four
    // entries.
    step = [&] { clock.advanceMicroseconds(2000000); };
    EXPECT_EQ(om_http_perform(http), OM_ERROR_TIMER_EXPIRED);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].seconds, 5);
    EXPECT_EQ(seen[1].seconds, 3);
    EXPECT_EQ(seen[3].result, OM_ERROR_TIMER_EXPIRED);

    // Without a full-transfer limit, silence longer than the idle limit.
    seen.clear();
    // A limit of -1 switches the full-transfer timer off, leaving the idle timer as the nearest
    // deadline.
    om_http_set_full_transfer_timeout(http, -1, 0);
    om_http_set_idle_timeout(http, 10, 0);
    // The first check sees 10 s left although the clock already stands at 6 s from the run before:
    // timers count from the start of their own perform. The second check, 11 s later, reports
    // OM_ERROR_TIMED_OUT, a different code from the full-transfer limit's.
    step = [&] { clock.advanceMicroseconds(11000000); };
    EXPECT_EQ(om_http_perform(http), OM_ERROR_TIMED_OUT);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].seconds, 10);

    // A progress callback makes the one-second pace the nearest deadline,
    // and the data moving re-arms the idle timer.
    seen.clear();
    int calls = 0;
    om_http_set_download_progress_callback(
        http, [](int64_t, int64_t, void* data, om_http_progress*) { ++*static_cast<int*>(data); return 0; }, &calls);
    step = [&] {
        clock.advanceMicroseconds(600000);
        om_http_reset_idle_timeout(http);
        om_http_progress_download_check(http);
    };
    EXPECT_EQ(om_http_perform(http), 0);
    std::vector<int> lefts;
    for (const Seen& s : seen)
        lefts.push_back(s.seconds);
    // Whole seconds only: checks at 0, 0.6, 1.2 and 1.8 s leave 1.0, 0.4, 1.0 and 0.4 s. The pace
    // restarts at 1.2 s because the callback ran then.
    EXPECT_EQ(lefts, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(calls, 3); // at the start, then at 1.2 s and 2.4 s
}

TEST_F(ClibHttpObject, BasicIsOfferedOnceThenEveryMethodHasFailed)
{
    struct Row {
        const char* name;
        const char* offered; // proxy-authenticate value
        const char* user;
        // Its length also sets how many 407 responses the script plays at most.
        std::vector<int> answers; // om_http_handle_auth_request after each 407
        bool credentialsSent;
    };
    // The first row also covers leading spaces and a lower-case scheme name. Its second 407 means
    // that the credentials were refused, and as Basic is not tried twice no method remains.
    const Row rows[] = {
        {"basic once, then 207", "  basic realm=\"x\"", "u", {0, OM_ERROR_NOT_FOUND}, true},
        {"only digest offered", "Digest realm=\"x\"", "u", {OM_ERROR_NOT_FOUND}, false},
        {"no user", "Basic realm=\"x\"", nullptr, {OM_ERROR_ACCESS_DENIED}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(om_http_set_proxy(http, "127.0.0.1", 3128), 0);
        ASSERT_EQ(om_http_set_proxy_auth(http, row.user, "p"), 0);
        std::vector<int> answers;
        std::vector<std::string> lines;
        script = [&](om_http* h) {
            for (size_t i = 0; i < row.answers.size(); ++i) {
                om_http_set_status_code(h, 407);
                om_http_write_response_header(h, "Proxy-Authenticate", row.offered);
                // Must follow the status and the header, since it picks a method from the response
                // written so far. On success it adds the authorization line for the next attempt.
                answers.push_back(om_http_handle_auth_request(h));
                if (answers.back() != 0)
                    break;
                // Reached only after a success, so lines keeps the header of the last accepted
                // attempt and stays empty when no method could be used.
                lines = headerLines();
            }
            // Returns 0 even when authentication failed; the codes under test are collected in
            // answers instead.
            return 0;
        };
        ASSERT_EQ(om_http_set_url(http, "http://h/"), 0);
        LogCapture log;
        ASSERT_EQ(om_http_perform(http), 0);
        EXPECT_EQ(answers, row.answers);
        // The credentials are a secret: no record carries them.
        EXPECT_EQ(log.all().find("dTpw"), std::string::npos) << log.all();
        EXPECT_EQ(log.has("HTTP proxy user: 'u'"), row.credentialsSent);
        // base64("u:p")
        EXPECT_EQ(lines == std::vector<std::string>{"proxy-authorization: Basic dTpw"}, row.credentialsSent);
        om_http_reset(http);
    }
}

} // namespace
