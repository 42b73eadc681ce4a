// Times every single add while a table grows from empty to N items: om_hash
// (which moves one item per add during a growth) against std::unordered_map
// (which rehashes everything at once) in the same run. Prints the mean, the
// 99.99th percentile and the largest single add of each. A measurement, not
// a test: it never fails on time.
//
//   clib_hash_bench [items]
#include "bench/support/BenchRow.h"
#include "om/omhash.h"
#include "om/omlog.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Item {
    size_t key;
    om_hash_link link;
};

size_t itemHash(const void* item, void*)
{
    // A multiplicative mix, so neighbouring keys spread over the slots.
    return static_cast<const Item*>(item)->key * 0x9e3779b97f4a7c15ull;
}

int itemCompare(const void* a, const void* b, void*)
{
    return static_cast<const Item*>(a)->key != static_cast<const Item*>(b)->key;
}

void itemKeep(void*, void*) {}

// Prints the figures; returns the mean and the 99.99th percentile.
std::pair<double, double> report(const char* name, std::vector<double> ns)
{
    double sum = 0;
    for (double v : ns)
        sum += v;
    const double mean = sum / ns.size();
    std::sort(ns.begin(), ns.end());
    std::printf("%-20s mean %7.1f ns  p99.99 %9.1f ns  largest %12.1f ns  (%zu adds)\n", name, mean,
                ns[static_cast<size_t>(0.9999 * (ns.size() - 1))], ns.back(), ns.size());
    return {mean, ns[static_cast<size_t>(0.9999 * (ns.size() - 1))]};
}

} // namespace

int main(int argc, char** argv)
{
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000000;
    om_log_stderr_disable(nullptr);
    std::vector<Item> items(count);
    for (size_t i = 0; i < count; ++i)
        items[i].key = i * 7919 + 1;

    std::vector<double> omTimes(count);
    om_hash* hash = om_hash_create(offsetof(Item, link), itemHash, itemCompare, itemKeep, nullptr);
    if (!hash)
        return 1;
    for (size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        om_hash_add(hash, &items[i]);
        omTimes[i] = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }
    size_t found = 0;
    for (size_t i = 0; i < count; i += 97) {
        Item search{items[i].key, {}};
        found += om_hash_lookup(hash, &search) == &items[i];
    }
    om_hash_destroy(hash);

    std::vector<double> stdTimes(count);
    std::unordered_map<size_t, Item*> map;
    for (size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        map.emplace(items[i].key, &items[i]);
        stdTimes[i] = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }
    if (found != (count + 96) / 97 || map.size() != count) {
        std::fprintf(stderr, "lookups failed\n");
        return 1;
    }
    const auto om = report("om_hash_add", omTimes);
    const auto stdFigures = report("unordered_map insert", stdTimes);
    ombench::reportRow("om_hash / std::unordered_map", "single add, mean", om.first / 1e3, stdFigures.first / 1e3, "us");
    ombench::reportRow("om_hash / std::unordered_map", "single add, p99.99", om.second / 1e3, stdFigures.second / 1e3, "us");
    return 0;
}
