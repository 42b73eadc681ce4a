// The resolver for real: c-ares against a DNS server of the test's own on
// loopback, in network and mount namespaces of this test process with a
// private resolv.conf. The server counts the questions it gets, so a cached
// answer shows as a question that never came.
#include "engine/protocols/dnscache/VELDnsCache.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PrivateDnsNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;
using testsupport::Clock;

const std::vector<std::string> kZone = {
    "--a",     "gw.omvpn.test=10.1.0.1",  "--a",     "gw.omvpn.test=10.1.0.2", "--aaaa", "gw.omvpn.test=fd00::1",
    "--a",     "slow.omvpn.test=10.1.0.9", "--delay", "slow.omvpn.test=1.5",
    "--a",     "stuck.omvpn.test=10.1.0.8", "--delay", "stuck.omvpn.test=60",
    // The same addresses, one family's answer held back.
    "--a",     "v4late.omvpn.test=10.1.0.1", "--a", "v4late.omvpn.test=10.1.0.2", "--aaaa", "v4late.omvpn.test=fd00::1",
    "--delay", "v4late.omvpn.test/A=0.5",
    "--a",     "v6late.omvpn.test=10.1.0.1", "--a", "v6late.omvpn.test=10.1.0.2", "--aaaa", "v6late.omvpn.test=fd00::1",
    "--delay", "v6late.omvpn.test/AAAA=0.5",
};

class DnsCacheResolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for network and mount namespaces";
        m_network = std::make_unique<testsupport::PrivateDnsNetwork>(kZone);
        ASSERT_TRUE(m_network->ok()) << m_network->error();
        m_cache = std::make_unique<VELDnsCache>();
    }

    VELDnsCache::EntryPtr resolveAndWait(const std::string& name, bool allowOld = false)
    {
        const int64_t id = m_cache->resolve(name, VELDnsCache::Callback(), allowOld);
        return m_cache->waitForResult(id, 20s);
    }
    size_t questions(const std::string& name) const { return m_network->queries(name, "A"); }

    testsupport::LogRecorder m_log;
    std::unique_ptr<testsupport::PrivateDnsNetwork> m_network;
    std::unique_ptr<VELDnsCache> m_cache;
};

TEST_F(DnsCacheResolverTest, AHostGivesItsIPv4AndIPv6AddressesWithTheirFamilies)
{
    const auto entry = resolveAndWait("gw.omvpn.test");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "gw.omvpn.test");
    std::vector<VELDnsAddress> v4, v6;
    for (const auto& address : entry->addresses)
        (address.family == AF_INET ? v4 : v6).push_back(address);
    EXPECT_EQ(v4, (std::vector<VELDnsAddress>{{"10.1.0.1", AF_INET}, {"10.1.0.2", AF_INET}}));
    EXPECT_EQ(v6, (std::vector<VELDnsAddress>{{"fd00::1", AF_INET6}}));
    EXPECT_EQ(entry->addresses.size(), 3u);
    EXPECT_TRUE(m_log.contains("Hostname:'gw.omvpn.test' is resolved to:'fd00::1'")) << m_log.text();
}

// Within the age the answer is reused without a question; past it a new
// question goes out, unless the caller allows old answers.
TEST_F(DnsCacheResolverTest, AnAnswerIsReusedWithinItsAgeAndAskedForAgainAfterUnlessOldIsAllowed)
{
    for (const bool allowOld : {false, true}) {
        SCOPED_TRACE(allowOld ? "old answers allowed" : "old answers not allowed");
        m_cache = std::make_unique<VELDnsCache>();
        const size_t before = questions("gw.omvpn.test");
        const auto first = resolveAndWait("gw.omvpn.test");
        ASSERT_TRUE(first && !first->addresses.empty());
        // (The server's log is read apart from its answers: wait for its line.)
        ASSERT_TRUE(testsupport::waitUntil([&] { return questions("gw.omvpn.test") == before + 1; }, 20s))
            << m_network->serverLog();

        const auto second = resolveAndWait("gw.omvpn.test");
        EXPECT_EQ(second, first) << "the cached entry itself";
        EXPECT_EQ(questions("gw.omvpn.test"), before + 1);

        // The cached answer is now older than the cache's age.
        m_cache->setMaxAgeSeconds(0);
        const auto third = resolveAndWait("gw.omvpn.test", allowOld);
        ASSERT_TRUE(third);
        if (allowOld) {
            EXPECT_EQ(third, first);
            EXPECT_EQ(questions("gw.omvpn.test"), before + 1);
        } else {
            EXPECT_NE(third, first);
            EXPECT_EQ(third->addresses, first->addresses);
            EXPECT_TRUE(testsupport::waitUntil([&] { return questions("gw.omvpn.test") == before + 2; }, 20s));
        }
    }
}

