// The dynamic-store keys and their change notifications inside a namespace
// of the test's own, checked against what iproute2 reports and does.
#include "platform/sysconfig/DynamicStore.h"
#include "platform/sysconfig/DynamicStoreNotifier.h"
#include "tests/netns/NetNamespace.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using testsupport::NetNamespace;

namespace {

// The caller's queue: batches are posted here and run on the test thread,
// the way a run loop runs them on its own thread.
class TestQueue {
public:
    void post(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(work));
        m_ready.notify_all();
    }
    // Runs what arrives until `limit` passed; returns how many ran.
    int runFor(std::chrono::milliseconds limit)
    {
        int ran = 0;
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(m_mutex);
        // With a predicate, wait_until() still returns true for work that is queued when the
        // deadline passes, so the loop ends only when time is up and the queue is empty.
        while (m_ready.wait_until(lock, deadline, [&] { return !m_work.empty(); })) {
            auto work = std::move(m_work.front());
            m_work.pop_front();
            // Unlocked while the work runs, so that post() can add more meanwhile; the mutex is
            // not recursive, so work that posts would otherwise deadlock.
            lock.unlock();
            work();
            ++ran;
            lock.lock();
        }
        return ran;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_work;
};

class DynamicStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp() and the test body does not run, so ns may stay null in a
        // skipped test.
        if (!NetNamespace::haveRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        ns = std::make_unique<NetNamespace>();
        ASSERT_TRUE(ns->ok());
        ASSERT_TRUE(ns->addLink("m0"));
        ASSERT_TRUE(ns->addLink("m1"));
    }
    std::unique_ptr<NetNamespace> ns;
};

TEST_F(DynamicStoreTest, OneNotificationPerChangeOnTheCallersQueue)
{
    TestQueue queue;
    // Filled by the callback, which runs inside queue.runFor() on the test thread, so it needs no
    // lock.
    std::vector<std::vector<std::string>> batches;
    const std::thread::id testThread = std::this_thread::get_id();
    // Declared after queue and batches, so it is destroyed first and its thread ends before the
    // objects its lambdas refer to.
    DynamicStoreNotifier notifier;
    {
        // Only start() needs to run inside: a netlink socket stays in the namespace it was created
        // in.
        NetNamespace::Enter inside(*ns);
        ASSERT_TRUE(inside.ok());
        ASSERT_TRUE(notifier.start(
            [&](const std::vector<std::string>& keys) {
                EXPECT_EQ(std::this_thread::get_id(), testThread);
                batches.push_back(keys);
            },
            [&](std::function<void()> work) { queue.post(std::move(work)); }));
    }
    // A null key marks a change that must give no callback.
    struct Row { const char* name; std::vector<std::string> ipArgs; const char* key; };
    const Row rows[] = {
        {"add IPv4 address", {"addr", "add", "10.5.0.2/24", "dev", "m0"}, "State:/Network/Service/m0/IPv4"},
        {"add IPv6 address", {"-6", "addr", "add", "fd00:5::2/64", "dev", "m1", "nodad"}, "State:/Network/Service/m1/IPv6"},
        {"add default router", {"route", "add", "default", "via", "10.5.0.1", "dev", "m0"}, "State:/Network/Service/m0/IPv4"},
        {"route that is not a router", {"route", "add", "192.0.2.0/24", "via", "10.5.0.1", "dev", "m0"}, nullptr},
        {"link alias", {"link", "set", "m1", "alias", "office"}, nullptr},
        {"remove default router", {"route", "del", "default"}, "State:/Network/Service/m0/IPv4"},
        {"remove IPv6 address", {"-6", "addr", "del", "fd00:5::2/64", "dev", "m1"}, "State:/Network/Service/m1/IPv6"},
        {"remove IPv4 address", {"addr", "del", "10.5.0.2/24", "dev", "m0"}, "State:/Network/Service/m0/IPv4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        batches.clear();
        std::string err;
        ASSERT_TRUE(ns->ip(row.ipArgs, &err)) << err;
        // Waits the full time instead of stopping at the first batch, so an unwanted second one
        // fails the size check.
        queue.runFor(row.key ? 400ms : 600ms);
        if (!row.key) {
            EXPECT_TRUE(batches.empty());
            continue;
        }
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0], std::vector<std::string>{row.key});
    }
    // stop() joins the reading thread, so the address added next has no reader.
    notifier.stop();
    ASSERT_TRUE(ns->ip({"addr", "add", "10.5.0.3/24", "dev", "m0"}));
    batches.clear();
    queue.runFor(400ms);
    EXPECT_TRUE(batches.empty()) << "no callback after stop()";
}

