// The framework's own configuration file: defaults, accepted values and
// what a bad member does.
#include "upstream/framework/OMUConfiguration.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// Loads one file per row and compares the resulting values and the number of problems, not their
// texts.
TEST(UpstreamConfiguration, FileValuesAndDefaults)
{
    struct Row {
        const char* name;
        const char* text;  // null: no file
        std::string caBundle;
        long long cacheLimit;
        long long retry;
        long long maxRetry;
        size_t problems;
    };
    // The limit follows the constant, while the delays 5 and 300 are written out, so changing
    // those defaults fails the rows that rely on them.
    const long long kLimit = OMUConfiguration::kDefaultCacheLimitBytes;
    // A missing file counts no problem, but an unreadable one counts one. In the row of bad
    // members each of the four is refused by itself, hence 4; raising a maximum of 10 to the first
    // delay of 60 counts none.
    const Row rows[] = {
        {"no file", nullptr, "", kLimit, 5, 300, 0},
        {"every member",
         R"({"CABundle": "/etc/ca.pem", "CacheLimitBytes": 4096, "RetryDelaySeconds": 1, "MaxRetryDelaySeconds": 4})",
         "/etc/ca.pem", 4096, 1, 4, 0},
        {"not JSON", "{", "", kLimit, 5, 300, 1},
        {"not an object", "[1]", "", kLimit, 5, 300, 1},
        {"bad members keep their defaults",
         R"({"CABundle": 7, "CacheLimitBytes": 10, "RetryDelaySeconds": "1", "MaxRetryDelaySeconds": 0})", "",
         kLimit, 5, 300, 4},
        {"maximum below the first delay is raised to it", R"({"RetryDelaySeconds": 60, "MaxRetryDelaySeconds": 10})",
         "", kLimit, 60, 60, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder per row, so that no row finds the file of another.
        testsupport::TempDir dir;
        const std::string path = dir.file("OMDataUpstream.json");
        if (row.text) {
            ASSERT_TRUE(testsupport::writeFile(path, row.text));
        }
        const OMUConfiguration config = OMUConfiguration::load(path);
        EXPECT_EQ(config.caBundle, row.caBundle);
        EXPECT_EQ(config.cacheLimitBytes, row.cacheLimit);
        EXPECT_EQ(config.retryDelay.count(), row.retry);
        EXPECT_EQ(config.maxRetryDelay.count(), row.maxRetry);
        EXPECT_EQ(config.problems.size(), row.problems);
    }
}

TEST(UpstreamConfiguration, DefaultPathIsBesideTheFrameworkUnderTheRoot)
{
    // The 1 replaces a value inherited from the environment.
    setenv("OMVPN_ROOT", "/tmp/some-root", 1);
    EXPECT_EQ(OMUConfiguration::defaultPath(),
              "/tmp/some-root/opt/ombrix/Tavelo.app/Contents/Frameworks/OMDataUpstream.framework/Resources/"
              "OMDataUpstream.json");
    // Later tests in this process must not see the root; EXPECT_EQ does not return on a mismatch,
    // so this line is still reached.
    unsetenv("OMVPN_ROOT");
}

} // namespace
