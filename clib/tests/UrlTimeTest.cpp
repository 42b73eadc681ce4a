// URLs, timeouts, the timer and the system names.
#include "clib/tests/StreamsTestSupport.h"
#include "om/omerror.h"
#include "om/ommemory.h"
#include "om/omtimeout.h"
#include "om/omtimer.h"
#include "om/omuname.h"
#include "om/omurl.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using clibtest::FakeClock;
using clibtest::LogCapture;
using clibtest::logged;

struct UrlRow {
    const char* name;
    const char* url;
    int result;
    const char* scheme;
    const char* host;
    int port;
    const char* localpart;
    const char* message; // the record a refusal writes, at level 6
};

// Rows print as their names in test output.
void PrintTo(const UrlRow& row, std::ostream* os)
{
    *os << row.name;
}

const UrlRow kUrlRows[] = {
    {"QueryStaysInLocalPart", "http://example/a?b", 0, "http", "example", 80, "/a?b", nullptr},
    {"NothingAfterHostGivesSlash", "http://example", 0, "http", "example", 80, "/", nullptr},
    {"HttpsDefault", "https://example.com/x", 0, "https", "example.com", 443, "/x", nullptr},
    {"FtpDefault", "ftp://files/pub", 0, "ftp", "files", 21, "/pub", nullptr},
    {"IcapDefault", "icap://scan/", 0, "icap", "scan", 1344, "/", nullptr},
    {"Ipv6WithPort", "http://[::1]:8080/x", 0, "http", "::1", 8080, "/x", nullptr},
    {"Ipv6WithoutPort", "http://[::1]/", 0, "http", "::1", 80, "/", nullptr},
    {"Ipv6AloneAtEnd", "https://[fe80::1:2]", 0, "https", "fe80::1:2", 443, "/", nullptr},
    {"UserAndPassword", "ftp://user:secret@files.example:21/pub", 0, "ftp", "files.example", 21, "/pub", nullptr},
    {"UserBeforeIpv6", "http://user@[::1]:8080/", 0, "http", "::1", 8080, "/", nullptr},
    {"EmptyPortGivesDefault", "http://host:/p", 0, "http", "host", 80, "/p", nullptr},
    {"EmptyPortAtEnd", "http://host:", 0, "http", "host", 80, "/", nullptr},
    {"UpperCaseSchemeHasNoDefault", "HTTP://host/", 0, "HTTP", "host", 0, "/", nullptr},
    {"UpperCaseSchemeWithPort", "HTTP://host:8080/", 0, "HTTP", "host", 8080, "/", nullptr},
    {"QuestionMarkStaysInHost", "http://host?q=1", 0, "http", "host?q=1", 80, "/", nullptr},
    {"HashStaysInHost", "http://host#frag/x", 0, "http", "host#frag", 80, "/x", nullptr},
    {"EmptyHost", "http:///path", 0, "http", "", 80, "/path", nullptr},
    {"HighestPort", "http://h:65535/", 0, "http", "h", 65535, "/", nullptr},
    {"NoColon", "example.com/x", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'example.com/x' has no colon after scheme"},
    {"NoSlashesAfterFirstColon", "http:/x://y", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'http:/x://y' has no :// after scheme"},
    {"SecondAt", "http://a@b@c/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'http://a@b@c/' has multiple user names ('@') in network locality"},
    {"AtAfterIpv6", "http://[::1]@host/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'http://[::1]@host/' has '@' in network locality after an IPv6 address"},
    {"BracketInsideHost", "http://ho[st/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'http://ho[st/' has '[' in hostname or username that does not start an IPv6 address"},
    {"ClosingBracketWithoutOpen", "http://host]/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'http://host]/' has ']' in hostname or username that does not end an IPv6 address"},
    {"TwoColonsInHost", "http://host:1:2/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'http://host:1:2/' has two colons in hostname or username"},
    {"TwoColonsInUser", "http://a:b:c@host/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'http://a:b:c@host/' has two colons in hostname or username"},
    {"UnclosedIpv6", "http://[::1/x", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'http://[::1/x' has an IPv6 address without ']'"},
    {"TextAfterIpv6", "http://[::1]x/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "URL 'http://[::1]x/' has characters after the IPv6 address"},
    {"PortZero", "http://host:0/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "the port number must be between 1-65535"},
    {"Port65536", "http://host:65536/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "the port number must be between 1-65535"},
    {"PortLetters", "http://host:abc/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "the port number must be between 1-65535"},
    {"PortTrailingLetter", "http://host:80x/", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "invalid character 'x' in port number"},
    {"PortFollowedByQuery", "http://host:80?q", OM_ERROR_INVALID_ARGUMENT, nullptr, nullptr, 0, nullptr,
     "invalid character '?' in port number"},
};

class ClibUrlTable : public ::testing::TestWithParam<UrlRow> {};

TEST_P(ClibUrlTable, SplitsOrRefuses)
{
    const UrlRow& row = GetParam();
    LogCapture log;
    om_url* url = om_url_create();
    ASSERT_NE(url, nullptr);
    // A URL set before: a refusal must leave it in place.
    ASSERT_EQ(om_url_set_url(url, "https://before:1/old"), 0);
    ASSERT_EQ(om_url_set_url(url, row.url), row.result) << log.all();
    if (row.result == 0) {
        EXPECT_STREQ(om_url_get_scheme(url), row.scheme);
        EXPECT_STREQ(om_url_get_host(url), row.host);
        EXPECT_EQ(om_url_get_port(url), row.port);
        EXPECT_STREQ(om_url_get_localpart(url), row.localpart);
    } else {
        EXPECT_TRUE(logged(log, OM_LOG_ERROR, row.message)) << log.all();
        EXPECT_STREQ(om_url_get_scheme(url), "https");
        EXPECT_STREQ(om_url_get_host(url), "before");
        EXPECT_EQ(om_url_get_port(url), 1);
        EXPECT_STREQ(om_url_get_localpart(url), "/old");
    }
    om_url_destroy(url);
}

INSTANTIATE_TEST_SUITE_P(Clib, ClibUrlTable, ::testing::ValuesIn(kUrlRows),
                         testsupport::NameOfRow());

TEST(ClibUrl, UnknownSchemeIsNotedAtDebugLevelAndGetsPortZero)
{
    LogCapture log;
    om_url* url = om_url_create();
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(om_url_get_host(url), nullptr);
    ASSERT_EQ(om_url_set_url(url, "gopher://hole/"), 0);
    EXPECT_EQ(om_url_get_port(url), 0);
    EXPECT_TRUE(logged(log, OM_LOG_DEBUG, "unrecognized scheme 'gopher' in URL 'gopher://hole/'")) << log.all();
    om_url_destroy(url);
}

// The timeouts run on the injected monotonic clock: one still measured on the
// wall clock would see almost no time pass here and fail every step.
TEST(ClibTimeout, EachCheckConsumesTheTimeSinceThePrevious)
{
    FakeClock clock;
    om_timeout* timeout = om_timeout_create();
    ASSERT_NE(timeout, nullptr);
    int seconds = 0;
    unsigned int microseconds = 0;
    om_timeout_set(timeout, 2, 0);
    clock.advanceMicroseconds(500000);
    EXPECT_EQ(om_timeout_check(timeout, &seconds, &microseconds), 0);
    EXPECT_EQ(seconds, 1);
    EXPECT_EQ(microseconds, 500000u);
    clock.advanceMicroseconds(500000);
    EXPECT_EQ(om_timeout_check(timeout, &seconds, &microseconds), 0);
    EXPECT_EQ(seconds, 1);
    EXPECT_EQ(microseconds, 0u);
    // Borrowing a second: 1 s minus 0.3 s.
    clock.advanceMicroseconds(300000);
    EXPECT_EQ(om_timeout_check(timeout, &seconds, &microseconds), 0);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(microseconds, 700000u);
    // Reaching the time left exactly expires it, for good.
    clock.advanceMicroseconds(700000);
    EXPECT_EQ(om_timeout_check(timeout, &seconds, &microseconds), 1);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(microseconds, 0u);
    EXPECT_EQ(om_timeout_check(timeout, nullptr, nullptr), 1);
    om_timeout_destroy(timeout);
}

TEST(ClibTimeout, ZeroExpiresAtOnceNegativeNeverAndUnsetIsExpired)
{
    FakeClock clock;
    om_timeout* timeout = om_timeout_create();
    ASSERT_NE(timeout, nullptr);
    int seconds = 99;
    unsigned int microseconds = 99;
    EXPECT_EQ(om_timeout_check(timeout, &seconds, &microseconds), 1) << "never set";

    om_timeout_set(timeout, 0, 0);
    EXPECT_EQ(om_timeout_check(timeout, &seconds, &microseconds), 1);

    om_timeout_set(timeout, -1, 0);
    for (int i = 0; i < 3; ++i) {
        clock.advanceMicroseconds(3600u * 1000000u);
        EXPECT_EQ(om_timeout_check(timeout, &seconds, &microseconds), -1);
        EXPECT_EQ(seconds, -1);
        EXPECT_EQ(microseconds, 0u);
    }
    om_timeout_set(timeout, 0, 1);
    EXPECT_EQ(om_timeout_check(timeout, &seconds, &microseconds), 0) << "no time has passed on the test clock";
    clock.advanceMicroseconds(1);
    EXPECT_EQ(om_timeout_check(timeout, &seconds, &microseconds), 1);
    om_timeout_destroy(timeout);
}

TEST(ClibTimer, TotalAndRateFromStartToSplit)
{
    FakeClock clock;
    om_timer* timer = om_timer_create();
    ASSERT_NE(timer, nullptr);
    clock.advanceMicroseconds(2000000);
    om_timer_split(timer);
    clock.advanceMicroseconds(5000000); // after the split: not counted
    int seconds = 0;
    unsigned int microseconds = 0;
    double rate = 0;
    om_timer_gettotal(timer, 1000, &seconds, &microseconds, &rate);
    EXPECT_EQ(seconds, 2);
    EXPECT_EQ(microseconds, 0u);
    EXPECT_DOUBLE_EQ(rate, 500.0);

    om_timer_start(timer);
    clock.advanceMicroseconds(1250000);
    om_timer_split(timer);
    om_timer_gettotal(timer, 500, &seconds, &microseconds, nullptr);
    om_timer_gettotal(timer, 500, nullptr, nullptr, &rate);
    EXPECT_EQ(seconds, 1);
    EXPECT_EQ(microseconds, 250000u);
    EXPECT_DOUBLE_EQ(rate, 400.0);
    om_timer_destroy(timer);
}

TEST(ClibUname, NamesMatchTheUnameProgram)
{
    struct Row {
        const char* option;
        char* (*get)();
    } rows[] = {{"-s", om_uname_sysname}, {"-m", om_uname_architecture}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option);
        const testsupport::RunResult expected = testsupport::run({"/bin/uname", row.option});
        ASSERT_EQ(expected.exitCode, 0);
        char* name = row.get();
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name) + "\n", expected.out);
        om_free(name);
    }
}

} // namespace
