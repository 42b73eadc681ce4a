// VELCustomDnsResolver against a real DNS server (python3) inside the test's
// own network namespace, with c-ares reading the namespace's resolv.conf.
#include "engine/protocols/netservices/VELCustomDnsResolver.h"
#include "engine/protocols/netservices/tests/NetservicesNetwork.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

using namespace netservicestest;
using namespace std::chrono_literals;

namespace {

// Every callback the resolver makes, with what it carried.
class ResultRecorder {
public:
    VELCustomDnsResolver::Callback callback()
    {
        return [this](VELCustomDnsResolver::ResultList results) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::move(results));
        };
    }
    size_t calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }
    bool waitForCalls(size_t n, std::chrono::milliseconds limit = 15s) const
    {
        return testsupport::waitUntil([&] { return calls() >= n; }, limit);
    }
    // "address/4" or "address/6" for each result of call `i`, in order.
    std::vector<std::string> call(size_t i) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& result : m_calls.at(i))
            out.push_back(result.mAddress + (result.mIsIpv6 ? "/6" : "/4"));
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<VELCustomDnsResolver::ResultList> m_calls;
};

class CustomDnsResolverTest : public ::testing::Test {
protected:
    void SetUp() override { NETSERVICES_REQUIRE_PRIVATE_NETWORK(); }
    void startDnsServer(const std::vector<std::string>& args)
    {
        dns = startDns(dir, args);
        ASSERT_NE(dns, nullptr) << "the DNS server did not start";
    }

    testsupport::TempDir dir;
    std::unique_ptr<testsupport::Child> dns;
    testsupport::LogRecorder log;
    ResultRecorder recorder;
};

// Both families of a name arrive in one callback, each flagged by family;
// with only-IPv4 the IPv6 question is never asked.
TEST_F(CustomDnsResolverTest, AddressesOfTheAskedFamiliesArriveInOneCallback)
{
    startDnsServer({"--a", "both.netsvc.test=10.20.30.1", "--a", "both.netsvc.test=10.20.30.2", "--aaaa",
                    "both.netsvc.test=fd00:20::5"});
    struct Row {
        const char* name;
        bool onlyIpv4;
        std::multiset<std::string> expected;
        size_t aaaaQuestions;
    };
    const std::vector<Row> rows = {
        {"both families", false, {"10.20.30.1/4", "10.20.30.2/4", "fd00:20::5/6"}, 1},
        {"only IPv4", true, {"10.20.30.1/4", "10.20.30.2/4"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResultRecorder rowRecorder;
        const size_t aaaaBefore = countLines(dns->output(), "query both.netsvc.test 28");
        {
            VELCustomDnsResolver resolver;
            ASSERT_TRUE(resolver.resolveHostNameAsync(rowRecorder.callback(), "both.netsvc.test", row.onlyIpv4));
            ASSERT_TRUE(rowRecorder.waitForCalls(1));
        }
        ASSERT_EQ(rowRecorder.calls(), 1u);
        const auto got = rowRecorder.call(0);
        EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), row.expected);
        // Within a family the server's order is kept.
        const auto first = std::find(got.begin(), got.end(), "10.20.30.1/4");
        const auto second = std::find(got.begin(), got.end(), "10.20.30.2/4");
        EXPECT_LT(first, second);
        EXPECT_EQ(countLines(dns->output(), "query both.netsvc.test 28") - aaaaBefore, row.aaaaQuestions);
    }
}

// A name the server does not know: one failure per family looked up and
// one callback with no address.
TEST_F(CustomDnsResolverTest, UnknownNameGivesOneFailurePerFamilyAndAnEmptyCallback)
{
    startDnsServer({"--a", "known.netsvc.test=10.20.30.1"});
    for (const bool onlyIpv4 : {false, true}) {
        SCOPED_TRACE(onlyIpv4 ? "only IPv4" : "both families");
        testsupport::LogRecorder rowLog;
        ResultRecorder rowRecorder;
        VELCustomDnsResolver resolver;
        ASSERT_TRUE(resolver.resolveHostNameAsync(rowRecorder.callback(), "missing.netsvc.test", onlyIpv4));
        ASSERT_TRUE(rowRecorder.waitForCalls(1));
        EXPECT_TRUE(rowRecorder.call(0).empty());
        EXPECT_EQ(rowLog.count("Failed to lookup:"), onlyIpv4 ? 1u : 2u) << rowLog.text();
        EXPECT_TRUE(rowLog.contains(OM::LogWarning, "Failed to lookup:"));
    }
}

