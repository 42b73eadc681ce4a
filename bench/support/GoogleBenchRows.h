// Google Benchmark programs: runs the registered benchmarks as usual and
// then reports each pair of a project benchmark and its reference (by
// benchmark name) as a row, in microseconds of CPU time per iteration: the
// benchmarks here are single-threaded and CPU-bound, and CPU time keeps
// other work on a busy machine out of the figure.
#pragma once

#include "bench/support/BenchRow.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace ombench {

struct Pair {
    std::string area;
    std::string measurement;
    std::string project;   // benchmark names
    std::string reference;
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                m_microseconds[run.benchmark_name()] =
                    run.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& microseconds() const { return m_microseconds; }

private:
    std::map<std::string, double> m_microseconds;
};

// Runs the registered benchmarks (Google Benchmark initialised), then
// reports the pairs. Pairs with a missing side (filtered out, or failed) are
// left out.
inline void runInitialisedAndReport(const std::vector<Pair>& pairs)
{
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const Pair& pair : pairs) {
        auto project = reporter.microseconds().find(pair.project);
        auto reference = reporter.microseconds().find(pair.reference);
        if (project != reporter.microseconds().end() && reference != reporter.microseconds().end())
            reportRow(pair.area.c_str(), pair.measurement.c_str(), project->second, reference->second, "us");
    }
}

// The same after initialising Google Benchmark with the arguments.
inline void runAndReport(int* argc, char** argv, const std::vector<Pair>& pairs)
{
    benchmark::Initialize(argc, argv);
    runInitialisedAndReport(pairs);
}

} // namespace ombench
