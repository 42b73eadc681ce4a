// The network list and the interface observer on a real network stack: a
// namespace of the test's own, compared with iproute2's own reports.
#include "engine/uiipc/network/VELNetworkInfoProvider.h"
#include "engine/uiipc/network/VELNetworkInterfaceObserver.h"
#include "tests/netns/NetNamespace.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::NetNamespace;

namespace {

// Gives each test a fresh namespace with two links, e0 and e1, so addresses and routes set by one
// test do not reach the next.
class NetworkObserverRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp and keeps the test body from running, so no test uses the
        // namespace pointer while it is still null.
        if (!NetNamespace::haveRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        ns = std::make_unique<NetNamespace>();
        ASSERT_TRUE(ns->ok());
        ASSERT_TRUE(ns->addLink("e0"));
        ASSERT_TRUE(ns->addLink("e1"));
    }
    json ipJson(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"ip", "-j"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = ns->exec(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Parsing with exceptions turned off: output that is not JSON gives a discarded value
        // instead of a throw.
        return json::parse(r.out, nullptr, false);
    }
    std::unique_ptr<NetNamespace> ns;
};

TEST_F(NetworkObserverRootTest, FillNetworksShowsRouterAndMacAsIproute2Does)
{
    // Addresses come first, because the kernel accepts a gateway only when it can be reached
    // through the device. The two default routes can coexist since their metrics differ. Only e0's
    // router gets a permanent neighbour entry, so the list can show one network with a hardware
    // address and one without.
    for (auto args : std::vector<std::vector<std::string>>{
             {"addr", "add", "10.30.0.2/24", "dev", "e0"},
             {"addr", "add", "10.31.0.2/24", "dev", "e1"},
             {"route", "add", "default", "via", "10.30.0.1", "dev", "e0", "metric", "5"},
             {"route", "add", "default", "via", "10.31.0.1", "dev", "e1", "metric", "9"},
             {"neigh", "add", "10.30.0.1", "lladdr", "02:30:00:00:00:01", "dev", "e0", "nud", "permanent"}}) {
        std::string err;
        ASSERT_TRUE(ns->ip(args, &err)) << err;
    }
    // What iproute2 says: routers per device, and the resolved neighbours.
    std::map<std::string, std::string> routerOf, macOf;
    for (const auto& route : ipJson({"route", "show", "default"}))
        routerOf[route["dev"]] = route["gateway"];
    for (const auto& neighbour : ipJson({"neigh", "show"}))
        if (neighbour.contains("lladdr"))
            macOf[neighbour["dst"].get<std::string>() + "%" + neighbour["dev"].get<std::string>()] = neighbour["lladdr"];
    ASSERT_EQ(routerOf.size(), 2u);

    // openStore stays unset, unlike in the tests with a fake host: the entries are expected to
    // match what the namespace itself reports.
    VELNetworkInfoProvider::Seams seams;
    seams.trustedBlob = [] { return std::vector<uint8_t>(); };
    // No Wi-Fi: the host's own system bus is not asked.
    seams.wifi = [] { return VELNetworkInfoProvider::WifiState{}; };
    VELNetworkInfoHelper::NetInfoList list;
    {
        // Entered for this block only; the list is collected inside, and the comparisons below
        // need nothing more from the namespace.
        NetNamespace::Enter inside(*ns);
        ASSERT_TRUE(inside.ok());
        list = VELNetworkInfoProvider(seams).fillNetworks();
    }
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->adapter, "e0") << "lower metric first";
    for (const auto& info : list) {
        SCOPED_TRACE(info->adapter);
        const std::string router = routerOf[info->adapter];
        auto mac = macOf.find(router + "%" + info->adapter);
        std::string expected = mac == macOf.end() ? "(" + router + ")" : mac->second + " (" + router + ")";
        EXPECT_EQ(info->extraInfo, expected);
        EXPECT_TRUE(info->connected);
        EXPECT_EQ(info->networkType, 1);
        EXPECT_NE(info->signature.find(router), std::string::npos);
    }
    // A literal as well as the computed text, so the test cannot pass merely because iproute2's
    // output lacked the neighbour.
    EXPECT_EQ(list[0]->extraInfo, "02:30:00:00:00:01 (10.30.0.1)");
}