// One name at a time: a second lookup while the first runs is refused and
// leaves the first alone; the next after it completes waits for the old
// worker and works.
TEST_F(CustomDnsResolverTest, OneLookupAtATimeAndTheNextAfterCompletionWorks)
{
    startDnsServer({"--silent-name", "slow.netsvc.test", "--a", "slow.netsvc.test=10.20.30.9", "--a",
                    "fast.netsvc.test=10.20.30.7"});
    // The second lookup must come while the first runs: its cut-off leaves
    // room for the server's line to be seen on a loaded machine.
    VELCustomDnsResolver resolver(5s);
    ASSERT_TRUE(resolver.resolveHostNameAsync(recorder.callback(), "slow.netsvc.test", true));
    ASSERT_TRUE(dns->waitForOutput("query slow.netsvc.test 1"));
    EXPECT_FALSE(resolver.resolveHostNameAsync(recorder.callback(), "fast.netsvc.test", true));
    EXPECT_TRUE(log.contains(OM::LogWarning, "Resolving already in progress"));

    ASSERT_TRUE(recorder.waitForCalls(1));
    EXPECT_TRUE(recorder.call(0).empty()) << "the first lookup ran on and was cut off";
    EXPECT_EQ(countLines(dns->output(), "query fast.netsvc.test"), 0u) << "the refused lookup asked nothing";

    ASSERT_TRUE(resolver.resolveHostNameAsync(recorder.callback(), "fast.netsvc.test", true));
    EXPECT_TRUE(log.contains(OM::LogWarning, "Resolving thread already exists"));
    ASSERT_TRUE(recorder.waitForCalls(2));
    EXPECT_EQ(recorder.call(1), std::vector<std::string>{"10.20.30.7/4"});
}

// Destroying the resolver mid-lookup cancels it: no callback, then or later
// (the destructor waits for the worker, so a late one would be seen here),
// and the worker is woken rather than left to sit out c-ares's time-out.
TEST_F(CustomDnsResolverTest, DestructionMidLookupCallsNothing)
{
    startDnsServer({"--silent"});
    const auto started = testsupport::Clock::now();
    auto destroying = started;
    {
        VELCustomDnsResolver resolver;
        ASSERT_TRUE(resolver.resolveHostNameAsync(recorder.callback(), "slow.netsvc.test", false));
        ASSERT_TRUE(dns->waitForOutput("query slow.netsvc.test"));
        destroying = testsupport::Clock::now();
    }
    EXPECT_EQ(recorder.calls(), 0u);
    EXPECT_TRUE(log.contains("cancel ares"));
    EXPECT_LT(testsupport::Clock::now() - started, 8s) << "the destructor did not wait for the cut-off";
    EXPECT_LT(testsupport::Clock::now() - destroying, 1s) << "the destructor waited for c-ares's time-out";
}

// A server that never answers: the lookup is cancelled at the cut-off (far
// before c-ares would give up on its own) and the callback still comes,
// empty.
TEST_F(CustomDnsResolverTest, SilentServerIsCutOffAndTheCallbackComesEmpty)
{
    startDnsServer({"--silent"});
    const auto cutOff = 1200ms;
    VELCustomDnsResolver resolver(cutOff);
    const auto started = testsupport::Clock::now();
    ASSERT_TRUE(resolver.resolveHostNameAsync(recorder.callback(), "slow.netsvc.test", false));
    ASSERT_TRUE(recorder.waitForCalls(1, 10s));
    const auto took = testsupport::Clock::now() - started;
    EXPECT_TRUE(recorder.call(0).empty());
    EXPECT_GE(took, cutOff);
    EXPECT_LT(took, cutOff + 4500ms) << "at most one more wait of c-ares's time-out after the cut-off";
    EXPECT_TRUE(log.contains("wait_ares, query has taken too long, cancel"));
    EXPECT_EQ(log.count("Failed to lookup:"), 2u) << "both pending lookups end as cancelled";
}

} // namespace
