// Message objects are never shared, but the catalogue's tables are: several
// threads that each read and write their own messages at once must not race
// on them (this test runs under ThreadSanitizer too).
#include "ipc/VELIpcEventMessages.h"
#include "ipc/VELIpcRequestMessages.h"
#include "ipc/tests/IpcTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(IpcConcurrency, ThreadsReadAndWriteTheirOwnMessages)
{
    const auto golden = loadGoldenRows();
    std::vector<std::string> events;
    for (const auto& row : golden) {
        const std::string& bytes = row.second.bytes;
        if (VELIpcMessageBase::createFromData(bytes.data(), bytes.size()))
            events.push_back(bytes);
    }
    ASSERT_FALSE(events.empty());
    setIpcUserIdProvider([] { return std::string("501"); });

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&events, &mismatches, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string& bytes = events[(i + t) % events.size()];
                auto event = VELIpcMessageBase::createFromData(bytes.data(), bytes.size());
                size_t length = 0;
                const char* data = event ? event->serializeAsEvent(length) : nullptr;
                if (!data || std::string(data, length) != bytes)
                    ++mismatches;
                VELIpcMessageInit init;
                init.mAppUserAgent = "ua";
                if (!init.serializeAsRequest(length))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    setIpcUserIdProvider(nullptr);
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
