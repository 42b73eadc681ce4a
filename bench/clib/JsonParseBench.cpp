// Parses an update header of 100,000 file entries (about 15 MB) with om_json
// and with nlohmann-json in the same run, and reads every file's size back
// from both trees so neither parse can be skipped. Prints the best and the
// median time of each. A measurement, not a test: it never fails on time.
//
//   clib_json_bench [entries] [runs]
#include "bench/support/BenchRow.h"
#include "bench/support/UpdateHeaderText.h"
#include "om/omjson.h"
#include "om/omlog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Timing {
    double best;
    double median;
};

Timing summarize(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    // Only the callback would see the parser's debug records; keep the
    // default sinks quiet as a shipping program does.
    om_log_stderr_disable(nullptr);

    const std::string header = ombench::updateHeaderText(entries);
    std::printf("header: %d file entries, %.1f MB\n", entries, header.size() / 1e6);

    std::vector<double> omTimes;
    std::vector<double> nlohmannTimes;
    long long omSum = 0;
    long long nlohmannSum = 0;
    for (int run = 0; run < runs; ++run) {
        om_json* doc = om_json_create();
        auto start = Clock::now();
        if (!doc || om_json_parse(doc, header.c_str()) != 0) {
            std::fprintf(stderr, "om_json_parse failed\n");
            return 1;
        }
        omTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        omSum = 0;
        const om_json_node* file = nullptr;
        om_json_fetch_node_const(doc, &file, "files", "#", size_t{0}, NULL);
        for (; file; file = om_json_node_fetch_next_const(doc, file)) {
            const om_json_node* size = nullptr;
            if (om_json_node_fetch_node_const(doc, file, &size, "size", NULL) == 0)
                omSum += size->value.number.integer;
        }
        om_json_destroy(doc);

        start = Clock::now();
        nlohmann::json parsed = nlohmann::json::parse(header);
        nlohmannTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        nlohmannSum = 0;
        for (const auto& f : parsed["files"])
            nlohmannSum += f["size"].get<long long>();
    }
    if (omSum != nlohmannSum) {
        std::fprintf(stderr, "the two parsers disagree: %lld against %lld\n", omSum, nlohmannSum);
        return 1;
    }
    const Timing om = summarize(omTimes);
    const Timing nl = summarize(nlohmannTimes);
    const double mb = header.size() / 1e6;
    std::printf("%-14s best %8.1f ms  median %8.1f ms  %7.1f MB/s\n", "om_json", om.best, om.median, mb / om.best * 1e3);
    std::printf("%-14s best %8.1f ms  median %8.1f ms  %7.1f MB/s\n", "nlohmann-json", nl.best, nl.median,
                mb / nl.best * 1e3);
    std::printf("om_json / nlohmann-json (best): %.2f\n", om.best / nl.best);
    ombench::reportRow("om_json / nlohmann-json", "update header parse (median)", om.median, nl.median, "ms");
    return 0;
}