TEST_F(DynamicStoreTest, KeysMatchWhatIproute2Reports)
{
    for (auto args : std::vector<std::vector<std::string>>{
             {"addr", "add", "10.6.0.2/24", "dev", "m0"},
             {"addr", "add", "10.7.0.2/24", "dev", "m1"},
             {"addr", "add", "10.7.0.3/24", "dev", "m1"},
             {"-6", "addr", "add", "fd00:7::2/64", "dev", "m1", "nodad"},
             {"route", "add", "default", "via", "10.7.0.1", "dev", "m1", "metric", "10"},
             {"route", "add", "default", "via", "10.6.0.1", "dev", "m0", "metric", "20"},
             {"neigh", "add", "10.7.0.1", "lladdr", "02:aa:bb:cc:dd:01", "dev", "m1", "nud", "permanent"},
             {"link", "set", "m0", "alias", "office"}}) {
        std::string err;
        ASSERT_TRUE(ns->ip(args, &err)) << err;
    }
    NetNamespace::Enter inside(*ns);
    ASSERT_TRUE(inside.ok());
    DynamicStore store("test");
    // Services with a default route first, the lower metric first; then the
    // rest (veth peers where the kernel has no dummy links); loopback is no
    // service.
    nlohmann::json order = store.copyValue("Setup:/Network/Global/IPv4")["ServiceOrder"];
    // At least two and not exactly two, as other links may follow. The check is fatal because
    // order[0] and order[1] are read next.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "m1");
    EXPECT_EQ(order[1], "m0");
    for (const auto& id : order)
        EXPECT_NE(id, "lo");
    // The alias set above is expected back as UserDefinedName. Pairs that start with a string make
    // a JSON object here, while the plain strings in the Addresses check make an array.
    EXPECT_EQ(store.copyValue("Setup:/Network/Service/m0/Interface"),
              nlohmann::json({{"DeviceName", "m0"}, {"UserDefinedName", "office"}}));
    nlohmann::json m1 = store.copyValue("State:/Network/Service/m1/IPv4");
    EXPECT_EQ(m1["Addresses"], nlohmann::json({"10.7.0.2", "10.7.0.3"}));
    EXPECT_EQ(m1["Router"], "10.7.0.1");
    EXPECT_EQ(m1["ARPResolvedHardwareAddress"], "02:aa:bb:cc:dd:01");
    // Joins the router of the default route with the hardware address of the permanent neighbour
    // entry.
    EXPECT_EQ(m1["NetworkSignature"], "IPv4.Router=10.7.0.1;IPv4.RouterHardwareAddress=02:aa:bb:cc:dd:01");
    EXPECT_EQ(store.copyValue("State:/Network/Service/m1/IPv6")["Addresses"], nlohmann::json({"fd00:7::2"}));
    // A router whose hardware address is not resolved: no such key.
    nlohmann::json m0 = store.copyValue("State:/Network/Service/m0/IPv4");
    EXPECT_EQ(m0["Router"], "10.6.0.1");
    EXPECT_FALSE(m0.contains("ARPResolvedHardwareAddress"));
    // m0 was given only an IPv4 address; an fe80:: address from the kernel, if there is one, must
    // not make an IPv6 state.
    EXPECT_TRUE(store.copyValue("State:/Network/Service/m0/IPv6").is_null());
    EXPECT_TRUE(store.copyValue("State:/Network/Service/lo/IPv4").is_null());
    EXPECT_TRUE(store.copyValue("Setup:/Network/Service/nosuch/Interface").is_null());
}

} // namespace
