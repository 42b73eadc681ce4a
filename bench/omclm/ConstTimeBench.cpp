// Whether the time of the crypto module's constant-time comparison depends
// on where two buffers first differ, measured beside OpenSSL's CRYPTO_memcmp
// (the outside implementation of the same promise) and libc's memcmp (which
// stops at the first difference, so the method must catch it).
//
// Two classes of 4 KiB inputs, the first difference in the first byte or in
// the last, are timed in batches in a random order; the slowest tenth of
// each class is cropped (interrupts and migrations), and Welch's t statistic
// of the two classes tells whether their times differ. A |t| below 10 is
// taken as "no dependence": generous, since a real dependence on 4 KiB gives
// a t in the hundreds within these samples. A measurement, not a test; the
// exit status is 1 when the module's comparison crosses the bound.
//
//   omclm_consttime_bench [samples per class, default 20000]
#include "bench/support/BenchRow.h"
#include "clib/omclm/frame/clmMemory.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

const size_t kLength = 4096;
const int kBatch = 8;
const double kBound = 10.0;

using Compare = int (*)(const void*, const void*, size_t);

int moduleEqual(const void* a, const void* b, size_t n)
{
    return clmConstTimeEqual(a, b, n);
}

int opensslMemcmp(const void* a, const void* b, size_t n)
{
    return CRYPTO_memcmp(a, b, n);
}

int libcMemcmp(const void* a, const void* b, size_t n)
{
    return std::memcmp(a, b, n);
}

struct Implementation {
    const char* name;
    Compare compare;
};

struct Stats {
    double mean = 0, variance = 0;
    size_t count = 0;
};

// Mean and variance of the fastest nine tenths.
Stats cropped(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    samples.resize(samples.size() * 9 / 10);
    Stats stats;
    stats.count = samples.size();
    for (double s : samples)
        stats.mean += s;
    stats.mean /= static_cast<double>(stats.count);
    for (double s : samples)
        stats.variance += (s - stats.mean) * (s - stats.mean);
    stats.variance /= static_cast<double>(stats.count - 1);
    return stats;
}

double welchT(const Stats& x, const Stats& y)
{
    const double se = std::sqrt(x.variance / static_cast<double>(x.count) + y.variance / static_cast<double>(y.count));
    return se > 0 ? (x.mean - y.mean) / se : 0;
}

// |t| between the two classes, and their mean times per call in ns.
double measure(const Implementation& impl, size_t samples, double* firstNs, double* lastNs)
{
    // One buffer for both classes, the difference set before each batch,
    // so that the classes differ in nothing but where it lies.
    std::vector<unsigned char> a(kLength, 0x5A), b(a);
    std::mt19937 order(12345);
    std::vector<double> times[2];
    volatile int sink = 0;
    while (times[0].size() < samples || times[1].size() < samples) {
        const int which = static_cast<int>(order() & 1);
        if (times[which].size() >= samples)
            continue;
        unsigned char& differing = b[which == 0 ? 0 : kLength - 1];
        differing ^= 1;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            sink = sink + impl.compare(a.data(), b.data(), kLength);
        const auto end = std::chrono::steady_clock::now();
        differing ^= 1;
        times[which].push_back(std::chrono::duration<double, std::nano>(end - start).count() / kBatch);
    }
    const Stats x = cropped(times[0]), y = cropped(times[1]);
    *firstNs = x.mean;
    *lastNs = y.mean;
    return std::fabs(welchT(x, y));
}

} // namespace

int main(int argc, char** argv)
{
    const size_t samples = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 20000;
    if (samples < 100) {
        std::fprintf(stderr, "usage: %s [samples per class, at least 100]\n", argv[0]);
        return 2;
    }
    const Implementation implementations[] = {
        {"clmConstTimeEqual", moduleEqual},
        {"OpenSSL CRYPTO_memcmp", opensslMemcmp},
        {"libc memcmp (stops early)", libcMemcmp},
    };
    std::printf("%-28s %14s %14s %10s  %s\n", "comparison of 4 KiB", "first byte ns", "last byte ns", "|t|",
                "bound 10");
    bool moduleWithin = false;
    double ownNs = 0, opensslNs = 0;
    for (const Implementation& impl : implementations) {
        double firstNs = 0, lastNs = 0;
        const double t = measure(impl, samples, &firstNs, &lastNs);
        if (impl.compare == moduleEqual)
            ownNs = (firstNs + lastNs) / 2;
        else if (impl.compare == opensslMemcmp)
            opensslNs = (firstNs + lastNs) / 2;
        const bool within = t < kBound;
        std::printf("%-28s %14.1f %14.1f %10.2f  %s\n", impl.name, firstNs, lastNs, t,
                    within ? "no dependence" : "depends on the first difference");
        if (impl.compare == moduleEqual)
            moduleWithin = within;
    }
    ombench::reportRow("crypto constant-time compare / OpenSSL CRYPTO_memcmp", "4 KiB comparison", ownNs / 1e3,
                       opensslNs / 1e3, "us");
    return moduleWithin ? 0 : 1;
}
