// Whether an identity of one configuration may move to another.
#include "gui/migration/LegacyIdentity.h"
#include "gui/migration/LegacyIdentitySecrets.h"

#include "common/VELCrypto.h"
#include "tests/support/LogRecorder.h"

#include <gtest/gtest.h>

namespace {

TEST(MigrationAllowed, BetaCountsAsProductionAndOtherNamesMustAgree)
{
    struct Row {
        const char* from;
        const char* to;
        bool allowed;
    } rows[] = {
        {"beta", "production", true},
        {"production", "beta", true},
        {"beta", "beta", true},
        {"staging", "staging", true},
        {"", "production", false},
        {"staging", "production", false},
        {"Production", "production", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isMigrationAllowed(row.from, row.to), row.allowed) << row.from << " => " << row.to;
}

// The legacy configuration is known by its digest only; the built-in value
// is the digest of "staging-legacy" (a build may set another).
TEST(MigrationAllowed, LegacyConfigurationCountsAsStaging)
{
    const std::string legacyName = "staging-legacy";
    if (VELCrypto::makeMd5HashStr(legacyName) != LegacyIdentitySecrets::kConfigDigest)
        GTEST_SKIP() << "this build sets a legacy configuration digest of its own";
    testsupport::LogRecorder log;
    EXPECT_TRUE(isMigrationAllowed(legacyName, "staging"));
    EXPECT_TRUE(log.contains("Legacy url config"));
    EXPECT_TRUE(log.contains("migration allowed " + legacyName + " => staging yes"));
    EXPECT_FALSE(isMigrationAllowed(legacyName, "production"));
}

} // namespace
