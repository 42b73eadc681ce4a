// VELTrackingData::mergeTrackingLog over chunks that hold 10,000 referers and
// 100,000 event arrays in all (texts as the tracker view receives them),
// timed against the python3 merge of the same texts in the same run. Both
// final documents must be equal. The medians go to scripts/bench's table as
// a row. A measurement, not a test: prints timings, fails only when the
// results differ.
//
//   gui_tracking_merge_bench [referers] [event arrays] [runs]
#include "bench/support/BenchRow.h"
#include "gui/features/VELTrackingData.h"
#include "gui/render3d/OM3DLog.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TextChecks.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Takes its own copy, so sorting leaves the caller's run order alone. No averaging: 5 runs give
// index 2, the middle one; 4 runs also give index 2, the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Both sizes stay text because they are only handed on as script arguments and printed; only
    // the run count is needed as a number here.
    const std::string referers = argc > 1 ? argv[1] : "10000";
    const std::string events = argc > 2 ? argv[2] : "100000";
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    om3dLogLevel = OM3DLogLevelWarning;

    testsupport::TempDir dir("omvpn-tracking-bench");
    testsupport::RunOptions options;
    // The limit applies to each python3 process separately, not to the whole bench.
    options.timeout = std::chrono::minutes(5);
    const auto made = testsupport::run({"/usr/bin/python3", OMVPN_TRACKING_MERGE, "large", referers, events, "1"}, options);
    if (made.exitCode != 0) {
        std::fprintf(stderr, "generating the chunks failed: %s\n", made.err.c_str());
        return 1;
    }
    const std::string file = dir.file("chunks.jsonl");
    // The python3 runs read the chunks from this file while the C++ side splits the same output in
    // memory, so both merge the same texts.
    testsupport::writeFile(file, made.out);
    const auto texts = testsupport::textLines(made.out);

    std::vector<double> ours;
    nlohmann::json document;
    for (int run = 0; run < runs; ++run) {
        // A new object for each run: a reused one would already hold the previous run's referers
        // and events, and later runs would time a different merge.
        VELTrackingData data;
        const auto start = Clock::now();
        for (const auto& text : texts) {
            TrackingMergeStats stats;
            // The text is wrapped as a JSON string value, not parsed here, and that wrapping
            // counts towards the measured time. A null result ends the bench, since a skipped
            // chunk would make the timing meaningless.
            if (data.mergeTrackingLog(nlohmann::json(text), stats).is_null()) {
                std::fprintf(stderr, "a chunk was refused\n");
                return 1;
            }
        }
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Taken after the clock has stopped, so the copy is not timed. Each run overwrites it, and
        // the last run's document is the one compared below.
        document = data.data();
    }

    std::vector<double> python;
    for (int run = 0; run < runs; ++run) {
        const auto timed = testsupport::run({"/usr/bin/python3", OMVPN_TRACKING_MERGE, "time", file}, options);
        if (timed.exitCode != 0) {
            std::fprintf(stderr, "the python3 merge failed: %s\n", timed.err.c_str());
            return 1;
        }
        // The sample is the number the script prints, not the wall time of the process around it.
        python.push_back(std::atof(timed.out.c_str()));
    }
    // A separate, untimed pass that yields the reference document as the last line of its output.
    const auto merged = testsupport::run({"/usr/bin/python3", OMVPN_TRACKING_MERGE, "merge", file}, options);
    const auto expected = testsupport::textLines(merged.out);
    // The order matters: back() is reached only once there is a line. Parsed values are compared,
    // so spacing and key order in the text make no difference, but array order does.
    if (merged.exitCode != 0 || expected.empty() || nlohmann::json::parse(expected.back()) != document) {
        std::fprintf(stderr, "the documents differ\n");
        return 1;
    }

    std::printf("%zu chunks, %s referers, %s event arrays; documents equal\n", texts.size(), referers.c_str(),
                events.c_str());
    std::printf("%-28s %10s %10s\n", "merge", "best ms", "median ms");
    std::printf("%-28s %10.1f %10.1f\n", "VELTrackingData", *std::min_element(ours.begin(), ours.end()), median(ours));
    std::printf("%-28s %10.1f %10.1f\n", "python3 reference", *std::min_element(python.begin(), python.end()),
                median(python));
    const std::string measurement = referers + " referers, " + events + " event arrays (median)";
    ombench::reportRow("mergeTrackingLog / python3 merge", measurement.c_str(), median(ours), median(python), "ms");
    return 0;
}
