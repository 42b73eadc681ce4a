// Changing the logger's settings while other threads log: every record goes
// to exactly one sink of a consistent snapshot, and nothing races (run under
// ThreadSanitizer by scripts/test).
#include "common/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(LogConcurrency, SettingsChangeWhileThreadsLog)
{
    std::atomic<int> first{0}, second{0};
    OM::Log::setFilter({});
    OM::Log::setLevel(6);
    OM::Log::setCallback([&](OM::LogLevel, const std::string&, const std::string&) { ++first; });

    constexpr int kThreads = 4, kRecords = 2000;
    std::atomic<bool> go{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
        loggers.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kRecords; ++i)
                OM::Log(OM::LogInfo, "worker") << "record " << i;
        });
    go = true;
    for (int i = 0; i < 200; ++i) {
        OM::Log::setLevel(i % 2 ? 6 : 5);
        OM::Log::setCallback([&](OM::LogLevel, const std::string&, const std::string&) { ++second; });
        OM::Log::setCallback([&](OM::LogLevel, const std::string&, const std::string&) { ++first; });
    }
    for (auto& t : loggers)
        t.join();
    // Info records pass both levels used, so each one reached one sink.
    EXPECT_EQ(first + second, kThreads * kRecords);

    OM::Log::setCallback({});
    OM::Log::setLevel(5);
    OM::Log::restoreConsoleSink();
}
