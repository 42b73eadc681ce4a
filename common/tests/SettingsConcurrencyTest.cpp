// Many threads setting and reading through one manager while each write waits
// for the helper: nothing is lost and every thread reads its own values back.
#include "SettingsTestSupport.h"

using namespace settingstest;

namespace {

class SettingsConcurrencyTest : public SettingsFixture {};

TEST_F(SettingsConcurrencyTest, ParallelSettersLoseNothing)
{
    SettingsManager* sm = SettingsManager::initialize();
    SettingsManager* ro = SettingsManager::initializeReadOnly();
    constexpr int kThreads = 4, kKeys = 40;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "T" + std::to_string(t) + "_" + std::to_string(k);
                sm->setIntValue(key, k, k % 3 == 0); // some deferred
                if (ro->getIntValue(key, -1) != k)
                    ++mismatches;
                ro->getStringValue("T0_0", "");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    sm->setBoolValue("Flush", true);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_FALSE(sm->hasPendingChanges());
    const auto disk = readDisk();
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(disk.at("T" + std::to_string(t) + "_" + std::to_string(k)).toInt32(), k);
}

} // namespace
