// The settings upgrade against a real preferences file in a temporary root.
#include "engine/core/UpgradeProtection.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

using OM::PrefScope;
using OM::PrefValue;
using OM::Preferences;

namespace {

// The same name is used to seed the file, to read it back and as the BundleId of the installed
// customization, which is how the upgrade finds this domain. The three must agree.
const std::string kDomain = "com.example.upgrade-test";
// Settings that belong to one build variant. They are dropped when the variant changes to one that
// has no allowed migration, and survive a plain version upgrade.
const char* const kPerVariant[] = {"RID", "SiteList", "DefaultSite", "NearestSite", "TrafficCounterIn",
                                   "TrafficCounterOut", "AntiTrackingCounter", "BrowsingProtectionCounter",
                                   "ClusterConfigDownloaded"};

class UpgradeSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::resetProcessState();
        // The lowest threshold is needed because the tests search the log for messages of
        // differing severity.
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel, const std::string& line) { m_log += line + "\n"; });
    }
    void TearDown() override
    {
        // The sink captures this and must be replaced before the fixture goes away.
        OM::Log::restoreConsoleSink();
        clearCustomizationForTesting();
        Preferences::resetProcessState();
    }
    void seed(const std::map<std::string, PrefValue>& values)
    {
        // Writes the values, flushes them to the file and then forgets the process state, so the
        // upgrade starts from the file as a new process would. A failed ASSERT here leaves only
        // this helper, not the calling test.
        Preferences::setMultiple(values, {}, kDomain, PrefScope::AnyUser);
        ASSERT_TRUE(Preferences::synchronize(kDomain, PrefScope::AnyUser));
        Preferences::resetProcessState();
    }
    // What another process would read from the file afterwards.
    std::optional<PrefValue> stored(const std::string& key)
    {
        Preferences::resetProcessState();
        return Preferences::copyValue(key, kDomain, PrefScope::AnyUser);
    }
    testsupport::TempRoot m_tempRoot{"omvpn-upgrade"};
    const std::string m_root = m_tempRoot.path();
    std::string m_log;
};

// One starting state and the build variant that meets it, with the effects expected of a single
// upgrade run.
struct Row {
    const char* name;
    // Empty means that nothing is seeded and no preferences file exists, as on a new machine.
    std::map<std::string, PrefValue> before;
    std::string variant;
    bool customizationChanged; // the nine per-variant settings go
    bool upgraded;             // the four records are (re)written
    bool warnsPreviousFailure;
};

PrefValue s(const char* text)
{
    return PrefValue::string(text);
}

// Builds the domain an earlier installation would have left. "old.dp" and "Old" differ from the
// new build's values on purpose, so the test can tell rewritten records from untouched ones. With
// flag set, the started marker is still true, as after a run that never finished.
std::map<std::string, PrefValue> installed(const char* version, const char* variant, bool flag = false)
{
    std::map<std::string, PrefValue> values = {{"Version", s(version)}, {"config", s(variant)}, {"DPUrl", s("old.dp")},
                                               {"ProductName", s("Old")}};
    for (const char* key : kPerVariant)
        values[key] = s("x");
    if (flag)
        values["OSX_UpgradeSettingsStarted"] = PrefValue::boolean(true);
    return values;
}

TEST_F(UpgradeSettingsTest, BringsTheDomainInLineWithTheBuild)
{
    const std::vector<Row> rows = {
        {"first installation", {}, "production", true, true, false},
        {"same version and variant", installed("2.0.0.1", "production"), "production", false, false, false},
        {"new version, same variant", installed("1.0.0.0", "production"), "production", false, true, false},
        {"beta becomes production", installed("2.0.0.1", "beta"), "production", false, true, false},
        {"variant changed", installed("2.0.0.1", "production"), "staging", true, true, false},
        {"legacy url variant carries into staging", installed("2.0.0.1", "legacyurl"), "staging", false, true, false},
        {"flag left by a run that died", installed("2.0.0.1", "production", true), "production", false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Preferences::resetProcessState();
        // The preferences live below var, so removing it gives each row a clean store. The process
        // state is reset first so that values of the previous row are not carried over.
        EXPECT_EQ(std::system(("rm -rf '" + m_root + "/var'").c_str()), 0);
        m_log.clear();
        if (!row.before.empty())
            seed(row.before);
        // DPUrl is expected back under the same key, while TaveloAppName is expected back as
        // ProductName.
        installCustomizationMapForTesting({{"BundleId", kDomain}, {"Version", "2.0.0.1"}, {"config", row.variant},
                                           {"DPUrl", "dp.example"}, {"TaveloAppName", "Tavelo"}});

        ASSERT_TRUE(upgradeSettings());

        // The marker must be present and false after a successful run, not merely removed, since
        // the optional is dereferenced.
        EXPECT_FALSE(stored("OSX_UpgradeSettingsStarted")->toBool(true));
        EXPECT_EQ(stored("Version")->toString(), "2.0.0.1");
        EXPECT_EQ(stored("config")->toString(), row.variant);
        // With the same version and variant the old address stays, although the build has another
        // one; this shows that the upgrade was skipped.
        EXPECT_EQ(stored("DPUrl")->toString(), row.upgraded ? "dp.example" : "old.dp");
        EXPECT_EQ(stored("ProductName")->toString(), row.upgraded ? "Tavelo" : "Old");
        for (const char* key : kPerVariant)
            EXPECT_EQ(stored(key).has_value(), !row.customizationChanged && !row.before.empty()) << key;
        // Compared as equality, so a message that appears without cause fails just like one that
        // is absent.
        EXPECT_EQ(m_log.find("Customization changed!") != std::string::npos, row.customizationChanged);
        EXPECT_EQ(m_log.find("Upgrading parameters") != std::string::npos, row.upgraded);
        EXPECT_EQ(m_log.find("Detected previous installation failure! Reinstalling") != std::string::npos,
                  row.warnsPreviousFailure);
    }
}

TEST(UpgradeProtectionTest, MigrationRules)
{
    struct Case {
        const char* previous;
        const char* current;
        bool allowed;
    };
    // The order of the pair matters: legacyurl may become staging but not production. An empty
    // previous variant is refused, which is why a first installation counts as a changed
    // customization. Names are case-sensitive, so "Beta" is not "beta".
    const Case cases[] = {
        {"production", "production", true}, {"beta", "production", true}, {"production", "beta", true},
        {"beta", "beta", true},             {"", "production", false},    {"production", "staging", false},
        {"legacyurl", "staging", true},     {"legacyurl", "production", false}, {"Beta", "production", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpgradeProtection::isMigrationAllowed(c.previous, c.current), c.allowed)
            << c.previous << " => " << c.current;
}

// A run that cannot write fails (the entry point exits 1) and never reports success.
TEST_F(UpgradeSettingsTest, UnwritableStoreFails)
{
    ASSERT_EQ(std::system(("mkdir -p '" + m_root + "/var/lib/ombrix'").c_str()), 0);
    // A plain file takes the place of the folder the store needs. Unlike removed permissions, this
    // also stops a process that runs as root.
    std::ofstream(m_root + "/var/lib/ombrix/preferences") << "not a folder";
    installCustomizationMapForTesting({{"BundleId", kDomain}, {"Version", "2.0.0.1"}, {"config", "production"}});
    EXPECT_FALSE(upgradeSettings());
    // This map has no BundleId, so the upgrade has no domain to work on and must report failure.
    installCustomizationMapForTesting({{"Version", "2.0.0.1"}});
    EXPECT_FALSE(upgradeSettings()) << "no settings domain";
}

} // namespace
