// VELSettingsDelegate over real preference files: typed reads with their
// type rules, writes reaching the file only at synchronize, keys.
#include "SettingsTestSupport.h"

#include "common/VELSettingsDelegate.h"
#include "common/VELSettingsEntries.h"

using namespace settingstest;
using OM::PrefValue;

namespace {

// Checks typed preference access against a real domain file in the fixture's temporary root.
// Seeded values enter through the preference layer, come back through VELSettingsDelegate or
// getSetting with a default, and type warnings are counted in the captured log. The write tests
// look at the raw file text, or drop the process state before reading again, so that the answer
// comes from disk and not from memory.
class SettingsDelegateTest : public SettingsFixture {
protected:
    bool fileHolds(const std::string& key)
    {
        // Opens the file directly because the preference layer also holds changes that are still
        // pending. The quotes in the search keep "Token" from matching a longer name such as
        // "Token2", and a missing file simply reads as empty text.
        std::ifstream in(OM::Preferences::domainPath(kDomain, OM::PrefScope::AnyUser));
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("\"" + key + "\"") != std::string::npos;
    }
};

TEST_F(SettingsDelegateTest, TypedReadsTakeOnlyTheirOwnType)
{
    seed({{"Text", PrefValue::string("abc")},
          {"One", PrefValue::integer(1)},
          {"Wide", PrefValue::integer64(1LL << 40)},
          {"Flag", PrefValue::boolean(true)}});
    VELSettingsPrivate settings(kDomain);
    struct Row {
        const char* key;
        std::string asString; // default "dflt"
        bool asBool;          // default false
        int64_t asInt64;      // default -1
        // Each stored value here suits one of the three reads, so the other two warn. The integer
        // 1 suits getInt64, which accepts the narrower stored type.
        size_t warnings;      // type warnings for the three reads
    };
    const Row rows[] = {
        {"Text", "abc", false, -1, 2},
        {"One", "dflt", false, 1, 2},       // a number is no boolean
        {"Wide", "dflt", false, 1LL << 40, 2},
        {"Flag", "dflt", true, -1, 2},
        {"Missing", "dflt", false, -1, 0},  // missing is no type error
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // Cleared per row so that the count below covers this row's three reads alone.
        m_log.clear();
        EXPECT_EQ(VELSettingsDelegate::getString(settings, row.key, "dflt"), row.asString);
        EXPECT_EQ(VELSettingsDelegate::getBool(settings, row.key, false), row.asBool);
        EXPECT_EQ(VELSettingsDelegate::getInt64(settings, row.key, -1), row.asInt64);
        EXPECT_EQ(countLog(OM::LogWarning, "has invalid type"), row.warnings);
    }
    int32_t narrow = 0;
    EXPECT_TRUE(settings.getInt("One", narrow));
    EXPECT_EQ(narrow, 1);
}

TEST_F(SettingsDelegateTest, WritesReachTheFileAtSynchronize)
{
    VELSettingsPrivate settings(kDomain);
    EXPECT_TRUE(settings.keys().empty());
    settings.setString("Token", "t-1");
    settings.setBool("Enabled", true);
    settings.setInt("Count", 7);
    settings.setInt64("Time", 1LL << 35);
    // Set and removed before any synchronize, so this key must be missing from the list of keys
    // read back later.
    settings.setString("Gone", "x");
    settings.remove("Gone");
    EXPECT_TRUE(OM::Preferences::hasPendingChanges(kDomain, OM::PrefScope::AnyUser));
    EXPECT_EQ(fileHolds("Token"), false) << "not on disk before synchronize";
    ASSERT_TRUE(settings.synchronize());
    EXPECT_EQ(fileHolds("Token"), true);

    // A fresh view of the file, as the next process sees it.
    OM::Preferences::resetProcessState();
    VELSettingsPrivate reread(kDomain);
    EXPECT_EQ(VELSettingsDelegate::getString(reread, "Token", ""), "t-1");
    EXPECT_TRUE(VELSettingsDelegate::getBool(reread, "Enabled", false));
    EXPECT_EQ(VELSettingsDelegate::getInt64(reread, "Count", 0), 7);
    EXPECT_EQ(VELSettingsDelegate::getInt64(reread, "Time", 0), 1LL << 35);
    EXPECT_EQ(reread.keys(), (std::vector<std::string>{"Count", "Enabled", "Time", "Token"}));
    // The stored type follows the setter's width: 7 written by setInt stays Integer although
    // getInt64 reads it too, while setInt64 gives Integer64.
    EXPECT_EQ(OM::Preferences::copyValue("Count", kDomain, OM::PrefScope::AnyUser)->type(), OM::PrefType::Integer);
    EXPECT_EQ(OM::Preferences::copyValue("Time", kDomain, OM::PrefScope::AnyUser)->type(), OM::PrefType::Integer64);
}

TEST_F(SettingsDelegateTest, WithoutABundleIdNothingIsStoredOrFound)
{
    // The fixture's map names a BundleId, so it is replaced by one without. The settings then have
    // no domain: the write is lost, the read finds nothing and synchronize reports failure.
    clearCustomizationForTesting();
    installCustomizationMapForTesting({{"Version", "1"}});
    auto settings = VELSettingsPrivate::create();
    settings->setString("Token", "t");
    std::string value;
    EXPECT_FALSE(settings->getString("Token", value));
    EXPECT_FALSE(settings->synchronize());
    EXPECT_NE(allLog().find("No BundleId"), std::string::npos);
}

// Descriptors read their default from an empty store and the stored value
// once one is stored.
TEST_F(SettingsDelegateTest, DescriptorsGiveTheirDefaultsOrTheStoredValue)
{
    namespace E = VELSettingsEntries;
    // Nothing is seeded yet, so each answer below is the descriptor's own default.
    VELSettingsPrivate settings(kDomain);
    EXPECT_EQ(getSetting(settings, E::kOperatorId), "666");
    EXPECT_EQ(getSetting(settings, E::kLanguage), "en");
    EXPECT_EQ(getSetting(settings, E::kDpUrl), "");
    EXPECT_FALSE(getSetting(settings, E::kImproveServiceEnabled));
    EXPECT_TRUE(getSetting(settings, E::kRemoveLogsOnUninstall));
    EXPECT_TRUE(getSetting(settings, E::kIsCrashGatheringEnabled));
    EXPECT_FALSE(getSetting(settings, E::kLastUpdateAttemptFailed));
    EXPECT_EQ(getSetting(settings, E::kLastCrashLogScanTime), 0);

    // Each value differs from its default. 1LL << 33 has only zeros in its low 32 bits, so a read
    // cut to 32 bits would give 0, the default, and fail the check.
    seed({{E::kOperatorId.key, PrefValue::string("42")},
          {E::kRemoveLogsOnUninstall.key, PrefValue::boolean(false)},
          {E::kLastCrashLogScanTime.key, PrefValue::integer64(1LL << 33)},
          {E::kLastUpdateAttemptFailed.key, PrefValue::integer(1)}});
    // The domain was already read in this process, so its state is dropped to make the second
    // object start from the file.
    OM::Preferences::resetProcessState();
    VELSettingsPrivate reread(kDomain);
    m_log.clear();
    EXPECT_EQ(getSetting(reread, E::kOperatorId), "42");
    EXPECT_FALSE(getSetting(reread, E::kRemoveLogsOnUninstall));
    EXPECT_EQ(getSetting(reread, E::kLastCrashLogScanTime), 1LL << 33);
    // The number 1 is no boolean: the default, with the type warning.
    EXPECT_FALSE(getSetting(reread, E::kLastUpdateAttemptFailed));
    EXPECT_EQ(countLog(OM::LogWarning, "getValue: key 'LastUpdateAttemptFailed' has invalid type"), 1u) << allLog();
}

} // namespace
