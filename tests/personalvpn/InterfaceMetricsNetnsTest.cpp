// Interface counters of a veth pair between two network namespaces that the
// test makes and removes: after real traffic, VELGetInterfaceMetrics inside
// the namespace agrees with the kernel's files there. Nothing touches the
// host's own interfaces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <tuple>

#include "tests/support/Subprocess.h"

namespace {

using testsupport::run;

struct Counters {
    uint64_t tx = 0, rx = 0;
};

// Two namespaces joined by a veth pair, removed with the object.
class VethPair {
public:
    VethPair()
        : a("pvpnA" + std::to_string(getpid())), b("pvpnB" + std::to_string(getpid()))
    {
        // A namespace of these names can only be a leftover of a killed
        // process that had this process's id (ids are reused): it goes first.
        run({"ip", "netns", "del", a});
        run({"ip", "netns", "del", b});
        ok = ip({"netns", "add", a}) && ip({"netns", "add", b})
             && ip({"-n", a, "link", "add", "vA", "type", "veth", "peer", "name", "vB", "netns", b})
             && ip({"-n", a, "addr", "add", "10.231.7.1/30", "dev", "vA"})
             && ip({"-n", b, "addr", "add", "10.231.7.2/30", "dev", "vB"})
             && ip({"-n", a, "link", "set", "vA", "up"}) && ip({"-n", b, "link", "set", "vB", "up"});
    }
    ~VethPair()
    {
        run({"ip", "netns", "del", a});
        run({"ip", "netns", "del", b});
    }
    bool ip(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ip");
        const auto r = run(args);
        if (r.exitCode != 0)
            ADD_FAILURE() << r.err;
        return r.exitCode == 0;
    }
    std::string a, b;
    bool ok = false;
};

TEST(InterfaceMetricsNetns, CountersMatchTheKernelAfterTraffic)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces";
    VethPair pair;
    ASSERT_TRUE(pair.ok);

    // The kernel's files, the probe and the files again, in one process tree
    // inside the namespace (ip netns exec mounts the namespace's /sys).
    auto measure = [&](uint64_t& low, Counters& probe, uint64_t& high, uint64_t& rx) {
        const auto r = run({"ip", "netns", "exec", pair.a, "sh", "-c",
                            "cat /sys/class/net/vA/statistics/tx_bytes; \"$0\" vA; "
                            "cat /sys/class/net/vA/statistics/tx_bytes /sys/class/net/vA/statistics/rx_bytes",
                            OMVPN_METRICS_PROBE});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::istringstream in(r.out);
        int result = -1, error = -1;
        uint64_t rxAfter = 0;
        in >> low >> result >> probe.tx >> probe.rx >> error >> high >> rxAfter;
        ASSERT_FALSE(in.fail()) << r.out;
        EXPECT_EQ(result, 0);
        rx = rxAfter;
    };

    uint64_t low0, high0, rx0;
    Counters before;
    measure(low0, before, high0, rx0);

    // Datagrams of a known size: 20 x 1000 bytes from A to B, 3 x 500 back.
    const char* script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "for _ in range(int(sys.argv[2])): s.sendto(b'x'*int(sys.argv[3]),(sys.argv[1],9))\n";
    for (const auto& [ns, to, count, size] :
         {std::tuple<std::string, const char*, const char*, const char*>{pair.a, "10.231.7.2", "20", "1000"},
          {pair.b, "10.231.7.1", "3", "500"}}) {
        const auto sent = run({"ip", "netns", "exec", ns, "/usr/bin/python3", "-c", script, to, count, size});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
    }

    uint64_t low1, high1, rx1;
    Counters after;
    measure(low1, after, high1, rx1);

    EXPECT_GE(after.tx, low1);
    EXPECT_LE(after.tx, high1);
    EXPECT_LE(after.rx, rx1);
    EXPECT_GE(after.tx - before.tx, 20u * 1000u);
    EXPECT_GE(after.rx - before.rx, 3u * 500u);

    // The host's namespace has no such interface: untouched, result 0.
    const auto host = run({OMVPN_METRICS_PROBE, "vA"});
    EXPECT_EQ(host.out, "0 0 0 0\n");
}

}  // namespace
