// The engine's connection and the helper's task queue both set the network
// up. Interleaved runs could back up the tunnel's servers as the original
// and lose it: a run must never begin its work while another is inside. The
// network is a namespace of the test's own, resolv.conf a file of its prefix.
#include "helper/VELNetworkSetup.h"
#include "helper/tests/MemorySettings.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using testsupport::NetNamespace;

namespace {

TEST(NetworkSetupConcurrencyTest, ASetUpNeverRunsWhileAnotherIsInside)
{
    if (!NetNamespace::haveRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.addLink("wan0"));
    ASSERT_TRUE(ns.ip({"addr", "add", "10.20.0.2/24", "dev", "wan0"}));
    ASSERT_TRUE(ns.ip({"route", "add", "default", "via", "10.20.0.1", "dev", "wan0"}));
    testsupport::TempDir root;
    for (const char* folder : {"etc", "admin"})
        ::mkdir(root.file(folder).c_str(), 0755);
    const std::string original = "search example.test\nnameserver 192.0.2.53\n";
    testsupport::writeFile(root.file("etc/resolv.conf"), original);
    testsupport::writeFile(root.file("admin/OmVpn.state"),
                           "TunnelDevice=tun0\nPID=" + std::to_string(::getpid()) + "\nService=wan0\nServerAddresses=10.8.0.1\n");
    ::setenv("OMVPN_ROOT", root.path().c_str(), 1);

    auto settings = std::make_shared<MemorySettings>();
    // The first set-up for the tunnel pauses in its cache flush (the last
    // step of a run) until the other queue's set-up ends, or 500 ms pass.
    // Run one at a time, the other cannot end meanwhile.
    std::mutex mutex;
    std::condition_variable changed;
    bool firstInside = false, secondDone = false, overlapped = false, paused = false;
    VELNetworkSetup::Environment environment;
    environment.store.recordsFolder = root.file("admin");
    environment.settings = settings;
    environment.flushDnsCache = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (paused)
            return;
        paused = firstInside = true;
        changed.notify_all();
        overlapped = changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return secondDone; });
        firstInside = false;
    };
    VELNetworkSetup setup(environment);
    NetNamespace::Enter enter(ns);
    ASSERT_TRUE(enter.ok());
    const auto tunnel = setup.getVpnInterfaceInfo();
    ASSERT_TRUE(tunnel);

    std::thread engine([&] {
        NetNamespace::Enter inside(ns); // setns is per thread
        EXPECT_TRUE(setup.setupNetwork(tunnel));
    });
    std::thread taskQueue([&] {
        NetNamespace::Enter inside(ns);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return firstInside; }));
        }
        setup.setupNetwork(nullptr);
        std::lock_guard<std::mutex> lock(mutex);
        secondDone = true;
        changed.notify_all();
    });
    engine.join();
    taskQueue.join();
    EXPECT_FALSE(overlapped) << "a set-up ran while another was still inside";
    // The later run restored what the earlier one changed.
    EXPECT_EQ(testsupport::readFile(root.file("etc/resolv.conf")), original);
    EXPECT_EQ(settings->value("ServiceIdForDnsModification"), "");
    ::unsetenv("OMVPN_ROOT");
}

} // namespace
