// The version rules of the update information: versions, their order, the
// two forms of the info text, whether the running system may take an
// update, and the names of the per-version attempt keys.
#include "common/VELCustomization.h"
#include "gui/updater/UpdateAttemptKeys.h"
#include "gui/updater/UpdateVersionConfig.h"
#include "tests/support/LogRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// -1 in expected fields of an invalid row: not looked at.
struct VersionRow {
    // The input is handed to parseVersion as it stands, with its leading blanks and stray
    // characters.
    const char* text;
    // The return value expected of parseVersion.
    bool valid;
    VersionNumber expected;
};

// Pins how parseVersion reads a text and what it leaves in the caller's variable. At least two
// numbers are needed, a missing third becomes 0, and a text that is refused changes nothing.
TEST(VersionRules, ParsesVersionsOfTwoToFourNumbers)
{
    // The build is written only when the text has a fourth number; the
    // caller's starting value (here 9.9.9.9) shows what is left alone.
    const VersionRow rows[] = {
        {"5.1", true, {5, 1, 0, 9}},
        {"5.1.2", true, {5, 1, 2, 9}},
        {"5.1.2.300", true, {5, 1, 2, 300}},
        {"5.1.2.300.7", true, {5, 1, 2, 300}}, // numbers after the fourth are ignored
        {"3rc1.2", true, {3, 2, 0, 9}},         // a tail after the digits is ignored
        {" 10.15.7", true, {10, 15, 7, 9}},
        {"2147483647.0", true, {2147483647, 0, 0, 9}},
        {"5", false, {}},
        {"", false, {}},
        {"a2.1", false, {}},
        {"5..1", false, {}},
        {"5.1.", false, {}},
        {"2147483648.0", false, {}}, // beyond 32 bits
        {"1.99999999999999999999", false, {}},
    };
    for (const VersionRow& row : rows) {
        SCOPED_TRACE(row.text);
        VersionNumber version{9, 9, 9, 9};
        EXPECT_EQ(parseVersion(row.text, version), row.valid);
        // A refused text must leave all four numbers alone, even when its start was readable:
        // "5.1." yields 5 and 1 before it fails, yet the variable must still read 9.9.9.9.
        const VersionNumber expected = row.valid ? row.expected : VersionNumber{9, 9, 9, 9};
        EXPECT_EQ(versionToString(version), versionToString(expected));
    }
    VersionNumber fresh;
    ASSERT_TRUE(parseVersion("5.1", fresh));
    EXPECT_EQ(versionToString(fresh), "5.1.0") << "the updater's starting value has no build";
}

