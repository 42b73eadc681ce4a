// The settings the engine has the helper write: applied at once, then
// synchronised with up to nine retries a recorded pause apart, and logged
// by their keys only.
#include "helper/VELHelperToolSettingsStore.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using OM::PrefValue;

constexpr const char* kDomain = "com.ombrix.settings-store-test";

class HelperSettingsStoreTest : public ::testing::Test {
protected:
    void TearDown() override { OM::Preferences::resetProcessState(); }

    // A store whose synchronisation answers from `answers` in turn (the
    // last one for ever after) and whose pauses are only recorded.
    VELHelperToolSettingsStore store(std::vector<bool> answers)
    {
        return VELHelperToolSettingsStore([this](std::chrono::milliseconds pause) { m_pauses.push_back(pause); },
                                          [this, answers](const std::string&) {
                                              const size_t at = std::min(m_attempts++, answers.size() - 1);
                                              return answers[at];
                                          });
    }

    testsupport::TempRoot m_root{"omvpn-settings-store"};
    testsupport::LogRecorder m_log;
    std::vector<std::chrono::milliseconds> m_pauses;
    size_t m_attempts = 0;
};

TEST_F(HelperSettingsStoreTest, AStoreThatNeverSynchronisesIsTriedTenTimesOverNineHundredMilliseconds)
{
    auto never = store({false});
    const OM::Preferences::ValueMap values = {{"RID", PrefValue::string("rid-secret-value")},
                                              {"Language", PrefValue::string("fi")}};
    EXPECT_FALSE(never.write(kDomain, values, {"OldKey"}));
    EXPECT_EQ(m_attempts, 10u);
    EXPECT_EQ(m_pauses, std::vector<std::chrono::milliseconds>(9, 100ms));
    for (int retry = 1; retry <= 9; ++retry)
        EXPECT_TRUE(m_log.contains(OM::LogWarning, std::to_string(retry) + ". retry")) << m_log.textWithLevels();
    EXPECT_TRUE(m_log.contains(OM::LogError, "Failed to synchronize values:(Language, RID) removed:(OldKey)"))
        << m_log.textWithLevels();
    // The values stay applied in this process.
    EXPECT_EQ(OM::Preferences::copyValue("Language", kDomain, OM::PrefScope::AnyUser)->toString(), "fi");

    // A second failure in the same object's life is a warning.
    m_attempts = 0;
    EXPECT_FALSE(never.write(kDomain, {}, {"OldKey"}));
    EXPECT_TRUE(m_log.contains(OM::LogWarning, "Failed to synchronize removed:(OldKey)")) << m_log.textWithLevels();
    EXPECT_EQ(m_log.count("Failed to synchronize"), 2u);

    // Keys, never values, reach the log.
    EXPECT_FALSE(m_log.contains("rid-secret-value")) << m_log.text();
    EXPECT_TRUE(m_log.contains(OM::LogTrace, "write:(Language, RID) remove:(OldKey)")) << m_log.textWithLevels();
}

TEST_F(HelperSettingsStoreTest, RetriesStopAtTheFirstSynchronisation)
{
    auto third = store({false, false, true});
    EXPECT_TRUE(third.write(kDomain, {{"Key", PrefValue::boolean(true)}}, {}));
    EXPECT_EQ(m_attempts, 3u);
    EXPECT_EQ(m_pauses.size(), 2u);
    EXPECT_FALSE(m_log.contains("Failed to synchronize"));
}

TEST_F(HelperSettingsStoreTest, EmptyArgumentsStillSynchroniseTheRealDomain)
{
    VELHelperToolSettingsStore real;
    // A change left pending by an earlier command reaches the file with an empty one.
    OM::Preferences::setValue("Pending", PrefValue::string("yes"), kDomain, OM::PrefScope::AnyUser);
    ASSERT_TRUE(OM::Preferences::hasPendingChanges(kDomain, OM::PrefScope::AnyUser));
    EXPECT_TRUE(real.write(kDomain, {}, {}));
    EXPECT_FALSE(OM::Preferences::hasPendingChanges(kDomain, OM::PrefScope::AnyUser));
    EXPECT_NE(testsupport::readFile(OM::Preferences::domainPath(kDomain, OM::PrefScope::AnyUser)).find("Pending"),
              std::string::npos);
}

} // namespace