// A main thread of the test: runs posted work in order.
class MainLoop {
public:
    MainLoop() : m_thread([this] { loop(); }) {}
    ~MainLoop()
    {
        // An empty function is the end mark. Being queued last, it lets work posted earlier run
        // before the join.
        post(nullptr);
        m_thread.join();
    }
    void post(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(work));
        m_cv.notify_all();
    }
    std::thread::id id() const { return m_thread.get_id(); }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait(lock, [&] { return !m_work.empty(); });
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            if (!work)
                return;
            // Runs after the lock is released, so the work may itself post more without deadlock.
            work();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
    // Declared last, so the mutex, condition variable and queue exist before the thread starts to
    // use them.
    std::thread m_thread;
};

TEST_F(NetworkObserverRootTest, OneCallbackPerAddressChangeOnTheMainThread)
{
    // The main thread is made inside the namespace, so the notifier it
    // opens listens there.
    std::unique_ptr<MainLoop> main;
    {
        NetNamespace::Enter inside(*ns);
        ASSERT_TRUE(inside.ok());
        // A new thread inherits the network namespace of the thread that creates it.
        main = std::make_unique<MainLoop>();
    }
    // Copied out, so the isCurrent check compares plain ids and does not touch the loop object.
    const std::thread::id mainId = main->id();
    VELNetworkInterfaceObserver::setMainQueue(
        {[mainId] { return std::this_thread::get_id() == mainId; },
         [&main](std::function<void()> work) { main->post(std::move(work)); }});

    // These outlive the observer declared in the block below, whose callback holds references to
    // them.
    std::mutex mutex;
    std::condition_variable cv;
    int callbacks = 0;
    bool offMain = false;
    {
        VELNetworkInterfaceObserver observer;
        observer.stop(); // never started: only clears the flag
        EXPECT_FALSE(observer.isStarted());
        observer.start([&](const VELNetworkInterfaceObserver::ChangeArgs&) {
            std::lock_guard<std::mutex> lock(mutex);
            offMain |= std::this_thread::get_id() != mainId;
            ++callbacks;
            cv.notify_all();
        });
        // start() returned on the test thread: the set-up is already done.
        ASSERT_TRUE(observer.isListening());
        ASSERT_TRUE(observer.isStarted());

        // "nodad" turns off duplicate address detection, which would otherwise change the IPv6
        // address's state a second time after it is added.
        const std::vector<std::vector<std::string>> changes{
            {"addr", "add", "10.40.0.2/24", "dev", "e0"},
            {"-6", "addr", "add", "fd00:40::2/64", "dev", "e0", "nodad"},
            {"addr", "del", "10.40.0.2/24", "dev", "e0"},
        };
        int expected = 0;
        for (const auto& change : changes) {
            ASSERT_TRUE(ns->ip(change));
            ++expected;
            std::unique_lock<std::mutex> lock(mutex);
            // The test is for a count already reached, so a callback that arrived before the lock
            // was taken is not missed. The 20 seconds are only an upper limit, whereas the 400 ms
            // below pass in full whenever the code behaves.
            ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return callbacks >= expected; }));
            // And no second callback for the same change.
            EXPECT_FALSE(cv.wait_for(lock, 400ms, [&] { return callbacks > expected; }));
        }
        observer.stop();
        EXPECT_FALSE(observer.isListening());
        // A real change after stop(), so silence shows that the observer has stopped and not that
        // nothing happened.
        ASSERT_TRUE(ns->ip({"addr", "add", "10.40.0.3/24", "dev", "e0"}));
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_FALSE(cv.wait_for(lock, 400ms, [&] { return callbacks > expected; })) << "callback after stop()";
        EXPECT_FALSE(offMain);
    }
    // Uninstalled before the loop is destroyed, because the installed post function holds a
    // reference to this test's local pointer.
    VELNetworkInterfaceObserver::setMainQueue({});
    main.reset();
}

} // namespace