TEST(VersionRules, OrderComparesBuildsOnlyWhenBothHaveOne)
{
    const struct {
        VersionNumber a, b;
        // Only the sign is given: -1 when a is older than b, 1 when it is newer, 0 when they count
        // as equal.
        int order;
    } rows[] = {
        {{5, 1, 2, -1}, {5, 1, 3, -1}, -1},
        {{5, 2, 0, -1}, {5, 1, 9, -1}, 1},
        {{4, 9, 9, -1}, {5, 0, 0, -1}, -1},
        {{5, 1, 2, 7}, {5, 1, 2, -1}, 0},
        {{5, 1, 2, -1}, {5, 1, 2, 7}, 0},
        {{5, 1, 2, 7}, {5, 1, 2, 8}, -1},
        {{5, 1, 2, 8}, {5, 1, 2, 8}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(versionToString(row.a) + " vs " + versionToString(row.b));
        const int order = compareVersions(row.a, row.b);
        // Reduces the result to its sign, so compareVersions may return a number of any size: a
        // result of -3 becomes 0 - 1 = -1.
        EXPECT_EQ((order > 0) - (order < 0), row.order);
    }
}

// Pins which fields of the config parseVersionConfig writes. The limits are replaced whether or
// not the text is accepted, while the version changes only on success.
TEST(VersionRules, InfoTextInJsonAndInTheOlderForm)
{
    const struct {
        const char* name;
        std::string text;
        bool valid;
        // For a refused text this is the starting value 1.1.1 set in the loop, which shows that
        // the version was not touched.
        std::string version;
        std::string minimum;
        std::vector<std::string> excluded;
        // A null pointer means that the log is not checked for this row, not that it must be
        // empty.
        const char* logged;
    } rows[] = {
        {"json with limits", R"({"version": "6.0.1", "min-os-version": "11.0", "excluded-os-versions": " 12.1 , x, 13.0.2.5"})",
         true, "6.0.1", "11.0.0", {"12.1.0", "13.0.2.5"}, nullptr},
        {"json, other members ignored", R"({"version": "6.0.1.44", "notes": 7})", true, "6.0.1.44", "10.9.0", {}, nullptr},
        {"json, unparsable minimum keeps the default", R"({"version": "6.1", "min-os-version": "new"})", true, "6.1.0",
         "10.9.0", {}, nullptr},
        {"json without version", R"({"min-os-version": "11.0"})", false, "1.1.1", "10.9.0", {},
         "Missing version from update info"},
        {"json version that is not a string", R"({"version": 6})", false, "1.1.1", "10.9.0", {},
         "Missing version from update info"},
        {"json with an invalid version", R"({"version": "six"})", false, "1.1.1", "10.9.0", {}, "Invalid app version:six"},
        {"older form with a line feed", "6.2.3\n", true, "6.2.3", "10.9.0", {}, nullptr},
        {"older form with spaces and more lines", "  6.2  \nnotes\n", true, "6.2.0", "10.9.0", {}, nullptr},
        {"older form that is no version", "<html>404</html>", false, "1.1.1", "10.9.0", {},
         "Invalid app version:<html>404</html>"},
        {"json array", "[\"6.0\"]", false, "1.1.1", "10.9.0", {}, "Invalid app version:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A recorder for each row, made before the call, so that a message from an earlier row
        // can't satisfy this one.
        testsupport::LogRecorder log;
        UpdateVersionConfig config;
        // The three starting values differ from the defaults, so each shows whether its field was
        // written: 99.0.0 must give way to 10.9.0 or the row's own minimum, and the excluded 1.0.0
        // must be gone.
        config.version = VersionNumber{1, 1, 1, -1};
        config.minOsVersion = VersionNumber{99, 0, 0, -1};
        config.excludedOsVersions = {VersionNumber{1, 0, 0, -1}};
        EXPECT_EQ(parseVersionConfig(row.text, config), row.valid);
        EXPECT_EQ(versionToString(config.version), row.version);
        EXPECT_EQ(versionToString(config.minOsVersion), row.minimum) << "the limits are reset in every case";
        std::vector<std::string> excluded;
        for (const VersionNumber& version : config.excludedOsVersions)
            excluded.push_back(versionToString(version));
        EXPECT_EQ(excluded, row.excluded);
        if (row.logged) {
            EXPECT_TRUE(log.contains(OM::LogError, row.logged)) << log.text();
        }
    }
}

// Pins the order of the checks and how an excluded entry matches. An unknown system, 0.0.0, is
// accepted although it is below the minimum and on its own exclusion list, so that case has to be
// decided before the other two.
TEST(VersionRules, SystemSupportByMinimumAndExclusions)
{
    const VersionNumber minimum{10, 15, 0, -1};
    const struct {
        const char* name;
        VersionNumber current;
        std::vector<VersionNumber> excluded;
        bool supported;
        const char* logged;
    } rows[] = {
        {"unknown system", {0, 0, 0, -1}, {{0, 0, 0, -1}}, true, nullptr},
        {"at the minimum", {10, 15, 0, -1}, {}, true, nullptr},
        {"below the minimum", {10, 14, 6, -1}, {}, false, "Current OS version is too old:10.14.6 required:10.15.0"},
        {"zero components match every 11.x.y", {11, 4, 2, -1}, {{11, 0, 0, -1}}, false,
         "Current OS version is not supported:11.4.2 non-allowed:11.0.0"},
        {"a patch level matches only itself", {10, 15, 6, -1}, {{10, 15, 7, -1}}, true, nullptr},
        {"the same patch level", {10, 15, 7, -1}, {{12, 0, 0, -1}, {10, 15, 7, -1}}, false,
         "non-allowed:10.15.7"},
        {"an entry with a build never matches a system without one", {12, 1, 0, -1}, {{12, 1, 0, 5}}, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LogRecorder log;
        EXPECT_EQ(isCurrentOSSupported(row.current, minimum, row.excluded), row.supported);
        if (row.logged) {
            EXPECT_TRUE(log.contains(OM::LogWarning, row.logged)) << log.text();
        }
    }
}

TEST(VersionRules, AttemptKeysNameMechanismAndVersion)
{
    // An empty version falls back to the customization's "Version", so the map must be in place
    // before the keys are made.
    installCustomizationMapForTesting({{"Version", "3.4.5.6"}});
    // The dots of the version become underscores in the key.
    EXPECT_EQ(makeUpdateAttemptsKey("lumo2", "1.2.3").toStdString(), "UpdateAttempts_lumo2_1_2_3");
    EXPECT_EQ(makeUpdateAttemptTimeKey("legacy", "10.0.1").toStdString(), "UpdateAttemptTime_legacy_10_0_1");
    EXPECT_EQ(makeUpdateAttemptsKey("lumo2", "").toStdString(), "UpdateAttempts_lumo2_3_4_5_6")
        << "an empty version is the application's own";
    // Replaces the map with one that has no "Version", which brings out the last fallback,
    // 9.9.9.9.
    installCustomizationMapForTesting({{"BundleId", "com.example.none"}});
    EXPECT_EQ(makeUpdateAttemptTimeKey("legacy", "").toStdString(), "UpdateAttemptTime_legacy_9_9_9_9");
    // The customization belongs to the whole process, so it is cleared to keep it from tests that
    // run later.
    clearCustomizationForTesting();
}

} // namespace
