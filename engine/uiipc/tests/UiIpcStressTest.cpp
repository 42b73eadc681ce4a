// Many clients at once: every request arrives, and each client's requests
// are served in the order that client sent them.
#include "engine/uiipc/UiIpcServer.h"
#include "engine/uiipc/tests/UiIpcTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace uiipctest;

TEST(UiIpcStress, FourClientsTenThousandRequestsKeepTheirOrder)
{
    constexpr int kClients = 4;
    constexpr int kPerClient = 2500;
    SchedulerThread loop;
    RecordingRegistry registry;
    RecordingObserver observer;
    UiIpcServer server(&loop.scheduler, registry);
    server.addObserver(&observer);
    IClientIpcRequestObserver* front = registry.observer;
    ASSERT_NE(front, nullptr);

    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([front, c] {
            const std::string uid = std::to_string(1000 + c);
            for (int i = 0; i < kPerClient; ++i) {
                const std::string request = "{\"sentFromUserId\":\"" + uid +
                                            "\",\"client_ready_for_event\":\"" + std::to_string(i) + "\"}";
                front->clientRequestReceived(bytesOf(request), false, uid);
            }
        });
    }
    for (auto& t : clients)
        t.join();
    ASSERT_TRUE(loop.drain(std::chrono::seconds(60)));

    const auto calls = observer.calls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(kClients * kPerClient));
    std::vector<int> next(kClients, 0);
    for (const std::string& text : calls) {
        // "uiReadyForEvent(<uid>,<n>)"
        const auto open = text.find('('), comma = text.find(','), close = text.find(')');
        const int client = std::stoi(text.substr(open + 1, comma - open - 1)) - 1000;
        const int n = std::stoi(text.substr(comma + 1, close - comma - 1));
        ASSERT_GE(client, 0);
        ASSERT_LT(client, kClients);
        ASSERT_EQ(n, next[client]) << "client " << client << " out of order";
        ++next[client];
    }
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(next[c], kPerClient);
    }
}