// The order of a name's addresses (which openvpn tries first, and which
// are left out past the remote limits) is the resolver's sorted order
// (destination address selection), the same whichever family's answer
// comes first.
TEST_F(DnsCacheResolverTest, TheOrderDoesNotDependOnWhichFamilyAnswersFirst)
{
    const auto v6First = resolveAndWait("v4late.omvpn.test");
    const auto v4First = resolveAndWait("v6late.omvpn.test");
    ASSERT_TRUE(v6First && v4First);
    EXPECT_EQ(v6First->addresses.size(), 3u) << m_network->serverLog();
    EXPECT_EQ(v6First->addresses, v4First->addresses);
}

TEST_F(DnsCacheResolverTest, ASchemePrefixIsIgnoredForTheLookupAndTheCacheKey)
{
    const auto withScheme = resolveAndWait("https://gw.omvpn.test");
    ASSERT_TRUE(withScheme);
    EXPECT_EQ(withScheme->name, "gw.omvpn.test");
    EXPECT_EQ(withScheme->addresses.size(), 3u);
    const auto plain = resolveAndWait("gw.omvpn.test");
    EXPECT_EQ(plain, withScheme);
    EXPECT_TRUE(testsupport::waitUntil([&] { return questions("gw.omvpn.test") == 1u; }, 20s));
    EXPECT_EQ(questions("https://gw.omvpn.test"), 0u);
}

TEST_F(DnsCacheResolverTest, AFailureIsDeliveredWithoutAddressesAndNotCached)
{
    std::atomic<int> calls{0};
    VELDnsCache::EntryPtr delivered;
    const int64_t id = m_cache->resolve("missing.omvpn.test", [&](VELDnsCache::EntryPtr entry) {
        delivered = entry;
        ++calls;
    }, false);
    const auto entry = m_cache->waitForResult(id, 20s);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "missing.omvpn.test");
    EXPECT_TRUE(entry->addresses.empty());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(delivered, entry);
    EXPECT_TRUE(m_log.contains("Failed to resolve")) << m_log.text();

    const auto again = resolveAndWait("missing.omvpn.test", true);
    ASSERT_TRUE(again);
    EXPECT_NE(again, entry);
    EXPECT_TRUE(testsupport::waitUntil([&] { return questions("missing.omvpn.test") == 2u; }, 20s))
        << "asked again: the failure was not kept";
}

TEST_F(DnsCacheResolverTest, AShortWaitReturnsNothingAndALongerOneTheAnswer)
{
    const int64_t id = m_cache->resolve("slow.omvpn.test", VELDnsCache::Callback(), false);
    const auto start = Clock::now();
    EXPECT_FALSE(m_cache->waitForResult(id, 200ms));
    EXPECT_LT(Clock::now() - start, 1s);
    const auto entry = m_cache->waitForResult(id, 20s);
    ASSERT_TRUE(entry) << "the request stayed pending after the time-out";
    EXPECT_EQ(entry->addresses, (std::vector<VELDnsAddress>{{"10.1.0.9", AF_INET}}));
    EXPECT_FALSE(m_cache->waitForResult(id, 10ms)) << "taken: no longer pending";
}

TEST_F(DnsCacheResolverTest, ACancelEndsTheWorkerWithinASliceAndCallsNoCallback)
{
    std::atomic<int> calls{0};
    const int64_t id =
        m_cache->resolve("stuck.omvpn.test", [&](VELDnsCache::EntryPtr) { ++calls; }, false);
    // The question is out: the lookup is running.
    ASSERT_TRUE(testsupport::waitUntil([&] { return questions("stuck.omvpn.test") >= 1; }, 30s))
        << m_network->serverLog();
    const auto start = Clock::now();
    m_cache->cancel(id);
    // The worker's last line: it has ended once this is logged.
    ASSERT_TRUE(m_log.waitFor("was canceled", 5s)) << m_log.text();
    const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // One 50 ms slice, with room for a loaded machine.
    EXPECT_LT(ended.count(), 400) << ended.count() << " ms";
    EXPECT_TRUE(m_log.contains("resolve canceled"));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(m_cache->waitForResult(id, 10ms));
}

TEST_F(DnsCacheResolverTest, DestructionWaitsForEveryWorker)
{
    std::atomic<int> calls{0};
    constexpr int kRequests = 4;
    for (int i = 0; i < kRequests; ++i)
        m_cache->resolve("stuck.omvpn.test", [&](VELDnsCache::EntryPtr) { ++calls; }, false);
    // A cancelled request's worker is waited for too.
    m_cache->cancel(m_cache->resolve("stuck.omvpn.test", [&](VELDnsCache::EntryPtr) { ++calls; }, false));
    ASSERT_TRUE(testsupport::waitUntil([&] { return questions("stuck.omvpn.test") >= kRequests + 1; }, 30s))
        << m_network->serverLog();
    const auto start = Clock::now();
    m_cache.reset();
    EXPECT_LT(Clock::now() - start, 2s);
    // Every worker logged its last line before the destructor returned.
    EXPECT_EQ(m_log.count("was canceled"), static_cast<size_t>(kRequests + 1)) << m_log.text();
    EXPECT_EQ(calls.load(), 0);
}

} // namespace
