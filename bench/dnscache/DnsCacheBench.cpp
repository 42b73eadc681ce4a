// Gateway name resolution: VELDnsCache's first (cold) lookup of a name and
// its cached answer, against `getent ahosts` (glibc's resolver, run as the
// program a shell would run) for the same names on the same local DNS
// server, in the same run. A measurement, not a test.
//
// Runs as root in network and mount namespaces of its own (loopback only, a
// private resolv.conf naming a python3 DNS server on 127.0.0.1), so nothing
// reaches the host's network or DNS.
//
//   dnscache_bench [iterations]
#include "bench/support/BenchRow.h"
#include "common/Log.h"
#include "engine/protocols/dnscache/VELDnsCache.h"
#include "tests/support/PrivateDnsNetwork.h"
#include "tests/support/Subprocess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> samples, double q)
{
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))];
}

void report(const char* name, const std::vector<double>& ms)
{
    std::printf("%-44s p50 %8.3f ms  p99 %8.3f ms  (n=%zu)\n", name, percentile(ms, 0.5), percentile(ms, 0.99),
                ms.size());
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string nameOf(int i)
{
    return "gw" + std::to_string(i) + ".bench.test";
}

} // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
    OM::Log::setLevel(OM::LogError);
    // Distinct names for the cold lookups of both sides: nothing is cached
    // anywhere for a name's first question.
    std::vector<std::string> zone;
    for (int i = 0; i < 2 * iterations; ++i) {
        const std::string octets = std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        zone.insert(zone.end(), {"--a", nameOf(i) + "=10.77." + octets, "--aaaa", nameOf(i) + "=fd00::77:" +
                                                                                     std::to_string(i + 1)});
    }
    testsupport::PrivateDnsNetwork network(zone);
    if (!network.ok()) {
        std::fprintf(stderr, "no private DNS network: %s\n", network.error().c_str());
        return 1;
    }

    VELDnsCache cache;
    std::vector<double> cold, cached, getent;
    for (int i = 0; i < iterations; ++i) {
        auto start = Clock::now();
        const auto entry = cache.waitForResult(cache.resolve(nameOf(i), VELDnsCache::Callback(), false),
                                               std::chrono::seconds(10));
        cold.push_back(since(start));
        if (!entry || entry->addresses.size() != 2) {
            std::fprintf(stderr, "%s did not resolve\n", nameOf(i).c_str());
            return 1;
        }
        start = Clock::now();
        const auto again = cache.waitForResult(cache.resolve(nameOf(i), VELDnsCache::Callback(), false),
                                               std::chrono::seconds(10));
        cached.push_back(since(start));
        if (again != entry) {
            std::fprintf(stderr, "%s was not answered from the cache\n", nameOf(i).c_str());
            return 1;
        }
        start = Clock::now();
        const auto run = testsupport::run({"/usr/bin/getent", "ahosts", nameOf(iterations + i)});
        getent.push_back(since(start));
        if (run.exitCode != 0) {
            std::fprintf(stderr, "getent ahosts %s failed: %s\n", nameOf(iterations + i).c_str(), run.err.c_str());
            return 1;
        }
    }
    report("VELDnsCache, cold (new name)", cold);
    report("VELDnsCache, cached answer", cached);
    report("getent ahosts (new name, own process)", getent);
    ombench::reportRow("gateway resolver", "cold lookup / getent ahosts (own process)", percentile(cold, 0.5),
                       percentile(getent, 0.5), "ms");
    return 0;
}
